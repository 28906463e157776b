// POSIX (Linux): the directory search. Masks are matched by the program itself, ignoring the
// case of A to Z as Windows does, and all the masks of a search are served from one read of
// the folder.
//
// Announced folders are read ahead on a second thread (see read_ahead.h); a search takes what
// was read of its folder, or reads the folder itself when nothing was. Either way it delivers
// the same entries of the same reads, in the same order.

#include <dirent.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/large_block.h"
#include "platform/platform.h"
#include "platform/posix/folder.h"
#include "platform/posix/posix.h"
#include "platform/posix/read_ahead.h"

namespace tamrisk::platform {

namespace {

using posix::TFd;
using posix::TReadAhead;

// The program's code for a search that could not list its folder for `err`: kOk, with the
// sink told why, where `unlisted` says the folder cannot be listed because of what it is; the
// failure of the system otherwise.
TIoCode Failure(int err, bool unlisted, TEntrySink& sink) {
  if (unlisted) {
    sink.Unlisted(posix::SystemWords(err));
    return kOk;
  }
  return posix::IoCodeFromErrno(err);
}

// The program's code for a search whose read of its folder failed with `err`, `delivered`
// saying whether an earlier read gave entries ("." and ".." do not count: a folder whose
// listing is refused may still give them). A first read that is refused refuses the
// folder, as a refused open does; any other failed read fails the run, as the entries
// delivered are not the whole folder.
TIoCode ReadFailure(int err, bool delivered, TEntrySink& sink) {
  return Failure(err, !delivered && posix::IsRefusedRead(err), sink);
}

// The entries of one search: matched against every mask and handed on with each mask's index.
// What an entry is comes with it, learnt by whoever read its folder while it was open.
class TMatcher {
 public:
  TMatcher(std::span<const std::string_view> masks, TEntrySink& sink)
      : masks_(masks.begin(), masks.end()), sink_(sink) {}

  TEntrySink& Sink() { return sink_; }

  // Whether an entry other than "." and ".." has come.
  bool Delivered() const { return delivered_; }

  void operator()(const char* rawName, unsigned char type) {
    const std::string_view name(rawName);
    delivered_ = delivered_ || (name != "." && name != "..");
    for (std::size_t i = 0; i < masks_.size(); ++i) {
      if (masks_[i].Matches(name)) {
        sink_.Entry(name, type == DT_DIR, i);
      }
    }
  }

 private:
  const std::vector<TMask> masks_;
  TEntrySink& sink_;
  bool delivered_ = false;
};

class TPosixDirSearch final : public TDirSearch {
 public:
  TPosixDirSearch() : readAhead_(disk_, kReadAheadSizes) {}

  // A second thread is worth its start only for much to read: the first folder announced after
  // a search is held back while it is small, and read by its search itself unless another
  // folder is announced after it. Held or not, a folder's search delivers the same.
  void Expect(std::string_view folder) override {
    if (held_) {
      readAhead_.Add(*held_);
      held_.reset();
    } else if (announcedSinceSearch_ == 0 && !posix::FolderLargerThan(folder, kBufferSize)) {
      held_ = std::string(folder);
      ++announcedSinceSearch_;
      return;
    }
    readAhead_.Add(folder);
    ++announcedSinceSearch_;
  }

  TIoCode Search(std::string_view folder, std::span<const std::string_view> masks,
                 TEntrySink& sink) override {
    announcedSinceSearch_ = 0;
    if (held_ == folder) {
      held_.reset();
    }
    TMatcher matcher(masks, sink);
    TReadAhead::TTake take = readAhead_.Take(folder);
    for (;;) {
      const TReadAhead::TPiece piece = take.Next();
      switch (piece.kind) {
        case TReadAhead::TPiece::kEntries:
          posix::ForEachEntry(piece.bytes, matcher);
          break;
        case TReadAhead::TPiece::kEnd:
          return kOk;
        case TReadAhead::TPiece::kFailed:
          return ReadFailure(piece.error, matcher.Delivered(), sink);
        case TReadAhead::TPiece::kReadItYourself:
          return ReadItself(folder, matcher);
      }
    }
  }

 private:
  // Sixteen chunks of 256 KiB: enough to keep the reader well ahead in a large folder.
  static constexpr posix::TReadAheadSizes kReadAheadSizes{16, std::size_t{256} << 10};
  // A search that reads its folder itself reads 1 MiB at a time, so that a large folder is
  // read in few calls.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  TIoCode ReadItself(std::string_view folder, TMatcher& matcher) {
    TFd fd;
    if (const int err = posix::OpenFolder(folder, fd); err != 0) {
      return Failure(err, posix::IsPathFault(err), matcher.Sink());
    }
    if (!buffer_) {
      buffer_ = NewLargeBlock(kBufferSize);
    }
    for (;;) {
      const long got = posix::ReadBatch(fd.Get(), buffer_.get(), kBufferSize);
      if (got == 0) {
        return kOk;
      }
      if (got < 0) {
        return ReadFailure(static_cast<int>(-got), matcher.Delivered(), matcher.Sink());
      }
      posix::ForEachEntry(std::span<const char>(buffer_.get(), static_cast<std::size_t>(got)),
                          matcher);
    }
  }

  posix::TDiskFolders disk_;
  TReadAhead readAhead_;
  std::optional<std::string> held_;  // the folder announced alone, not handed to the reader
  std::size_t announcedSinceSearch_ = 0;
  TLargeBlock buffer_;
};

}  // namespace

TDirSearch& DiskSearch() {
  static TPosixDirSearch search;
  return search;
}

}  // namespace tamrisk::platform
