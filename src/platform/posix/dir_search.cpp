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

// The disk, as the reader sees it.
class TDiskFolders final : public posix::TFolderSource {
 public:
  int Open(std::string_view folder, TFd& fd) override { return posix::OpenFolder(folder, fd); }
  long Read(int fd, char* buffer, std::size_t size) override {
    return posix::ReadBatch(fd, buffer, size);
  }
};

// The program's code for a search whose folder would not open with `err`: kOk, with the sink
// told why, for a folder that cannot be listed because of what it is; a failure otherwise.
TIoCode OpenFailure(int err, TEntrySink& sink) {
  if (posix::ListsNothing(err)) {
    sink.Unlisted(posix::SystemWords(err));
    return kOk;
  }
  return posix::IoCodeFromErrno(err);
}

// The entries of one search: matched against every mask and handed on with each mask's index.
class TMatcher {
 public:
  TMatcher(std::string_view folder, std::span<const std::string_view> masks, TEntrySink& sink)
      : folder_(folder), masks_(masks.begin(), masks.end()), sink_(sink) {}

  TEntrySink& Sink() { return sink_; }

  // Uses `fd`, the open folder, to tell what entries of unknown kind are.
  void UseFolder(int fd) { dirFd_ = fd; }

  void operator()(const char* rawName, unsigned char type) {
    const std::string_view name(rawName);
    int directory = -1;  // found out only for entries that some mask wants
    for (std::size_t i = 0; i < masks_.size(); ++i) {
      if (masks_[i].Matches(name)) {
        if (directory < 0) {
          directory = IsDirectory(rawName, type) ? 1 : 0;
        }
        sink_.Entry(name, directory == 1, i);
      }
    }
  }

 private:
  bool IsDirectory(const char* name, unsigned char type) {
    if (dirFd_ < 0 && !reopened_ && (type == DT_LNK || type == DT_UNKNOWN)) {
      // Read ahead, the folder was closed: open it again, once, to look at such entries. If it
      // will not open, they count as files.
      posix::OpenFolder(folder_, ownFd_);
      dirFd_ = ownFd_.Get();
      reopened_ = true;
    }
    return posix::IsDirectory(dirFd_, name, type);
  }

  std::string_view folder_;
  const std::vector<TMask> masks_;
  TEntrySink& sink_;
  int dirFd_ = -1;
  TFd ownFd_;
  bool reopened_ = false;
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
    TMatcher matcher(folder, masks, sink);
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
          return posix::IoCodeFromErrno(piece.error);  // a read failed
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
      return OpenFailure(err, matcher.Sink());
    }
    matcher.UseFolder(fd.Get());
    if (!buffer_) {
      buffer_ = NewLargeBlock(kBufferSize);
    }
    for (;;) {
      const long got = posix::ReadBatch(fd.Get(), buffer_.get(), kBufferSize);
      if (got <= 0) {
        return posix::IoCodeFromErrno(static_cast<int>(-got));  // 0 at the end
      }
      posix::ForEachEntry(std::span<const char>(buffer_.get(), static_cast<std::size_t>(got)),
                          matcher);
    }
  }

  TDiskFolders disk_;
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
