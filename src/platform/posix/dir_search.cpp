// POSIX (Linux): the directory search. Masks are matched by the program itself, ignoring the
// case of A to Z as Windows does, and all the masks of a folder are served from one read of
// it.
//
// A plan of several folders, or of one large folder, is read ahead on a few threads (see
// read_ahead.h); a small folder scanned alone is read by the calling thread, which then starts
// no thread. Either way each folder delivers the same entries of the same reads, in the same
// order.

#include <dirent.h>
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
#include "platform/posix/dir_search.h"
#include "platform/posix/fd.h"
#include "platform/posix/folder.h"
#include "platform/posix/posix.h"
#include "platform/posix/read_ahead.h"

namespace tamrisk::platform {

namespace {

using posix::TReadAhead;

// The failure of the system that ended the reading of a folder as `read` says, `entriesCame`
// saying whether an entry other than "." and ".." came before: 0 when there is none. A folder
// that cannot be opened because of what it is lists nothing, the sink told why; so does one
// whose first read is refused, as a refused open would be ("." and ".." do not count: a folder
// whose listing is refused, such as /proc/1/map_files, may still give them). Any other failure
// fails the run: after a failed later read, the entries delivered are not the whole folder.
int FolderFailure(std::size_t folder, const posix::TFolderRead& read, bool entriesCame,
                  TEntrySink& sink) {
  if (read.error == 0) {
    return 0;
  }
  const bool unlisted = read.rangeOpen ? false
                        : read.opened  ? !entriesCame && posix::IsRefusedRead(read.error)
                                       : posix::IsPathFault(read.error);
  if (!unlisted) {
    return read.error;
  }
  sink.Unlisted(folder, posix::SystemWords(read.error));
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
          sink_.Entry(folder_, name, entry.type == DT_DIR, i);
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
// read ahead of their turn wait in memory (kRanged), which a process whose address space
// is limited keeps for the list instead. A limit of a gigabyte or more leaves room.
bool RoomForRanges() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         limit.rlim_cur >= (rlim_t{1} << 30);
}

class TPosixDirSearch final : public TDirSearch {
 public:
  explicit TPosixDirSearch(std::size_t rangedLeast) : rangedLeast_(rangedLeast) {}

  TScanEnd Scan(std::span<const std::string_view> folders, std::span<const std::string_view> masks,
                TEntrySink& sink) override {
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
    const std::vector<posix::TFolderPart> plan = Plan(folders, alone, aloneBytes);
    if (plan.empty() && aloneBytes > ready_) {
      ready_ = PrepareUpTo(buffer_.get(), kBufferSize, ready_, std::min(aloneBytes, kBufferSize));
    }
    const TShape& shape = folders.size() > 1 ? kFolders : plan.size() > 1 ? kRanged : kOneFolder;
    TReadAhead readAhead(disk_, plan, shape.sizes, ReadersWithin(kReaders), shape.widening);
    TMatcher matcher(masks, sink);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      matcher.StartFolder(i);
      TReadAhead::TTake take = readAhead.Take();
      const posix::TFolderRead read =
          posix::ReadFolder(take, disk_, folders[i], std::span<char>(buffer_.get(), kBufferSize),
                            matcher, alone ? alone.Get() : -1);
      if (const int err = FolderFailure(i, read, matcher.EntriesCame(), sink); err != 0) {
        return TScanEnd{i, posix::IoCodeFromErrno(err)};
      }
      sink.FolderDone(i);
    }
    return TScanEnd{};
  }

 private:
  // The readers of a plan of several folders, each reading a folder of its own, or of one
  // folder's ranges: a disk serves many requests at once, and from a cold cache sixteen readers
  // read a tree of small folders about as fast as any number can. A plan of one folder has one
  // reader, and a process that may have few descriptors fewer (ReadersWithin).
  static constexpr std::size_t kReaders = 16;
  // How a plan is read ahead: each reader's chunks, and how many readers read from the start.
  // Four keep ahead of the matching when the folders come from the cache, where sixteen would
  // only take turns on the processors (a quarter slower in all); all sixteen read once a read
  // has come from the disk.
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
  // The ranges of one folder: 8 chunks of 256 KiB for each of the first four readers, which keep
  // ahead of the matching from the cache, and 2 for each of the others, which read their ranges
  // through from the disk (read_ahead.cpp): 14 MiB in all.
  static constexpr TShape kRanged{{8, std::size_t{256} << 10}, {4, 2}};
  // A folder scanned alone whose directory file is larger than this is worth a second thread.
  static constexpr std::size_t kAloneMost = std::size_t{1} << 20;
  // The ranges of such a folder: four for each reader, so that a reader done with one takes up
  // another and its chunks keep serving. From a cold cache, 64 ranges made a million names'
  // list in 0.55 s where 16 took 0.67 s, the ranges read after the first waiting on fewer
  // readers (benchmark.md).
  static constexpr std::size_t kRanges = 64;
  // A folder read by the calling thread is read 64 KiB at a time, into the same memory each
  // time.
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  // The parts to read ahead of `folders`: each folder whole; a folder scanned alone only when
  // it is large, and then in ranges read at once where its positions allow. Such a folder is
  // judged open, and its directory file's size given in `aloneBytes`. A folder read in ranges
  // stays open in `alone`, and its ranges are opened from it, so that they read the folder
  // judged whatever its name leads to by then; so does a small one, which this thread reads
  // from there.
  std::vector<posix::TFolderPart> Plan(std::span<const std::string_view> folders, posix::TFd& alone,
                                       std::size_t& aloneBytes) const {
    std::vector<posix::TFolderPart> plan;
    if (folders.size() > 1) {
      for (const std::string_view folder : folders) {
        plan.push_back(posix::TFolderPart{folder});
      }
      return plan;
    }
    if (folders.empty() || posix::OpenFolder(folders[0], alone) != 0) {
      return plan;  // read by the caller, which learns why the folder cannot be opened
    }
    aloneBytes = posix::FolderBytes(alone.Get());
    if (aloneBytes > rangedLeast_ && RoomForRanges() && posix::PositionsAreHashes(alone.Get())) {
      for (std::size_t i = 0; i < kRanges; ++i) {
        plan.push_back(posix::TFolderPart{folders[0], alone.Get(), posix::HashRange(i, kRanges)});
      }
      return plan;
    }
    if (aloneBytes > kAloneMost) {
      alone.Reset();  // its reader opens it by its name
      plan.push_back(posix::TFolderPart{folders[0]});
    }
    return plan;
  }

  const std::size_t rangedLeast_;  // see NewDiskSearch
  posix::TDiskFolders disk_;
  TLargeBlock buffer_;
  std::size_t ready_ = 0;  // the bytes of the buffer prepared for writing (PrepareUpTo)
};

}  // namespace

TDirSearch& DiskSearch() {
  // Folders read in ranges against one reader, from the cache and from a cold one (medians of
  // 21 and of 5 runs): 100,000 names (a directory file of 5 MiB) 63 against 54 ms from the
  // cache; 250,000 (12 MiB) 96 against 98 ms, and 199 against 319 ms cold; 400,000 (21 MiB)
  // 130 against 120 ms, and 323 against 445 ms cold; a million (48 MiB) 344 against 365 ms.
  // From about 16 MiB, what the ranges cost from the cache, where they cost anything, is small
  // beside what they save from the disk.
  static TPosixDirSearch search(std::size_t{16} << 20);
  return search;
}

namespace posix {

std::unique_ptr<TDirSearch> NewDiskSearch(std::size_t rangedLeast) {
  return std::make_unique<TPosixDirSearch>(rangedLeast);
}

}  // namespace posix

}  // namespace tamrisk::platform
