#pragma once

// POSIX (Linux): opening a folder of the program's form and reading its entries in batches,
// as the system's getdents64 delivers them, each entry's kind learnt while its folder is open;
// the whole folder, or a range of its positions where they are its names' hashes.

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/posix/fd.h"

namespace tamrisk::platform::posix {

// A part of a folder's entries by their positions (what a folder's read gives as each entry's
// offset): those at or past `start` and before `end`.
struct TRange {
  static constexpr std::uint64_t kToTheEnd = UINT64_MAX;
  std::uint64_t start = 0;
  std::uint64_t end = kToTheEnd;
};

// Whether `range` is a part of its folder's positions rather than all of them.
inline bool IsPart(const TRange& range) {
  return range.start != 0 || range.end != TRange::kToTheEnd;
}

// A folder, or a range of one, to read.
struct TFolderPart {
  std::string_view folder;  // in the program's form: "\" separates components
  // The folder already open, from which a range of it is opened again, with a read position of
  // its own; -1 when the part is the whole folder, opened by its name.
  int at = -1;
  TRange range = {};
};

// Where the read of a part stands.
struct TReadPlace {
  explicit TReadPlace(TRange range) : part(IsPart(range)), end(range.end), next(range.start) {}
  bool part;           // a range of the folder: the positions of its entries are followed
  std::uint64_t end;   // the range's end
  std::uint64_t next;  // the position of the next entry, once one has come
  bool first = true;   // no entry has come yet: the next one's position is only known to be
                       // at or past the range's start
  bool ended = false;  // an entry past the end has been seen
};

// Opens the folder `folder` (in the program's form) for reading. Only a path that is not there
// as written is looked for in another letter case: the folders the listing itself found are
// there as written. Returns 0 with the folder in `fd`, or the errno of the failure with `fd`
// left empty: the open's own, or that of a failure of the system while looking for the path in
// another letter case.
int OpenFolder(std::string_view folder, TFd& fd);

// Opens `part`: the folder by its name, or, for a range, the open folder `part.at` again, at
// the range's start. Returns 0 with the part in `fd`, or the errno of the failure.
int OpenPart(const TFolderPart& part, TFd& fd);

// The size of the directory file of the open folder `fd`: larger the more entries the folder
// has, whatever the file system, and about the bytes its entries take when read. 0 when it
// cannot be looked at.
std::size_t FolderBytes(int fd);

// Whether the positions of the open folder `fd` are known to be its entries' name hashes, 64
// bits wide, so that its entries come in the order of their positions and a read may begin at
// any of them (see HashRange), and whether it can be opened again from `fd` as its ranges are
// (OpenPart). Any doubt is a no.
bool PositionsAreHashes(int fd);

// The range `index` of `count` (1 to 2^31) equal ranges of the positions of a folder whose
// positions are hashes: together, in order, they hold every entry once, in the order of one
// read of the whole folder.
TRange HashRange(std::size_t index, std::size_t count);

// Reads the next batch of the entries of the open part `fd` that lie in its range into
// `buffer`, `place` saying where its read stands, and learns what each link and each entry of
// unknown type is before returning, while the folder is still open: such an entry's type
// becomes DT_DIR when it is a folder or leads to one, DT_REG when it is anything else or leads
// nowhere (a dangling link). One whose target cannot be looked at (a loop of links, a target
// refused, a path too long) keeps its type, DT_LNK or DT_UNKNOWN, and its `off` holds the errno
// of the look (see UnseenError). Every other entry keeps the type the system gave, so that only
// DT_DIR marks a folder. Returns 0 with the number of bytes read in `got`, 0 at the end of the
// range; or the errno of a failed read or of a failure of the system that left an entry's kind
// unknown, and the batch is not to be used then.
int ReadBatch(int fd, TReadPlace& place, std::span<char> buffer, std::size_t& got);

// Reads the rest of the range of the open part `fd` that `place` says, on a descriptor of its
// own, without keeping any of it, so that its blocks come into the system's cache at once; the
// read of `fd` stays where it stood. Only for a range of a folder whose positions are hashes,
// where a read may begin at any position. Returns 0 (also when no descriptor can be had: the
// range then comes from the disk as it is read), or the errno of a failed read.
int WarmRange(int fd, const TReadPlace& place);

// How many blocks the calling thread has read from the disk so far, as the system counts them.
std::uint64_t BlocksReadByThisThread();

// Whether a read of a folder that failed with `err` before any entry came refuses the folder,
// as a refused open does: it then lists nothing.
bool IsRefusedRead(int err);

// Where folders are opened and read: the disk, or a test's stand-in.
class TFolderSource {
 public:
  virtual ~TFolderSource() = default;
  // Opens `part` for reading, as OpenPart does. Returns 0 with it in `fd`, or the errno.
  virtual int Open(const TFolderPart& part, TFd& fd) = 0;
  // Reads the next batch of the open part `fd` into `buffer`, as ReadBatch does. Returns 0
  // with the number of bytes read in `got` (0 at the end), or the errno of the failure.
  virtual int Read(int fd, TReadPlace& place, std::span<char> buffer, std::size_t& got) = 0;
  // Brings the rest of the range of the open part `fd` into the system's cache, as WarmRange
  // does. Returns 0, or the errno of the failure.
  virtual int Warm(int fd, const TReadPlace& place) = 0;
  // How many blocks the calling thread has read from the disk, as BlocksReadByThisThread.
  virtual std::uint64_t BlocksRead() = 0;
};

// The disk: OpenPart and ReadBatch.
class TDiskFolders final : public TFolderSource {
 public:
  int Open(const TFolderPart& part, TFd& fd) override { return OpenPart(part, fd); }
  int Read(int fd, TReadPlace& place, std::span<char> buffer, std::size_t& got) override {
    return ReadBatch(fd, place, buffer, got);
  }
  int Warm(int fd, const TReadPlace& place) override { return WarmRange(fd, place); }
  std::uint64_t BlocksRead() override { return BlocksReadByThisThread(); }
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
