// POSIX (Linux): folders opened with open(O_DIRECTORY) and read with getdents64, so that a
// large folder is read in few calls. An entry's type comes from the read; only links and
// entries of unknown type cost a stat, made on the folder still open.

#include "platform/posix/folders/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/posix/paths.h"

namespace tamrisk::platform::posix {

static_assert(offsetof(TBatchEntry, reclen) == offsetof(struct dirent64, d_reclen));
static_assert(offsetof(TBatchEntry, type) == offsetof(struct dirent64, d_type));
static_assert(offsetof(TBatchEntry, name) == offsetof(struct dirent64, d_name));

namespace {

TSysResult<TFd> OpenSystemFolder(const std::string& path) {
  TFd fd(open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd ? TSysResult<TFd>{std::move(fd)} : TSysResult<TFd>{.code = errno};
}

// The kind of an entry whose target could not be looked at for `err`, a fault of the path.
TBatchKind UnseenKind(int err) {
  switch (err) {
    case EACCES:
      return kUnseenRefused;
    case EPERM:
      return kUnseenNotPermitted;
    case ELOOP:
      return kUnseenLoop;
    default:
      return kUnseenTooLong;
  }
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
      entry.type = S_ISDIR(info.st_mode) ? kBatchFolder : kBatchFile;
    } else if (errno == ENOENT || errno == ENOTDIR) {
      entry.type = kBatchFile;  // a dangling link leads to no folder: a file, and nothing to say
    } else if (IsPathFault(errno)) {
      // A loop, a target refused: it may lead to a folder, so the user is told, at its turn,
      // by whichever thread delivers the batch.
      entry.type = UnseenKind(errno);
    } else {
      failure = errno;
    }
  });
  return failure;
}

}  // namespace

TSysResult<TFd> OpenFolder(std::string_view folder) {
  TSysResult<TFd> open = OpenSystemFolder(PathForSystem(folder));
  if (open.code != ENOENT && open.code != ENOTDIR) {
    return open;
  }
  const auto [path, err] = FindSystemPath(folder);
  if (err != 0) {
    return {.code = err};
  }
  return OpenSystemFolder(path);
}

TSysResult<std::size_t> ReadEntries(int fd, std::span<char> batch) {
  ssize_t bytes;
  while ((bytes = getdents64(fd, batch.data(), batch.size())) < 0 && errno == EINTR) {
  }
  return bytes < 0 ? TSysResult<std::size_t>{.code = errno}
                   : TSysResult<std::size_t>{static_cast<std::size_t>(bytes)};
}

std::size_t FolderBytes(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

TSysResult<std::size_t> ReadBatch(int fd, TReadPlace& place, std::span<char> buffer) {
  if (place.ended) {
    return {0};
  }
  const TSysResult<std::size_t> read = ReadEntries(fd, buffer);
  if (read.code != 0) {
    return read;
  }
  std::size_t kept = read.value;
  if (place.part) {
    const TSysResult<std::size_t> range = KeepTheRange(fd, place, buffer.first(kept));
    if (range.code != 0) {
      return range;
    }
    kept = range.value;
  }
  if (const int err = LearnKinds(fd, buffer.first(kept)); err != 0) {
    return {.code = err};
  }
  return {kept};
}

std::uint64_t BlocksReadByThisThread() {
  rusage usage{};
  return getrusage(RUSAGE_THREAD, &usage) == 0 ? static_cast<std::uint64_t>(usage.ru_inblock) : 0;
}

int UnseenError(const TBatchEntry& entry) {
  switch (entry.type) {
    case kUnseenRefused:
      return EACCES;
    case kUnseenNotPermitted:
      return EPERM;
    case kUnseenLoop:
      return ELOOP;
    case kUnseenTooLong:
      return ENAMETOOLONG;
    default:
      return 0;
  }
}

bool IsRefusedRead(int err) {
  return err == EACCES || err == EPERM;
}

}  // namespace tamrisk::platform::posix
