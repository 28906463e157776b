// POSIX (Linux): the directory search. Masks are matched by the program itself, ignoring the
// case of A to Z as Windows does, and all the masks of a folder are served from one read of
// it.
//
// A plan of several folders, or of one large folder, is read ahead on a few threads (see
// read_ahead.h); a small folder scanned alone is read by the calling thread, which then starts
// no thread. Either way each folder delivers the same entries of the same reads, in the same
// order.

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/errors.h"
#include "common/large_block.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/folders/dir_search.h"
#include "platform/posix/folders/folder.h"
#include "platform/posix/folders/read_ahead.h"

namespace tamrisk::platform {

namespace {

using posix::TReadAhead;

// The failure of the system that ended the reading of a folder as `read` says, `entriesCame`
// saying whether an entry other than "." and ".." came before: 0 when there is none. A folder
// that cannot be opened because of what it is lists nothing, the sink told why; so does one
// whose first read is refused, as a refused open would be ("." and ".." do not count: a folder
// whose listing is refused, such as /proc/1/map_files, may still give them). Any other failure
// fails the run: after a failed later read, the entries delivered are not the whole folder.
int FolderFailure(std::size_t folder, const posix::TSysResult<posix::TFolderRead>& read,
                  bool entriesCame, TEntrySink& sink) {
  const int err = read.code;
  if (err == 0) {
    return 0;
  }
  const bool unlisted = read.value.rangeOpen ? false
                        : read.value.opened  ? !entriesCame && posix::IsRefusedRead(err)
                                             : posix::IsPathFault(err);
  if (!unlisted) {
    return err;
  }
  sink.Unlisted(folder, posix::SystemWords(err));
  return 0;
}

// The entries of one folder of a plan: matched against every mask and handed on with the
// folder's and each mask's index. What an entry is comes with it, learnt by whoever read its
// folder while it was open, and so does why an entry's kind could not be learnt: the sink
// hears of it here, on the scan's own thread, in its place among the entries.
class TMatcher {
 public:
  TMatcher(std::span<const std::string_view> masks, TEntrySink& sink)
      : masks_(masks.begin(), masks.end()), sink_(sink) {}

  // The folder whose entries come next.
  void StartFolder(std::size_t folder) {
    folder_ = folder;
    entriesCame_ = false;
  }

  // Whether an entry other than "." and ".." of the folder has come.
  bool EntriesCame() const { return entriesCame_; }

  void operator()(std::span<const char> batch) {
    posix::ForEachBatchEntry(batch, [this](const posix::TBatchEntry& entry) {
      const std::string_view name(entry.name);
      entriesCame_ = entriesCame_ || (name != "." && name != "..");
      int unseen = posix::UnseenError(entry);
      for (std::size_t i = 0; i < masks_.size(); ++i) {
        if (masks_[i].Matches(name)) {
          if (unseen != 0) {
            sink_.Unseen(folder_, name, posix::SystemWords(std::exchange(unseen, 0)));
          }
          sink_.Entry(folder_, name, entry.type == posix::kFolder, i);
        }
      }
    });
  }

 private:
  const std::vector<TMask> masks_;
  TEntrySink& sink_;
  std::size_t folder_ = 0;
  bool entriesCame_ = false;
};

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

// Whether the process may take the memory that reading a folder in ranges holds: the ranges
// read ahead of their turn wait in memory, beside their readers' stacks, which a process whose
// address space is limited keeps for the list instead. A limit of a gigabyte or more leaves
// room.
bool RoomForRanges() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         limit.rlim_cur >= (rlim_t{1} << 30);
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

class TPosixDirSearch final : public TDirSearch {
 public:
  explicit TPosixDirSearch(posix::TSplitting splitting) : splitting_(splitting) {}

  TResult<std::size_t> Scan(std::span<const std::string_view> folders,
                            std::span<const std::string_view> masks, TEntrySink& sink) override {
    if (!buffer_) {
      try {
        buffer_ = NewLargeBlock(kBufferSize);
      } catch (const std::bad_alloc&) {
        RaiseIoFailure(kOutOfMemory);  // the report names the scan, not its caller
      }
    }
    // The plan's own readers: they stop, and drop whatever they read and was not taken, when
    // the scan ends, however it ends. A small folder scanned alone is read by this thread,
    // into as much of the buffer, prepared at once, as its entries will take.
    posix::TFd alone;
    std::size_t aloneBytes = 0;
    const TPlan plan = Plan(folders, alone, aloneBytes);
    if (plan.parts.empty() && aloneBytes > ready_) {
      ready_ = PrepareUpTo(buffer_.get(), kBufferSize, ready_, std::min(aloneBytes, kBufferSize));
    }
    TReadAhead readAhead(disk_, plan.parts, plan.shape.sizes, ReadersWithin(kReaders),
                         plan.shape.widening);
    TMatcher matcher(masks, sink);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      matcher.StartFolder(i);
      TReadAhead::TTake take = readAhead.Take();
      const posix::TSysResult<posix::TFolderRead> read =
          posix::ReadFolder(take, disk_, folders[i], std::span<char>(buffer_.get(), kBufferSize),
                            matcher, alone ? alone.Get() : -1);
      if (const int err = FolderFailure(i, read, matcher.EntriesCame(), sink); err != 0) {
        return {i, posix::IoCodeFromErrno(err)};
      }
      sink.FolderDone(i);
    }
    return {folders.size()};
  }

 private:
  // The readers of a plan of several folders, each reading a folder of its own, or of one
  // folder's ranges: a disk serves many requests at once, and from a cold cache sixteen readers
  // read a tree of small folders about as fast as any number can. A plan of one folder has one
  // reader, and a process that may have few descriptors fewer (ReadersWithin).
  static constexpr std::size_t kReaders = 16;
  // How a plan is read ahead: each reader's chunks, and how many readers read from the start.
  // From the cache a few keep ahead of the matching, where sixteen would only take turns on the
  // processors (on two, a quarter slower in all); all sixteen read once a read has come from the
  // disk.
  struct TShape {
    posix::TReadAheadSizes sizes;
    posix::TWidening widening;
  };
  // Several folders: 4 chunks of 64 KiB a reader, 4 MiB in all. A folder of a thousand files
  // fits in one, so that the readers can run many folders ahead of one the disk is slow to give.
  static constexpr TShape kFolders{{4, std::size_t{64} << 10}, {4, 4}};
  // A single large folder: 16 chunks of 256 KiB. Its one reader stays well ahead of the
  // matching, which waits for each chunk and is woken as it is handed on; each wake costs the
  // reader a call, and a quarter of them made a folder of a million files read as fast as the
  // bare read, where 64 KiB chunks read it 5% slower.
  static constexpr TShape kOneFolder{{16, std::size_t{256} << 10}, {}};
  // A folder scanned alone whose directory file is larger than this is worth a second thread.
  static constexpr std::size_t kAloneMost = std::size_t{1} << 20;

  // A folder read in few ranges (TSplitting::fewRangesFrom up to manyRangesFrom): a range for
  // every 128 KiB of its directory file, at least two and at most one a processor and one a
  // reader, each read at once by a reader of its own into chunks of 32 KiB, enough to hold its
  // whole range, up to 1 MiB: the whole folder is read at once, in at most 16 MiB. A read
  // brings what its chunk holds, and the last of a range runs past its end, so the chunks are
  // small: with 1 MiB reads, each range's last read would bring most of the rest of the folder.
  static constexpr std::size_t kFewRangesBytes = std::size_t{128} << 10;
  static constexpr std::size_t kFewRangesChunk = std::size_t{32} << 10;
  static constexpr std::size_t kFewRangesChunksMost = 32;
  static TShape FewRangesShape(std::size_t bytes, std::size_t ranges) {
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
  static constexpr std::size_t kManyRanges = 64;
  static TShape ManyRangesShape(std::size_t processors) {
    const std::size_t first = std::clamp<std::size_t>((processors + 1) / 2, 4, kReaders);
    return TShape{{std::max<std::size_t>(32 / first, 2), std::size_t{256} << 10}, {first, 2}};
  }

  // A folder read by the calling thread is read 64 KiB at a time, into the same memory each
  // time.
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  // What to read ahead of a scan's folders, and how.
  struct TPlan {
    std::vector<posix::TFolderPart> parts;
    TShape shape = kOneFolder;
  };

  // The plan of `folders`: each folder whole; a folder scanned alone only when it is large, and
  // then in ranges read at once where its positions allow and the processors are several, or
  // the folder so large that a cold disk serves its ranges at once. Such a folder is judged
  // open, and its directory file's size given in `aloneBytes`. A folder read in ranges stays
  // open in `alone`, and its ranges are opened from it, so that they read the folder judged
  // whatever its name leads to by then; so does a small one, which this thread reads from there.
  TPlan Plan(std::span<const std::string_view> folders, posix::TFd& alone,
             std::size_t& aloneBytes) const {
    TPlan plan;
    if (folders.size() > 1) {
      plan.shape = kFolders;
      for (const std::string_view folder : folders) {
        plan.parts.push_back(posix::TFolderPart{folder});
      }
      return plan;
    }
    if (folders.empty()) {
      return plan;
    }
    posix::TSysResult<posix::TFd> open = posix::OpenFolder(folders[0]);
    if (open.code != 0) {
      return plan;  // read by the caller, which learns why the folder cannot be opened
    }
    alone = std::move(open.value);
    aloneBytes = posix::FolderBytes(alone.Get());
    const std::size_t processors = splitting_.processors ? splitting_.processors : Processors();
    const bool many = aloneBytes > splitting_.manyRangesFrom;
    const bool few = !many && aloneBytes > splitting_.fewRangesFrom && processors > 1;
    if ((many || few) && RoomForRanges() && posix::PositionsAreHashes(alone.Get())) {
      const std::size_t ranges = many ? kManyRanges
                                      : std::clamp(aloneBytes / kFewRangesBytes, std::size_t{2},
                                                   std::min(processors, kReaders));
      plan.shape = many ? ManyRangesShape(processors) : FewRangesShape(aloneBytes, ranges);
      for (std::size_t i = 0; i < ranges; ++i) {
        plan.parts.push_back(
            posix::TFolderPart{folders[0], alone.Get(), posix::HashRange(i, ranges)});
      }
      return plan;
    }
    if (aloneBytes > kAloneMost) {
      alone.Reset();  // its reader opens it by its name
      plan.parts.push_back(posix::TFolderPart{folders[0]});
    }
    return plan;
  }

  const posix::TSplitting splitting_;
  posix::TDiskFolders disk_;
  TLargeBlock buffer_;
  std::size_t ready_ = 0;  // the bytes of the buffer prepared for writing (PrepareUpTo)
};

}  // namespace

TDirSearch& DiskSearch() {
  static TPosixDirSearch search(posix::TSplitting{});
  return search;
}

namespace posix {

std::unique_ptr<TDirSearch> NewDiskSearch(TSplitting splitting) {
  return std::make_unique<TPosixDirSearch>(splitting);
}

}  // namespace posix

}  // namespace tamrisk::platform
