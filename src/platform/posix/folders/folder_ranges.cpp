// POSIX (Linux): ranges of a folder's positions, where they are its names' hashes (ext4 with its
// index): each opened again from the folder judged, with a read position of its own.

#include "platform/posix/folders/folder_ranges.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/folders/folder.h"

namespace tamrisk::platform::posix {

namespace {

// Sets the read of the open folder `fd` to `position`, or closes it. Returns 0, or the errno.
int SeekOrClose(TFd& fd, std::uint64_t position) {
  if (position == 0 || lseek(fd.Get(), static_cast<off_t>(position), SEEK_SET) >= 0) {
    return 0;
  }
  const int err = errno;
  fd.Reset();
  return err;
}

// Reads the first batch at or past `position` of the open folder `fd` into `batch`, on a
// descriptor of its own (OpenAt). Returns its bytes, or the errno of the failure.
TSysResult<std::size_t> FirstBatchAt(int fd, std::uint64_t position, std::span<char> batch) {
  const auto [other, err] = OpenAt(fd, position);
  if (err != 0) {
    return {.code = err};
  }
  return ReadEntries(other.Get(), batch);
}

// Whether the first entry at or past `position` of the open folder `fd` is named `name`; or the
// errno of a failed look.
TSysResult<bool> FirstAtIs(int fd, std::uint64_t position, const char* name) {
  alignas(TBatchEntry) char batch[2048];  // room for an entry of the longest name
  const auto [bytes, err] = FirstBatchAt(fd, position, batch);
  return {bytes > 0 && std::strcmp(reinterpret_cast<const TBatchEntry*>(batch)->name, name) == 0,
          err};
}

}  // namespace

TSysResult<TFd> OpenAt(int fd, std::uint64_t position) {
  TFd other(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!other) {
    return {.code = errno};
  }
  const int err = SeekOrClose(other, position);
  return {std::move(other), err};
}

TSysResult<TFd> OpenPart(const TFolderPart& part) {
  if (part.at >= 0) {
    // "." of the open folder: the same folder, whatever its name leads to by now, with a read
    // position of its own.
    return OpenAt(part.at, part.range.start);
  }
  TSysResult<TFd> open = OpenFolder(part.folder);
  if (open.code == 0) {
    open.code = SeekOrClose(open.value, part.range.start);
  }
  return open;
}

bool PositionsAreHashes(int fd) {
  // ext4 gives a folder with its hash index (FS_INDEX_FL), on a file system with the index
  // turned on, its entries in the order of their names' hashes, in a tree it fills from any
  // hash a read asks for; an entry's position is its hash, the major hash shifted right by one
  // above bit 32 and the minor below, for a process whose positions are 64 bits wide. The flag
  // alone does not tell it all (a file system whose index was turned off, or one mounted by
  // another driver of the same magic number, reads such a folder by byte offsets), so a first
  // read tells: in hash order "." comes first and ".." after it at 1 << 32 (hash 2), where by
  // byte offsets ".." is a dozen bytes on, and with 32-bit positions at 1. Any doubt is no.
  if constexpr (sizeof(long) < 8 || sizeof(off_t) < 8) {
    return false;
  }
  struct statfs system;
  int flags = 0;
  if (fstatfs(fd, &system) != 0 || system.f_type != EXT4_SUPER_MAGIC ||
      ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_INDEX_FL) == 0) {
    return false;
  }
  // The first read on a descriptor of its own, opened as the ranges are: where the ranges
  // cannot be opened (a folder the user may read but not search), the folder is read whole.
  alignas(TBatchEntry) char batch[2048];
  const auto [bytes, err] = FirstBatchAt(fd, 0, batch);
  const auto* first = reinterpret_cast<const TBatchEntry*>(batch);
  return err == 0 && bytes > 0 && std::strcmp(first->name, ".") == 0 &&
         static_cast<std::uint64_t>(first->off) >= (std::uint64_t{1} << 32);
}

TRange HashRange(std::size_t index, std::size_t count) {
  // Cuts the major hash's 31 bits into `count` equal spans; a range begins at its span's first
  // major hash, minor 0.
  const auto at = [count](std::size_t i) { return ((std::uint64_t{1} << 31) * i / count) << 32; };
  return TRange{index == 0 ? 0 : at(index), index + 1 == count ? TRange::kToTheEnd : at(index + 1)};
}

// Cuts `batch`, just read from the open folder `fd`, to the entries of the range that `place`
// says, in `kept` bytes, and moves `place` on. An entry's position is the offset of the entry
// before it (an entry's offset is where the read goes on after it), so each is known but the
// range's first: that one is only known to lie at or past the range's start. When the entry
// after it lies past the end, it is the range's if and only if it is not also the first entry
// at or past the end, which a look there tells. Returns the bytes kept, or the errno of a
// failed look.
TSysResult<std::size_t> KeepTheRange(int fd, TReadPlace& place, std::span<const char> batch) {
  std::size_t kept = 0;
  int err = 0;
  ForEachBatchEntry(batch, [&](const TBatchEntry& entry) {
    if (place.ended) {
      return;
    }
    const auto off = static_cast<std::uint64_t>(entry.off);
    if (place.first) {
      place.first = false;
      if (off >= place.end) {
        const TSysResult<bool> pastTheEnd = FirstAtIs(fd, place.end, entry.name);
        err = pastTheEnd.code;
        kept += pastTheEnd.value ? 0 : entry.reclen;
        place.ended = true;
        return;
      }
    } else if (place.next >= place.end) {
      place.ended = true;
      return;
    }
    kept += entry.reclen;
    place.next = off;
  });
  // The entry after the last one kept lies past the end: there is nothing more to read.
  place.ended = place.ended || (!place.first && place.next >= place.end);
  return {kept, err};
}

int WarmRange(int fd, const TReadPlace& place) {
  if (place.ended) {
    return 0;
  }
  // From the next entry to read, or the range's start while none has come, on a descriptor of
  // its own; one that cannot be had only leaves the range to come from the disk as it is read.
  const auto [other, openErr] = OpenAt(fd, place.next);
  if (openErr != 0) {
    return 0;
  }
  alignas(TBatchEntry) char batch[32 << 10];
  for (bool more = true; more;) {
    const auto [bytes, err] = ReadEntries(other.Get(), batch);
    if (err != 0) {
      return err;
    }
    more = bytes > 0;
    ForEachBatchEntry(std::span<const char>(batch, bytes), [&](const TBatchEntry& entry) {
      more = more && static_cast<std::uint64_t>(entry.off) < place.end;
    });
  }
  return 0;
}

}  // namespace tamrisk::platform::posix
