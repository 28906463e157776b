// POSIX (Linux): folders opened with open(O_DIRECTORY) and read with getdents64, so that a
// large folder is read in few calls. An entry's type comes from the read; only links and
// entries of unknown type cost a stat, made on the folder still open.

#include "platform/posix/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

static_assert(offsetof(TBatchEntry, reclen) == offsetof(struct dirent64, d_reclen));
static_assert(offsetof(TBatchEntry, type) == offsetof(struct dirent64, d_type));
static_assert(offsetof(TBatchEntry, name) == offsetof(struct dirent64, d_name));

namespace {

int OpenDir(const std::string& path, TFd& fd) {
  fd.Reset(open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd ? 0 : errno;
}

// Learns what each link and each entry of unknown type of `batch`, read from the open folder
// `fd`, is (see ReadBatch). Returns 0, or the errno of a failure of the system that left one
// unknown.
int LearnKinds(int fd, std::span<char> batch) {
  int failure = 0;
  ForEachBatchEntry(batch, [&](TBatchEntry& entry) {
    if (failure != 0 || (entry.type != DT_LNK && entry.type != DT_UNKNOWN)) {
      return;
    }
    struct stat info;
    int result;
    while ((result = fstatat(fd, entry.name, &info, 0)) != 0 && errno == EINTR) {
    }
    if (result == 0) {
      entry.type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    } else if (errno == ENOENT || errno == ENOTDIR) {
      entry.type = DT_REG;  // a dangling link leads to no folder: a file, and nothing to say
    } else if (IsPathFault(errno)) {
      // A loop, a target refused: it may lead to a folder, so the user is told, at its turn,
      // by whichever thread delivers the batch.
      entry.off = errno;
    } else {
      failure = errno;
    }
  });
  return failure;
}

}  // namespace

int OpenFolder(std::string_view folder, TFd& fd) {
  const int err = OpenDir(PathForSystem(folder), fd);
  if (err != ENOENT && err != ENOTDIR) {
    return err;
  }
  std::string path;
  if (const int lookErr = FindSystemPath(folder, path); lookErr != 0) {
    return lookErr;
  }
  return OpenDir(path, fd);
}

std::size_t FolderBytes(std::string_view folder) {
  struct stat info;
  return stat(PathForSystem(folder).c_str(), &info) == 0 && info.st_size > 0
             ? static_cast<std::size_t>(info.st_size)
             : 0;
}

int ReadBatch(int fd, std::span<char> buffer, std::size_t& got) {
  got = 0;
  ssize_t bytes;
  while ((bytes = getdents64(fd, buffer.data(), buffer.size())) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  if (const int err = LearnKinds(fd, buffer.first(static_cast<std::size_t>(bytes))); err != 0) {
    return err;
  }
  got = static_cast<std::size_t>(bytes);
  return 0;
}

bool IsPathFault(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

bool IsRefusedRead(int err) {
  return err == EACCES || err == EPERM;
}

}  // namespace tamrisk::platform::posix
