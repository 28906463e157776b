#pragma once

// POSIX (Linux): opening a folder of the program's form and reading its entries in batches,
// as the system's getdents64 delivers them, each entry's kind learnt while its folder is open.

#include <dirent.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/posix/fd.h"

namespace tamrisk::platform::posix {

// Opens the folder `folder` (in the program's form: "\" separates components) for reading.
// Only a path that is not there as written is looked for in another letter case: the folders
// the listing itself found are there as written. Returns 0 with the folder in `fd`, or the
// errno of the failure with `fd` left empty: the open's own, or that of a failure of the
// system while looking for the path in another letter case.
int OpenFolder(std::string_view folder, TFd& fd);

// The size of the directory file of `folder` (as written): larger the more entries the folder
// has, whatever the file system, and about the bytes its entries take when read. 0 when it
// cannot be looked at.
std::size_t FolderBytes(std::string_view folder);

// Reads the next batch of entries of the open folder `fd` into `buffer`, and learns what each
// link and each entry of unknown type is before returning, while the folder is still open:
// such an entry's type becomes DT_DIR when it is a folder or leads to one, DT_REG when it is
// anything else or leads nowhere (a dangling link). One whose target cannot be looked at (a
// loop of links, a target refused, a path too long) keeps its type, DT_LNK or DT_UNKNOWN, and
// its `off` holds the errno of the look (see UnseenError). Every other entry keeps the type
// the system gave, so that only DT_DIR marks a folder. Returns 0 with the number of bytes read
// in `got`, 0 at the end of the folder; or the errno of a failed read or of a failure of the
// system that left an entry's kind unknown, and the batch is not to be used then.
int ReadBatch(int fd, std::span<char> buffer, std::size_t& got);

// Whether `err`, the failure of opening a folder or of following a link, comes from the path
// itself (missing, not a folder, refused, a loop of links, too long): a folder then lists
// nothing, and a link counts as a file. Anything else is a failure of the system that the run
// must not pass over.
bool IsPathFault(int err);

// Whether a read of a folder that failed with `err` before any entry came refuses the folder,
// as a refused open does: it then lists nothing.
bool IsRefusedRead(int err);

// Where folders are opened and read: the disk, or a test's stand-in.
class TFolderSource {
 public:
  virtual ~TFolderSource() = default;
  // Opens `folder` for reading. Returns 0 with the folder in `fd`, or the errno of the failure.
  virtual int Open(std::string_view folder, TFd& fd) = 0;
  // Reads the next batch of the open folder `fd` into `buffer`, as ReadBatch does. Returns 0
  // with the number of bytes read in `got` (0 at the end), or the errno of the failure.
  virtual int Read(int fd, std::span<char> buffer, std::size_t& got) = 0;
};

// The disk: OpenFolder and ReadBatch.
class TDiskFolders final : public TFolderSource {
 public:
  int Open(std::string_view folder, TFd& fd) override { return OpenFolder(folder, fd); }
  int Read(int fd, std::span<char> buffer, std::size_t& got) override {
    return ReadBatch(fd, buffer, got);
  }
};

// The layout of one entry in a batch.
struct TBatchEntry {
  unsigned long long ino;
  long long off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Calls each(entry) for every entry of `batch`, a batch that ReadBatch read, in order; `Byte`
// is char, or const char for a batch that is only looked at.
template <typename Byte, typename Each>
void ForEachBatchEntry(std::span<Byte> batch, Each&& each) {
  using TEntry = std::conditional_t<std::is_const_v<Byte>, const TBatchEntry, TBatchEntry>;
  for (std::size_t offset = 0; offset < batch.size();) {
    auto* entry = reinterpret_cast<TEntry*>(batch.data() + offset);
    offset += entry->reclen;
    each(*entry);
  }
}

// Of an entry of a batch that ReadBatch read: the errno that kept its kind from being learnt,
// what it leads to being out of sight (refused, a loop of links, a path too long), so that it
// counts as a file though it may lead to a folder; 0 for every other entry.
inline int UnseenError(const TBatchEntry& entry) {
  return entry.type == DT_LNK || entry.type == DT_UNKNOWN ? static_cast<int>(entry.off) : 0;
}

}  // namespace tamrisk::platform::posix
