// POSIX: the directory search. On Linux a folder is read with getdents64 into a 1 MiB buffer,
// elsewhere with readdir. Masks are matched by the program itself, ignoring the case of A to Z
// as Windows does. An entry's type comes from the directory read; only links and entries of
// unknown type cost a stat.
//
// Searches announced together (flat mode's three masks) are served from one read: the first
// search delivers its own entries and keeps those of the masks still to come, each mask's in
// a list of its own, in the order of the read; the later searches deliver that list and free
// it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "common/bytes.h"
#include "common/string_list.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

namespace {

int OpenDir(const std::string& path) {
  return open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The directory `folder` (in the program's form) opened for reading, closed on leaving.
class TDirFd {
 public:
  explicit TDirFd(std::string_view folder) : fd_(OpenDir(posix::SlashPath(folder))) {
    // Only a path that is not there as written is looked for in another letter case: the
    // folders the listing itself found are there as written.
    if (fd_ < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      fd_ = OpenDir(posix::SystemPath(folder));
    }
  }
  ~TDirFd() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  TDirFd(const TDirFd&) = delete;
  TDirFd& operator=(const TDirFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Whether an entry of type `type` is a directory or a link that leads to one; a dangling link,
// or one to anything else, is not.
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

// Calls each(name, type) for every entry of the open folder `fd`, in the order of the read. A
// read that fails ends the listing with what it has delivered.
template <typename Each>
void ReadEntries(int fd, Each&& each) {
#if defined(__linux__)
  // One 1 MiB buffer for the process: a large folder is read in few calls.
  struct TLinuxDirent {
    ino64_t ino;
    off64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  static const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  for (;;) {
    const ssize_t got = getdents64(fd, buffer.get(), kBufferSize);
    if (got <= 0) {
      return;
    }
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const TLinuxDirent*>(buffer.get() + offset);
      each(entry->name, entry->type);
      offset += entry->reclen;
    }
  }
#else
  const int own = dup(fd);
  if (own < 0) {
    return;
  }
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    each(entry->d_name, entry->d_type);
  }
  closedir(dir);
#endif
}

// The entries kept for one announced mask: "D" or "F" (directory or not), then the name.
struct TKept {
  explicit TKept(std::string_view text) : mask(text), matcher(text) {}
  std::string mask;
  TMask matcher;
  TStringList entries;
};

class TPosixDirSearch final : public TDirSearch {
 public:
  void Expect(std::string_view folder, std::span<const std::string_view> masks) override {
    folder_ = folder;
    expectedMasks_.assign(masks.begin(), masks.end());
    kept_.clear();
  }

  int Search(std::string_view folder, std::string_view mask, TEntrySink& sink) override {
    if (!kept_.empty() && folder == folder_ && kept_.front().mask == mask) {
      DeliverKept(sink);
      return 0;
    }
    kept_.clear();
    if (!expectedMasks_.empty() && folder == folder_ && expectedMasks_.front() == mask) {
      for (std::size_t i = 1; i < expectedMasks_.size(); ++i) {
        kept_.emplace_back(expectedMasks_[i]);
      }
    }
    expectedMasks_.clear();

    const TDirFd dir(folder);
    if (dir.Get() < 0) {
      const int err = errno;
      kept_.clear();
      // Out of descriptors or memory, the folder could not even be looked at: a failure of the
      // run, not an empty folder.
      return (err == EMFILE || err == ENFILE || err == ENOMEM) ? posix::IoCodeFromErrno(err) : 0;
    }
    const TMask matcher(mask);
    ReadEntries(dir.Get(), [&](const char* rawName, unsigned char type) {
      const std::string_view name(rawName);
      const bool wanted = matcher.Matches(name);
      int directory = -1;  // found out only for entries that some search wants
      auto isDirectory = [&] {
        if (directory < 0) {
          directory = IsDirectory(dir.Get(), rawName, type) ? 1 : 0;
        }
        return directory == 1;
      };
      if (wanted) {
        sink.Entry(name, isDirectory());
      }
      for (TKept& kept : kept_) {
        if (kept.matcher.Matches(name)) {
          kept.entries.Add({isDirectory() ? "D" : "F", name});
        }
      }
    });
    return 0;
  }

 private:
  void DeliverKept(TEntrySink& sink) {
    const TStringList& entries = kept_.front().entries;
    for (std::size_t i = 0; i < entries.Count(); ++i) {
      const std::string_view entry = entries[i];
      sink.Entry(entry.substr(1), entry[0] == 'D');
    }
    kept_.pop_front();
  }

  std::string folder_;                      // the folder announced, and of the kept entries
  std::vector<std::string> expectedMasks_;  // the announced masks not yet searched
  std::deque<TKept> kept_;
};

}  // namespace

TDirSearch& DiskSearch() {
  static TPosixDirSearch search;
  return search;
}

}  // namespace tamrisk::platform
