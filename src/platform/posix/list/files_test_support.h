#pragma once

// What the tests of the disk file system share: a list stored through it as a run stores one,
// a file's mode, and a file system with or without unnamed files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/list/files.h"

namespace tamrisk::platform {

// Writes `content` to `name` through the disk file system, in pieces of 64 KiB as the list
// file's buffer hands them on (to the commit, for a file written in place); returns kOk or the
// failure's code.
inline TIoCode Store(const std::string& name, std::string_view content) {
  auto [file, code] = DiskFiles().Create(name);
  if (Failed(code)) {
    return code;
  }
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < content.size(); at += 64 << 10) {
    pieces.push_back(content.substr(at, 64 << 10));
  }
  if (file->InPlace()) {
    return file->Commit(pieces).code;
  }
  for (const std::string_view piece : pieces) {
    if (const TIoCode failed = file->Write(piece); Failed(failed)) {
      return failed;
    }
  }
  return file->Commit({}).code;
}

inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// The unfinished file starts unnamed; where the file system refuses that, it has a name of
// its own that the cleanup signals remove. Each test that cares runs both ways.
class TNamedOrNot {
 public:
  explicit TNamedOrNot(bool named) { posix::AllowUnnamedFiles(!named); }
  ~TNamedOrNot() { posix::AllowUnnamedFiles(true); }
};

}  // namespace tamrisk::platform
