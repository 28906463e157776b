#pragma once

// POSIX (Linux): a folder read in parts, ranges of its positions. On ext4, a folder with its
// hash index hands out its entries in the order of their names' hashes, an entry's position
// (the offset of the entry before it) is its hash, and a read may begin at any position: ranges
// of the hash space read one after another give exactly the entries of one read, in its order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

// Opens `part`: the folder by its name, or, for a range, the open folder `part.at` again, at
// the range's start. Returns the part open, or the errno of the failure.
TSysResult<TFd> OpenPart(const TFolderPart& part);

// Opens the open folder `fd` again, with a read position of its own at `position`: a look or a
// read through that leaves the read of `fd` as it stood. (Setting a read back to a position
// restarts it there, entries of that very position included: where several names share a hash,
// some would come twice.) Returns the folder open again, or the errno of the failure.
TSysResult<TFd> OpenAt(int fd, std::uint64_t position);

// Whether the positions of the open folder `fd` are known to be its entries' name hashes, 64
// bits wide, so that its entries come in the order of their positions and a read may begin at
// any of them (see HashRange), and whether it can be opened again from `fd` as its ranges are
// (OpenPart). Any doubt is a no.
bool PositionsAreHashes(int fd);

// The range `index` of `count` (1 to 2^31) equal ranges of the positions of a folder whose
// positions are hashes: together, in order, they hold every entry once, in the order of one
// read of the whole folder.
TRange HashRange(std::size_t index, std::size_t count);

// Cuts `batch`, just read from the open folder `fd`, to the entries of the range that `place`
// says, and moves `place` on. Returns the bytes kept, or the errno of a failed look (see
// folder_ranges.cpp).
TSysResult<std::size_t> KeepTheRange(int fd, TReadPlace& place, std::span<const char> batch);

// Reads the rest of the range of the open part `fd` that `place` says, on a descriptor of its
// own, without keeping any of it, so that its blocks come into the system's cache at once; the
// read of `fd` stays where it stood. Only for a range of a folder whose positions are hashes,
// where a read may begin at any position. Returns 0 (also when no descriptor can be had: the
// range then comes from the disk as it is read), or the errno of a failed read.
int WarmRange(int fd, const TReadPlace& place);

}  // namespace tamrisk::platform::posix
