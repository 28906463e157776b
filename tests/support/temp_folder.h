#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::testing {

// A fresh folder under the system's temporary folder, removed with all it holds at the end of
// the test.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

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

// The names in `dir` as the system's own read of it delivers them.
std::vector<std::string> SystemOrder(const std::filesystem::path& dir);

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::filesystem::path& dir);

}  // namespace tamrisk::testing
