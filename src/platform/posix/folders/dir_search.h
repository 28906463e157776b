#pragma once

// POSIX (Linux): directory searches of the disk beside the program's own (DiskSearch).

#include <cstddef>
#include <memory>

#include "platform/platform.h"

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

// A search of the disk as DiskSearch's, but for when a folder scanned alone is read in ranges.
std::unique_ptr<TDirSearch> NewDiskSearch(TSplitting splitting);

}  // namespace tamrisk::platform::posix
