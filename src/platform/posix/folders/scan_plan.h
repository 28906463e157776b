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
// size of its directory file, which grows with its entries.
struct TSplitting {
  // Larger than this, in a few ranges read at once by as many readers, one a processor, where
  // the process may run on more than one. Against one reader, from the cache on 15 processors
  // (medians of 15 to 41 alternated runs of the whole program): 2,000 names (100 KiB) 2.6
  // against 2.2 ms, 5,000 (250 KiB) 3.1 against 3.2 ms, 7,500 (370 KiB) 3.5 against 4.0 ms,
  // 10,000 (480 KiB) 3.4 against 4.7 ms, 100,000 (5 MiB) 12 against 30 ms; on two processors
  // 4.0 against 4.4 ms for 10,000 names and 26 against 29 ms for 100,000.
  std::size_t fewRangesFrom = std::size_t{256} << 10;
  // Larger than this, in 64 ranges, a few readers reading from the cache and sixteen from a
  // disk: on two processors, a million names (48 MiB) 344 against 365 ms from the cache, and
  // 400,000 (21 MiB) 323 against 445 ms from a cold cache, where 130 against 120 ms from the
  // cache (benchmark.md). From about 16 MiB, what the ranges cost from the cache, where they
  // cost anything, is small beside what they save from the disk.
  std::size_t manyRangesFrom = std::size_t{16} << 20;
  // The processors to count on; 0: those the process may run on.
  std::size_t processors = 0;
};

// The readers of a plan of several folders, each reading a folder of its own, or of one folder's
// ranges: a disk serves many requests at once, and from a cold cache sixteen readers read a tree
// of small folders about as fast as any number can. A plan of one folder has one reader.
inline constexpr std::size_t kMostReaders = 16;

// What to read ahead of a scan's folders, and how.
struct TScanPlan {
  std::vector<TFolderPart> parts;  // none: the scan's own thread reads every folder
  TReadAheadSizes sizes = {1, 1};
  TWidening widening;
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
