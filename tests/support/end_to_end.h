#pragma once

// Helpers of the end-to-end tests, which run the real binary on real folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/run_process.h"
#include "support/temp_folder.h"
#include "tamrisk.h"

namespace tamrisk::testing {

// An earlier list's content, for the runs that replace one.
inline constexpr char kOld[] = "old\r\n\r\n";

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

// The list of an unhindered run over the folder `res` (named from `cwd`), which is removed
// again: what a hindered run that succeeds must write.
inline std::string UnhinderedList(const std::string& res, const std::filesystem::path& cwd) {
  const TProcessResult run = RunTamrisk({res, "plain"}, cwd);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string list = ReadFile(cwd / "plain.lst");
  std::filesystem::remove(cwd / "plain.lst");
  return list;
}

// The names in `folder` that an unfinished list left behind: tamrisk's temporary names.
inline std::vector<std::string> TemporaryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names = Names(folder);
  std::erase_if(names, [](const std::string& name) { return !name.starts_with(".tamrisk-"); });
  return names;
}

// The tamrisk binary's module name, as its failure reports give it.
inline const std::string kBinaryModule = std::filesystem::path(TAMRISK_BINARY).filename().string();

// Checks that `report` is the tamrisk binary's failure report of an EInOutError (see
// ExpectFailureReport).
inline void ExpectReport(const std::string& report, const std::string& message,
                         bool prefixOnly = false) {
  ExpectFailureReport(report, kBinaryModule, "EInOutError", message, prefixOnly);
}

}  // namespace tamrisk::testing
