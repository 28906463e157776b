// POSIX: the directory search over opendir/readdir. Masks are matched by the program itself,
// ignoring the case of A to Z as Windows does; an entry's type comes from the directory read,
// and only links and entries of unknown type cost a stat.

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "common/bytes.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Whether an entry is a directory or a link that leads to one; a dangling link, or one to
// anything else, is not.
bool IsDirectory(DIR* dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat info;
      return fstatat(dirfd(dir), entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    default:
      return false;
  }
}

class TPosixDirSearch final : public TDirSearch {
 public:
  void Search(std::string_view folder, std::string_view mask, TEntrySink& sink) override {
    const std::string path = posix::SystemPath(folder);
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) {
      return;
    }
    // readdir returns null both at the end and on a failure; either way the listing ends with
    // what it has delivered.
    while (const dirent* entry = readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (MaskMatches(name, mask)) {
        sink.Entry(name, IsDirectory(dir.get(), *entry));
      }
    }
  }
};

}  // namespace

TDirSearch& DiskSearch() {
  static TPosixDirSearch search;
  return search;
}

}  // namespace tamrisk::platform
