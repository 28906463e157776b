#pragma once

// The fixture of the end-to-end runs against a list's name that is not what it seems: a scratch
// folder holding the resource folder `data`, with the list of an unhindered run.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/end_to_end.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {

class HostilePaths : public ::testing::Test {
 protected:
  HostilePaths() {
    WriteFile(Data() / "a.txt");
    WriteFile(Data() / "b.wav");
    expected_ = UnhinderedList("data", Top());
  }

  const std::filesystem::path& Top() const { return dir_.Path(); }
  std::filesystem::path Data() const { return dir_ / "data"; }
  const std::string& Expected() const { return expected_; }

 private:
  TTempFolder dir_;
  std::string expected_;
};

// What a folder holds: each name with its content, or its kind when it is no plain file.
using TFolderState = std::map<std::string, std::string>;

inline TFolderState StateOf(const std::filesystem::path& folder) {
  TFolderState state;
  for (const std::string& name : Names(folder)) {
    const std::filesystem::file_status status = std::filesystem::symlink_status(folder / name);
    state[name] = status.type() == std::filesystem::file_type::regular
                      ? ReadFile(folder / name)
                      : "<kind " + std::to_string(static_cast<int>(status.type())) + ">";
  }
  return state;
}

// Puts `folder`, which holds only plain files, back as `state` says.
inline void Restore(const std::filesystem::path& folder, const TFolderState& state) {
  for (const std::string& name : Names(folder)) {
    if (!state.contains(name)) {
      std::filesystem::remove_all(folder / name);
    }
  }
  for (const auto& [name, content] : state) {
    WriteFile(folder / name, content);
  }
}

}  // namespace tamrisk::testing
