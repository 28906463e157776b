#pragma once

// The fixture of the end-to-end runs on what stands at the list's name: a build folder with the
// resource folder and the list's name, and a folder beside it where links may lead.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/end_to_end.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {

// A build folder `build` holding the resource folder `res` and the list's name `pak.lst`, and
// a folder `packer` beside it where links may lead.
class WhereTheListLands : public ::testing::Test {
 protected:
  WhereTheListLands() {
    WriteFile(Build() / "res/a.txt");
    WriteFile(Build() / "res/b.wav");
    WriteFile(Build() / "res/c.tga");
    std::filesystem::create_directory(Packer());
    expected_ = UnhinderedList("res", Build());
  }

  std::filesystem::path Build() const { return dir_ / "build"; }
  std::filesystem::path Packer() const { return dir_ / "packer"; }
  const std::string& Expected() const { return expected_; }

  // Neither folder holds anything left over from a run.
  void ExpectNoDebris() const {
    for (const std::filesystem::path& folder : {Build(), Packer()}) {
      EXPECT_EQ(TemporaryNames(folder), std::vector<std::string>{}) << folder;
    }
  }

  // Lets a user without privilege into the folders, as root sets them up.
  void OpenToAll() const {
    for (const std::filesystem::path& folder : {dir_.Path(), Build(), Build() / "res", Packer()}) {
      chmod(folder.c_str(), 0755);
    }
  }

 private:
  TTempFolder dir_;
  std::string expected_;
};

}  // namespace tamrisk::testing
