// POSIX (Linux): the directory search. Masks are matched by the program itself, ignoring the
// case of A to Z as Windows does, and all the masks of a folder are served from one read of
// it.
//
// A plan of several folders, or of one large folder, is read ahead on a few threads (see
// read_ahead.h); a small folder scanned alone is read by the calling thread, which then starts
// no thread. Either way each folder delivers the same entries of the same reads, in the same
// order.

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
#include "platform/posix/folders/scan_plan.h"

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
          sink_.Entry(folder_, name, entry.type == posix::kBatchFolder, i);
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
    const posix::TScanPlan plan = posix::PlanScan(folders, splitting_);
    if (plan.parts.empty() && plan.aloneBytes > ready_) {
      ready_ =
          PrepareUpTo(buffer_.get(), kBufferSize, ready_, std::min(plan.aloneBytes, kBufferSize));
    }
    TReadAhead readAhead(disk_, plan.parts, plan.sizes, plan.readers, plan.widening);
    TMatcher matcher(masks, sink);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      matcher.StartFolder(i);
      TReadAhead::TTake take = readAhead.Take();
      const posix::TSysResult<posix::TFolderRead> read =
          posix::ReadFolder(take, disk_, folders[i], std::span<char>(buffer_.get(), kBufferSize),
                            matcher, plan.alone ? plan.alone.Get() : -1);
      if (const int err = FolderFailure(i, read, matcher.EntriesCame(), sink); err != 0) {
        return {i, posix::IoCodeFromErrno(err)};
      }
      sink.FolderDone(i);
    }
    return {folders.size()};
  }

 private:
  // A folder read by the calling thread is read 64 KiB at a time, into the same memory each
  // time.
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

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
