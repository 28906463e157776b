#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamrisk::testing {

// A fresh folder under the system's temporary folder, removed with all it holds at the end of
// the test.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of `relative` inside the folder.
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to the file `path`, creating the folders above it.
void WriteFile(const std::filesystem::path& path, std::string_view content = {});

// The content of the file `path`; fails the test when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace tamrisk::testing
