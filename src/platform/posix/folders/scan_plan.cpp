// POSIX (Linux): the plan of a scan: what is read ahead, and how.

#include "platform/posix/folders/scan_plan.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace tamrisk::platform::posix {

namespace {

// Whether the process may take the memory that reading a folder in ranges holds: the ranges
// read ahead of their turn wait in memory, beside their readers' stacks, which a process whose
// address space is limited keeps for the list instead. A limit of a gigabyte or more leaves
// room.
bool RoomForRanges() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         limit.rlim_cur >= (rlim_t{1} << 30);
}

// The readers for a plan: `most`, or fewer where the process may have few descriptors. Each
// reader holds a folder open, and a second while it reads a range through or looks at a range's
// end; under a tight limit, readers that took every descriptor left
// would only stop reading ahead at their first refused open, and leave none for the rest of the
// process. One reader for every 64 descriptors the process may have, and at least one.
std::size_t ReadersWithin(std::size_t most) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return most;
  }
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 64), 1, most);
}

// The processors the process may run on, at least 1.
std::size_t Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  return std::max(static_cast<std::size_t>(CPU_COUNT(&set)), std::size_t{1});
}

// How a plan is read ahead: each reader's chunks, and how many readers read from the start.
// From the cache a few keep ahead of the matching, where sixteen would only take turns on the
// processors (on two, a quarter slower in all); all sixteen read once a read has come from the
// disk.
struct TShape {
  TReadAheadSizes sizes;
  TWidening widening;
};
// Several folders: 4 chunks of 64 KiB a reader, 4 MiB in all. A folder of a thousand files
// fits in one, so that the readers can run many folders ahead of one the disk is slow to give.
constexpr TShape kFolders{{4, std::size_t{64} << 10}, {4, 4}};
// A single large folder: 16 chunks of 256 KiB. Its one reader stays well ahead of the
// matching, which waits for each chunk and is woken as it is handed on; each wake costs the
// reader a call, and a quarter of them made a folder of a million files read as fast as the
// bare read, where 64 KiB chunks read it 5% slower.
constexpr TShape kOneFolder{{16, std::size_t{256} << 10}, {}};
// A folder scanned alone whose directory file is larger than this is worth a second thread.
constexpr std::size_t kAloneMost = std::size_t{1} << 20;

// A folder read in few ranges (TSplitting::fewRangesFrom up to manyRangesFrom): a range for
// every 128 KiB of its directory file, at least two and at most one a processor and one a
// reader, each read at once by a reader of its own into chunks of 32 KiB, enough to hold its
// whole range, up to 1 MiB: the whole folder is read at once, in at most 16 MiB. A read
// brings what its chunk holds, and the last of a range runs past its end, so the chunks are
// small: with 1 MiB reads, each range's last read would bring most of the rest of the folder.
constexpr std::size_t kFewRangesBytes = std::size_t{128} << 10;
constexpr std::size_t kFewRangesChunk = std::size_t{32} << 10;
constexpr std::size_t kFewRangesChunksMost = 32;
TShape FewRangesShape(std::size_t bytes, std::size_t ranges) {
  const std::size_t chunks = (bytes / ranges + kFewRangesChunk - 1) / kFewRangesChunk + 2;
  return TShape{{std::min(chunks, kFewRangesChunksMost), kFewRangesChunk}, {}};
}

// A folder read in many ranges (from TSplitting::manyRangesFrom): 64 ranges, four for each
// reader, so that a reader done with one takes up another and its chunks keep serving. From a
// cold cache, 64 ranges made a million names' list in 0.55 s where 16 took 0.67 s, the ranges
// read after the first waiting on fewer readers (benchmark.md). From the start, one reader
// for every two processors, at least four: 32 chunks of 256 KiB among them (8 each for four
// readers, 4 each for eight), which keep ahead of the matching from the cache; 2 for each of
// the others, which read their ranges through from the disk (read_ahead.cpp).
constexpr std::size_t kManyRanges = 64;
TShape ManyRangesShape(std::size_t processors) {
  const std::size_t first = std::clamp<std::size_t>((processors + 1) / 2, 4, kMostReaders);
  return TShape{{std::max<std::size_t>(32 / first, 2), std::size_t{256} << 10}, {first, 2}};
}

}  // namespace

TScanPlan PlanScan(std::span<const std::string_view> folders, const TSplitting& splitting) {
  TScanPlan plan;
  plan.readers = ReadersWithin(kMostReaders);
  const auto shape = [&plan](const TShape& shape) {
    plan.sizes = shape.sizes;
    plan.widening = shape.widening;
  };
  shape(kOneFolder);
  if (folders.size() > 1) {
    shape(kFolders);
    for (const std::string_view folder : folders) {
      plan.parts.push_back(TFolderPart{folder});
    }
    return plan;
  }
  if (folders.empty()) {
    return plan;
  }
  TSysResult<TFd> open = OpenFolder(folders[0]);
  if (open.code != 0) {
    return plan;  // read by the caller, which learns why the folder cannot be opened
  }
  TFd& alone = plan.alone;
  alone = std::move(open.value);
  const std::size_t aloneBytes = plan.aloneBytes = FolderBytes(alone.Get());
  const std::size_t processors = splitting.processors ? splitting.processors : Processors();
  const bool many = aloneBytes > splitting.manyRangesFrom;
  // A few ranges pay only read at once, each by a reader of its own.
  const bool few =
      !many && aloneBytes > splitting.fewRangesFrom && processors > 1 && plan.readers > 1;
  if ((many || few) && RoomForRanges() && PositionsAreHashes(alone.Get())) {
    const std::size_t ranges = many ? kManyRanges
                                    : std::clamp(aloneBytes / kFewRangesBytes, std::size_t{2},
                                                 std::min(processors, plan.readers));
    shape(many ? ManyRangesShape(processors) : FewRangesShape(aloneBytes, ranges));
    for (std::size_t i = 0; i < ranges; ++i) {
      plan.parts.push_back(TFolderPart{folders[0], alone.Get(), HashRange(i, ranges)});
    }
    return plan;
  }
  if (aloneBytes > kAloneMost) {
    alone.Reset();  // its reader opens it by its name
    plan.parts.push_back(TFolderPart{folders[0]});
  }
  return plan;
}

}  // namespace tamrisk::platform::posix
