#pragma once

// POSIX (Linux): opening a folder of the program's form and reading its entries in batches,
// as the system's getdents64 delivers them.

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/posix/fd.h"

namespace tamrisk::platform::posix {

// Opens the folder `folder` (in the program's form: "\" separates components) for reading.
// Only a path that is not there as written is looked for in another letter case: the folders
// the listing itself found are there as written. Returns 0 with the folder in `fd`, or the
// errno of the failure with `fd` left empty.
int OpenFolder(std::string_view folder, TFd& fd);

// Whether the directory file of `folder` (as written) is larger than `size` bytes: a folder
// with many entries, whatever the file system. False when it cannot be looked at.
bool FolderLargerThan(std::string_view folder, std::size_t size);

// Reads the next batch of entries of the open folder `fd` into `buffer`. Returns the number of
// bytes read, 0 at the end of the folder, or the negated errno of a failed read.
long ReadBatch(int fd, char* buffer, std::size_t size);

// Whether a folder that could not be opened with `err` lists nothing because of what it is
// (missing, not a folder, refused, a loop of links, a path too long): anything else is a
// failure of the system that the run must not pass over.
bool ListsNothing(int err);

// Whether the entry `name` of the open folder `dirFd`, of the type `type` that the batch gave,
// is a directory or a link that leads to one; a dangling link, or one to anything else, is not.
bool IsDirectory(int dirFd, const char* name, unsigned char type);

// The layout of one entry in a batch.
struct TBatchEntry {
  unsigned long long ino;
  long long off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Calls each(name, type) for every entry of `batch`, a batch that ReadBatch read, in order.
template <typename Each>
void ForEachEntry(std::span<const char> batch, Each&& each) {
  for (std::size_t offset = 0; offset < batch.size();) {
    const auto* entry = reinterpret_cast<const TBatchEntry*>(batch.data() + offset);
    each(static_cast<const char*>(entry->name), entry->type);
    offset += entry->reclen;
  }
}

}  // namespace tamrisk::platform::posix
