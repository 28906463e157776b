#pragma once

// POSIX (Linux): how a scan's folders are read: which parts of them are read ahead, by how many
// readers, into how much memory.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "platform/posix/fd.h"
#include "platform/posix/folders/folder.h"
#include "platform/posix/folders/read_ahead.h"

namespace tamrisk::platform::posix {

// When a folder scanned alone is read in ranges of its positions, where they allow: by the
// size of its directory file, which grows with its entries. Where each begins to pay is
// measured in benchmark.md ("Where the ranges pay").
struct TSplitting {
  // Larger than this, in a few ranges read at once, one a processor and one a reader, where the
  // process may run on more than one processor and have more than one reader: from about 5,000
  // names, what a few threads cost is less than what they save.
  std::size_t fewRangesFrom = std::size_t{256} << 10;
  // Larger than this, in 64 ranges, a few readers reading from the cache and sixteen from a
  // disk: from about 16 MiB, what the ranges cost from the cache, where they cost anything, is
  // small beside what they save from a cold disk, on two processors as on many.
  std::size_t manyRangesFrom = std::size_t{16} << 20;
  // The processors to count on; 0: those the process may run on.
  std::size_t processors = 0;
};

// The readers of a plan of several folders, each reading a folder of its own, or of one folder's
// ranges: a disk serves many requests at once, and from a cold cache sixteen readers read a tree
// of small folders about as fast as any number can. A plan of one folder has one reader, and a
// process that may have few descriptors fewer readers (scan_plan.cpp, ReadersWithin).
inline constexpr std::size_t kMostReaders = 16;

// What to read ahead of a scan's folders, and how.
struct TScanPlan {
  std::vector<TFolderPart> parts;  // none: the scan's own thread reads every folder
  TReadAheadSizes sizes = {};
  TWidening widening;
  std::size_t readers = 1;  // the most that may read the parts
  // Of a folder scanned alone: the folder judged, open, when its ranges are opened from it or
  // the scan's thread reads it; and the size of its directory file.
  TFd alone;
  std::size_t aloneBytes = 0;
};

// The plan of `folders`: each folder whole; a folder scanned alone only when it is large, and
// then in ranges read at once where its positions allow and the processors are several, or the
// folder so large that a cold disk serves its ranges at once, as `splitting` says. Such a
// folder is judged open; a folder read in ranges stays open, and its ranges are opened from it,
// so that they read the folder judged whatever its name leads to by then; so does a small one,
// which the scan's thread reads from there.
TScanPlan PlanScan(std::span<const std::string_view> folders, const TSplitting& splitting);

}  // namespace tamrisk::platform::posix
