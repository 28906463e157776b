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

#include "platform/posix/errors.h"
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
// there as written. Returns the folder open, or the errno of the failure: the open's own, or
// that of a failure of the system while looking for the path in another letter case.
TSysResult<TFd> OpenFolder(std::string_view folder);

// Opens `part`: the folder by its name, or, for a range, the open folder `part.at` again, at
// the range's start. Returns the part open, or the errno of the failure.
TSysResult<TFd> OpenPart(const TFolderPart& part);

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
// unknown type is before returning, while the folder is still open (see TEntryKind): its kind
// becomes kFolder when it is a folder or leads to one, kFile when it is anything else or leads
// nowhere (a dangling link), or one of the unseen kinds when its target cannot be looked at.
// Every other entry keeps the type the system gave, so that only kFolder marks a folder.
// Returns the number of bytes read, 0 at the end of the range; or the errno of a failed read or
// of a failure of the system that left an entry's kind unknown, and the batch is not to be used
// then.
TSysResult<std::size_t> ReadBatch(int fd, TReadPlace& place, std::span<char> buffer);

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
  // Opens `part` for reading, as OpenPart does.
  virtual TSysResult<TFd> Open(const TFolderPart& part) = 0;
  // Reads the next batch of the open part `fd` into `buffer`, as ReadBatch does.
  virtual TSysResult<std::size_t> Read(int fd, TReadPlace& place, std::span<char> buffer) = 0;
  // Brings the rest of the range of the open part `fd` into the system's cache, as WarmRange
  // does. Returns 0, or the errno of the failure.
  virtual int Warm(int fd, const TReadPlace& place) = 0;
  // How many blocks the calling thread has read from the disk, as BlocksReadByThisThread.
  virtual std::uint64_t BlocksRead() = 0;
};

// The disk: OpenPart and ReadBatch.
class TDiskFolders final : public TFolderSource {
 public:
  TSysResult<TFd> Open(const TFolderPart& part) override { return OpenPart(part); }
  TSysResult<std::size_t> Read(int fd, TReadPlace& place, std::span<char> buffer) override {
    return ReadBatch(fd, place, buffer);
  }
  int Warm(int fd, const TReadPlace& place) override { return WarmRange(fd, place); }
  std::uint64_t BlocksRead() override { return BlocksReadByThisThread(); }
};

// The layout of one entry in a batch, as the system's read gives it. Once ReadBatch has read it,
// `type` is what the entry is, as learnt (TEntryKind).
struct TBatchEntry {
  unsigned long long ino;
  long long off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// What an entry of a batch that ReadBatch read is: a folder, a file, or an entry whose kind
// could not be learnt because what it leads to is out of sight (it then counts as a file, though
// it may lead to a folder), by why. Every other value is a type the system gave (DT_REG,
// DT_FIFO, DT_SOCK, ...): a file. The unseen kinds lie above every type the system gives.
enum TEntryKind : unsigned char {
  kFolder = DT_DIR,
  kFile = DT_REG,
  kUnseenRefused = 0x80,  // EACCES: the target refused
  kUnseenNotPermitted,    // EPERM
  kUnseenLoop,            // ELOOP: a loop of links
  kUnseenTooLong,         // ENAMETOOLONG: a path too long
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

// Of an entry of a batch that ReadBatch read: the errno that kept its kind from being learnt
// (see TEntryKind); 0 for every other entry.
int UnseenError(const TBatchEntry& entry);

}  // namespace tamrisk::platform::posix
