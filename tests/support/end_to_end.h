#pragma once

// Helpers of the end-to-end tests, which run the real binary on real folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tamrisk.h"

namespace tamrisk::testing {

inline const std::string kUsageOutput =
    std::string(kTitleLine) + "\r\n" + std::string(kUsageLine) + "\r\n";

// The entry lines "<prefix><name>|<resource name>" of `expected` (name -> resource name), in
// the order in which the system delivers the names of `dir`.
inline std::string EntryLines(const std::filesystem::path& dir, const std::string& prefix,
                              const std::map<std::string, std::string>& expected) {
  std::string lines;
  std::size_t found = 0;
  for (const std::string& name : SystemOrder(dir)) {
    if (const auto it = expected.find(name); it != expected.end()) {
      lines += prefix + name + "|" + it->second + "\r\n";
      ++found;
    }
  }
  EXPECT_EQ(found, expected.size()) << "the fixture lacks names";
  return lines;
}

// The texts of `sections` (subfolder name -> its section), in the order in which the system
// delivers the names of `dir`.
inline std::string InSystemOrder(const std::filesystem::path& dir,
                                 const std::map<std::string, std::string>& sections) {
  std::string text;
  for (const std::string& name : SystemOrder(dir)) {
    if (const auto it = sections.find(name); it != sections.end()) {
      text += it->second;
    }
  }
  return text;
}

// Checks that `report` is the failure report of an EInOutError whose message line begins with
// `message` (and is exactly it, with its full stop, unless `prefixOnly`).
inline void ExpectReport(const std::string& report, const std::string& message,
                         bool prefixOnly = false) {
  const std::regex first("Exception EInOutError in module tamrisk(\\.exe)? at [0-9A-F]{8}\\.\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(report, match, first, std::regex_constants::match_continuous))
      << report;
  const std::string rest = report.substr(static_cast<std::size_t>(match.length()));
  if (prefixOnly) {
    EXPECT_EQ(rest.substr(0, message.size()), message) << rest;
    EXPECT_TRUE(rest.ends_with(".\r\n\r\n")) << rest;
  } else {
    EXPECT_EQ(rest, message + ".\r\n\r\n");
  }
}

}  // namespace tamrisk::testing
