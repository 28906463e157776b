/*
 * Gives tests a folder of their own and small helpers to fill it, read it back and list it.
 * Problems with file content are reported as GoogleTest failures, while the folder and listing
 * calls throw on errors. Cleanup ignores errors, so a destructor never throws.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace tamrisk::testing {

TTempFolder::TTempFolder() {
  std::random_device random;
  // create_directory returns false when the name is already taken, so another number is drawn;
  // other errors throw and end the loop.
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("tamrisk-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) {
      break;
    }
  }
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Give back write permission first, in case a test took it away.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // ASSERT_TRUE leaves only this function, so the calling test runs on after a failure.
  ASSERT_TRUE(file.good()) << path;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // EXPECT_TRUE and not ASSERT_TRUE, which cannot be used in a function that returns a value.
  EXPECT_TRUE(file.good()) << path;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::string> SystemOrder(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names = SystemOrder(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tamrisk::testing
