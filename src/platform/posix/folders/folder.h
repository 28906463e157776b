#pragma once

// POSIX (Linux): opening a folder of the program's form and reading its entries in batches,
// as the system's getdents64 delivers them, each entry's kind learnt while its folder is open;
// the whole folder, or a range of its positions (folder_ranges.h).

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/folders/folder_ranges.h"

namespace tamrisk::platform::posix {

// Opens the folder `folder` (in the program's form) for reading. Only a path that is not there
// as written is looked for in another letter case: the folders the listing itself found are
// there as written. Returns the folder open, or the errno of the failure: the open's own, or
// that of a failure of the system while looking for the path in another letter case.
TSysResult<TFd> OpenFolder(std::string_view folder);

// The size of the directory file of the open folder `fd`: larger the more entries the folder
// has, whatever the file system, and about the bytes its entries take when read. 0 when it
// cannot be looked at.
std::size_t FolderBytes(int fd);

// Reads the next batch of the entries of the open part `fd` that lie in its range into
// `buffer`, `place` saying where its read stands, and learns what each link and each entry of
// unknown type is before returning, while the folder is still open (see TBatchKind): its kind
// becomes kBatchFolder when it is a folder or leads to one, kBatchFile when it is anything else or
// leads nowhere (a dangling link), or one of the unseen kinds when its target cannot be looked at.
// Every other entry keeps the type the system gave, so that only kBatchFolder marks a folder.
// Returns the number of bytes read, 0 at the end of the range; or the errno of a failed read or
// of a failure of the system that left an entry's kind unknown, and the batch is not to be used
// then.
TSysResult<std::size_t> ReadBatch(int fd, TReadPlace& place, std::span<char> buffer);

// How many blocks the calling thread has read from the disk so far, as the system counts them.
std::uint64_t BlocksReadByThisThread();

// Reads the next batch of the open folder `fd` into `batch` as the system gives it, nothing
// learnt. Returns its bytes, 0 at the end, or the errno of the failure.
TSysResult<std::size_t> ReadEntries(int fd, std::span<char> batch);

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
// `type` is what the entry is, as learnt (TBatchKind).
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
enum TBatchKind : unsigned char {
  kBatchFolder = DT_DIR,
  kBatchFile = DT_REG,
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
// (see TBatchKind); 0 for every other entry.
int UnseenError(const TBatchEntry& entry);

}  // namespace tamrisk::platform::posix
