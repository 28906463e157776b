#pragma once

// What the program writes on the console, as the tests expect it: the usage lines and the
// failure report.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "tamrisk.h"

namespace tamrisk::testing {

// The title and usage lines, each followed by CR LF.
inline const std::string kUsageOutput =
    std::string(kTitleLine) + "\r\n" + std::string(kUsageLine) + "\r\n";

// Checks that `report` is the failure report (see FailureReport) of an exception of class
// `className` raised in the module `module`: its message line is `message` with its full stop
// or, when `prefixOnly`, begins with `message`.
inline void ExpectFailureReport(const std::string& report, std::string_view module,
                                std::string_view className, std::string_view message,
                                bool prefixOnly = false) {
  const std::string head =
      "Exception " + std::string(className) + " in module " + std::string(module) + " at ";
  ASSERT_TRUE(report.starts_with(head)) << report;
  const std::string rest = report.substr(head.size());
  const std::regex offset("[0-9A-F]{8}\\.\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(rest, match, offset, std::regex_constants::match_continuous))
      << report;
  const std::string line = rest.substr(static_cast<std::size_t>(match.length()));
  if (prefixOnly) {
    EXPECT_EQ(line.substr(0, message.size()), message) << line;
    EXPECT_TRUE(line.ends_with(".\r\n\r\n")) << line;
  } else {
    EXPECT_EQ(line, std::string(message) + ".\r\n\r\n");
  }
}

}  // namespace tamrisk::testing
