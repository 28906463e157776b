// POSIX (Linux): folders opened with open(O_DIRECTORY) and read with getdents64, so that a
// large folder is read in few calls. An entry's type comes from the read; only links and
// entries of unknown type cost a stat.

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

}  // namespace

int OpenFolder(std::string_view folder, TFd& fd) {
  const int err = OpenDir(SlashPath(folder), fd);
  return (err == ENOENT || err == ENOTDIR) ? OpenDir(SystemPath(folder), fd) : err;
}

bool FolderLargerThan(std::string_view folder, std::size_t size) {
  struct stat info;
  return stat(SlashPath(folder).c_str(), &info) == 0 &&
         static_cast<std::size_t>(info.st_size) > size;
}

long ReadBatch(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, size);
    if (got >= 0) {
      return static_cast<long>(got);
    }
    if (errno != EINTR) {
      return -errno;
    }
  }
}

bool ListsNothing(int err) {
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

bool IsDirectory(int dirFd, const char* name, unsigned char type) {
  switch (type) {
    case DT_DIR:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat info;
      return fstatat(dirFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    default:
      return false;
  }
}

}  // namespace tamrisk::platform::posix
