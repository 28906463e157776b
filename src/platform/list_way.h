#pragma once

// Which way a list takes to its name, decided in one place from facts that each side of the
// platform layer gathers about what stands at the name, its folder and its file system. The
// sides gather and act; only DecideListWay decides. The rows, first match wins:
//
//   what stands at the name                              way
//   ---------------------------------------------------  ------------------------------------
//   a folder, a socket, a block device, a link           refused (a link found at the commit
//                                                        was put there since)
//   a file or pipe that may have been planted in a       refused
//   shared folder; a file of several names there
//   a pipe, a character device                           in place, not synced
//   a file without any write permission bit, or one      refused
//   the user may not write
//   a file of several names, one reached only through    in place
//   the system's link, one in a folder where no new
//   file can take its place (not writable, append-only
//   or immutable), one the user may not read, or whose
//   attributes or owner a new file could not take
//   any other file, or nothing                           replaced: a new file takes the name,
//                                                        unnamed where the file system makes
//                                                        such files, else under a name of its
//                                                        own
//
// but nothing at the name in a folder the user may not write is refused, and so, where files
// cannot be unnamed, is nothing in an append-only folder: a temporary name there could be
// neither moved nor removed.

#include <cstdint>
#include <string_view>

#include "common/io_code.h"

namespace tamrisk::platform {

// What stands at a list's name, a link at it followed.
enum class TEntryKind {
  kNothing,
  kFile,
  kFolder,
  kPipe,
  kCharDevice,
  kBlockDevice,
  kSocket,
  kLink,  // only where nothing follows it: at the commit, put there since the name was walked
};

// What a side found at the list's name and around it. The defaults are an ordinary file's, in
// an ordinary folder.
struct TListFacts {
  TEntryKind kind = TEntryKind::kNothing;

  // Of a file at the name:
  std::uint64_t links = 1;     // its names (hard links)
  bool writeBits = true;       // it has a write permission bit (on Windows: not read-only)
  bool writable = true;        // the user may write it
  bool readable = true;        // the user may read it, and so see what it has
  bool carriable = true;       // a new file can take its attributes, access list and owner
  bool throughSystem = false;  // reached only as the system follows a link of /proc

  // Of a file or pipe at the name: it may have been planted (another user's in a shared folder).
  bool planted = false;

  // Of the folder the name is in:
  bool exposed = false;             // others may put entries there (shared, or past one)
  bool folderWritable = true;       // the user may make, name and remove entries there
  bool folderKeepsEntries = false;  // append-only or immutable: nothing there can be removed

  // Of the file system: a file can be made without a name and given one at the commit.
  bool unnamedFiles = true;
};

// The ways a list can take.
enum class TWay {
  kReplaceUnnamed,  // a new file without a name, linked to the name when complete
  kReplaceNamed,    // a new file under a temporary name, renamed over the name when complete
  kInPlace,         // the file at the name, emptied and written once the whole list is known
  kRefused,         // none: the run fails
};

// The way decided, and what goes with it.
struct TListWay {
  TWay way = TWay::kRefused;
  bool sync = true;           // in place: a file, synced; not a pipe or a device
  TIoCode refusal = kOk;      // refused: the code the run fails with
  std::string_view why = {};  // the row that decided, in words
};

// Decides the way of a list from `facts`, by the rows above.
TListWay DecideListWay(const TListFacts& facts);

// Whether `way` replaces what stands at the name with a new file.
inline bool Replaces(const TListWay& way) {
  return way.way == TWay::kReplaceUnnamed || way.way == TWay::kReplaceNamed;
}

}  // namespace tamrisk::platform
