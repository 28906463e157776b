#pragma once

// POSIX (Linux): reading the folders of a scan's plan ahead of their turn, on a few threads,
// and reading one folder, from what was read ahead or by the calling thread itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "common/large_block.h"
#include "platform/posix/folders/folder.h"

namespace tamrisk::platform::posix {

// What each reader may hold: `chunks` batches of `chunkSize` bytes, read and not yet taken (those
// that join in later: TWidening). Both at least 1.
struct TReadAheadSizes {
  std::size_t chunks;
  std::size_t chunkSize;
};

// How many of a plan's readers read from the start: `first`, and every one once a reader's read
// has come from the disk rather than the cache. Folders that come from the cache come faster
// than they are taken, and more readers would only take turns on the same processors; a disk
// serves many requests at once. The readers that join in later hold `laterChunks` chunks each,
// at least 1. By default every reader reads from the start.
struct TWidening {
  std::size_t first = static_cast<std::size_t>(-1);  // at least 1
  std::size_t laterChunks = 1;
};

// Reads the parts of a plan ahead of their turn, each read whole by one reader into chunks of
// the reader's own; the caller takes them in the plan's order. A part is a folder, or a range of
// one: a folder's ranges come in order, the last reaching its end. What each entry is, the
// source learns in its read, while the folder is open. A part that no reader read is for its
// take's caller to read itself (ReadFolder).
class TReadAhead {
 public:
  // Starts min(`readers`, the plan's size) readers on `plan`, whose folders' names must outlive
  // this, the first of them reading at once and the others once `widening` says; none for an
  // empty plan or when their chunks cannot be had, and then every take's caller reads its folder
  // itself. Reading ahead stops (no part not yet begun is begun) when a reader cannot open a
  // folder for want of descriptors or memory, or memory runs out on a reader's thread, which
  // fails the part it was reading with ENOMEM.
  TReadAhead(TFolderSource& source, std::span<const TFolderPart> plan, TReadAheadSizes sizes,
             std::size_t readers, TWidening widening = {});
  // Stops the readers and drops everything read and not taken.
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // What a take gets of its folder, piece by piece. The code beside a piece is that of its
  // end: 0 at the folder's end, or the errno of the read that failed.
  struct TPiece {
    enum TKind {
      kEntries,         // `bytes` holds the next batch of entries
      kEnd,             // the reading of the folder has ended, after the batches delivered
      kReadItYourself,  // nothing of `part` was read ahead: the caller reads it itself
    };
    TKind kind = kEnd;
    std::span<const char> bytes = {};
    // Of kReadItYourself: the part to read; null past the plan's end, for the whole folder.
    const TFolderPart* part = nullptr;
  };

  class TTake;

  // Takes the next folder of the plan, in order: the first take is the plan's first folder's.
  // Past the plan's end, the take's first piece is kReadItYourself, of no part. One take at a
  // time: the one before has gone.
  TTake Take();

 private:
  // The states of a part; see read_ahead.cpp.
  enum class TState { kWaiting, kReading, kRead, kFailed, kGivenUp };
  // One part of the plan, and what has been read of it: the chunks numbered `first` to
  // `first + read` of its reader.
  struct TRecord {
    TFolderPart part;
    TState state = TState::kWaiting;
    std::size_t reader = 0;   // from its claim: the reader's number
    bool dropped = false;     // while reading: its take has ended; the reader ends it
    std::uint64_t first = 0;  // the number of its first chunk among its reader's
    std::size_t read = 0;     // its chunks read
    std::size_t handed = 0;   // of them, those handed to its take
    int error = 0;            // of a failed read
  };
  // One reader: its chunks, used in turn as a ring.
  struct TReader {
    char* chunks = nullptr;          // `sizes.size()` chunks of `chunkSize` bytes
    std::vector<std::size_t> sizes;  // the bytes read into each
    std::uint64_t used = 0;          // the chunks read into, ever: the next is used % their count
    std::uint64_t freed = 0;         // of them, those given back
    std::size_t prepared = 0;        // the chunks prepared for writing (PrepareMemory)
    std::size_t holding = kNone;     // the part it has claimed and not yet ended, or kNone
    // Announces that a chunk of its was given back, or that its part may have ended.
    std::condition_variable chunkFreedOrPartEnded;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The thread of reader number `reader`: claims parts until none is left or reading ahead has
  // stopped.
  void Run(std::size_t reader);
  // Reads the open folder of a part into chunks, its reader having read `blocks` from the disk
  // before it opened it (TFolderSource::BlocksRead); says how it ended.
  TState ReadRecord(std::unique_lock<std::mutex>& lock, std::size_t index, const TFd& fd,
                    std::uint64_t blocks);
  // Stops reading ahead at a part: nothing not yet begun is begun.
  void StopReadingAhead(std::size_t index);
  // Whether a part's reader is to give it up, reading ahead having stopped before it and its
  // take not having reached it.
  bool Abandoned(std::size_t index) const;
  // Whether a reader still holds a folder past the part where reading ahead stopped, or one
  // whose take has ended.
  bool ReaderHoldsAFolderItNoLongerNeeds() const;
  // Gives back the `count` oldest chunks of reader `reader` not given back yet.
  void GiveBack(std::size_t reader, std::size_t count);
  // Wakes every reader waiting for a chunk: what their parts' ends rest on has changed.
  void WakeReaders();
  // A take's next piece (TTake::Next).
  TSysResult<TPiece> NextPiece(std::size_t index, bool& holding);
  // The end of a take's hold on the parts from `index` to `last`: their chunks go back, and
  // their readers, if any, end them.
  void EndTake(std::size_t index, std::size_t last, bool holding);
  // Notes that a read has come from the disk: every reader reads, and the ranges' readers
  // waiting for room read theirs through.
  void ReadFromTheDisk();

  TFolderSource& source_;
  const TReadAheadSizes sizes_;

  std::mutex mutex_;
  // Each condition variable is named after what it announces.
  std::condition_variable pieceReadyOrRecordEnded_;
  std::condition_variable readersWidenedOrStopping_;

  std::vector<TRecord> records_;  // one per part of the plan, in its order
  std::vector<TReader> readers_;  // one per reader started
  TLargeBlock memory_;            // every reader's chunks
  std::size_t claimed_ = 0;       // the parts begun by a reader: all before this one
  std::size_t taken_ = 0;         // the parts whose folders' takes have begun
  std::size_t reached_ = 0;       // the parts a take has asked for a piece of
  std::size_t stoppedAt_;         // the part where reading ahead stopped; the plan's size if not
  bool stopping_ = false;         // the readers are to end
  bool fromTheDisk_ = false;      // a read has come from the disk (TFolderSource::BlocksRead)
  std::size_t reading_;           // the readers that may claim parts: those numbered below it
  std::vector<std::thread> threads_;
};

// A hold on the parts of one folder; their chunks go when the take does.
class TReadAhead::TTake {
 public:
  TTake(TTake&& other) noexcept;
  TTake& operator=(TTake&&) = delete;
  TTake(const TTake&) = delete;
  ~TTake();

  // The next piece of the folder, waiting for its reader when it has none ready yet. The bytes
  // of a kEntries piece stay valid until the next call. A call after kReadItYourself of a part
  // says that the caller has read that part to its end. After kEnd, each further call returns
  // it again.
  TSysResult<TPiece> Next();

 private:
  friend class TReadAhead;
  TTake(TReadAhead* owner, std::size_t index, std::size_t last)
      : owner_(owner), index_(index), last_(last) {}
  TReadAhead* owner_;      // null when there is no record: the caller reads the folder itself
  std::size_t index_;      // the part being handed on
  std::size_t last_;       // the folder's last part
  bool holding_ = false;   // the last kEntries piece's chunk is still to be given back
  bool partDone_ = false;  // the part of `index_` is done: the caller read it itself, or all
                           // of it was handed on; the next call goes on to the next part
};

// How the reading of one folder ended, beside the code of its end: 0 when the folder was read to
// its end, or the errno of the failure.
struct TFolderRead {
  // Whether the folder was opened: when it was not, the code is the open's and nothing was
  // delivered; when it was, that of the read that failed, after the batches delivered.
  bool opened = true;
  bool delivered = false;  // whether a batch came before the end
  // Whether the code is that of opening a range of the folder, open already: never a fault of
  // the folder's own, such as one that lists nothing.
  bool rangeOpen = false;
};

// Reads the folder `folder` of `take`: hands feed(batch) each batch of its entries in order,
// taken from what the readers read, or, where the take says so, read by the calling thread from
// `source` into `buffer`: past the plan, the whole folder from `open` where the caller has it
// open already and unread, else opened by its name. Whoever reads it, the batches are those of
// the same reads.
template <typename Feed>
TSysResult<TFolderRead> ReadFolder(TReadAhead::TTake& take, TFolderSource& source,
                                   std::string_view folder, std::span<char> buffer, Feed&& feed,
                                   int open = -1) {
  using TPiece = TReadAhead::TPiece;
  TFolderRead read;
  for (;;) {
    const auto [piece, err] = take.Next();
    if (piece.kind == TPiece::kEntries) {
      feed(piece.bytes);
      read.delivered = true;
      continue;
    }
    if (piece.kind == TPiece::kEnd) {
      return {read, err};
    }
    const TFolderPart part = piece.part != nullptr ? *piece.part : TFolderPart{folder};
    const bool judged = piece.part == nullptr && open >= 0;  // read from where it was judged
    TSysResult<TFd> own;
    if (!judged) {
      own = source.Open(part);
    }
    if (own.code != 0) {
      // A range is opened from the folder open already: its failure is not the folder's.
      return {TFolderRead{
                  .opened = part.at >= 0, .delivered = read.delivered, .rangeOpen = part.at >= 0},
              own.code};
    }
    TReadPlace place(part.range);
    for (;;) {
      const auto [got, readErr] = source.Read(judged ? open : own.value.Get(), place, buffer);
      if (readErr != 0) {
        return {read, readErr};
      }
      if (got == 0) {
        break;
      }
      feed(std::span<const char>(buffer.first(got)));
      read.delivered = true;
    }
    if (piece.part == nullptr) {
      return {read};
    }
  }
}

}  // namespace tamrisk::platform::posix
