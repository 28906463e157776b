#pragma once

// POSIX (Linux): reading the folders of a scan's plan ahead of their turn, on a few threads,
// and reading one folder, from what was read ahead or by the calling thread itself.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/chunk_pool.h"
#include "platform/posix/folder.h"

namespace tamrisk::platform::posix {

// How many of a plan's readers read from the start: `first`, and every one once the takes have
// waited `waited` in all for what the readers read. Folders that come from the cache come
// faster than they are taken, and more readers would only take turns on the same processors;
// folders that come from the disk keep the takes waiting, and a disk serves many requests at
// once. By default every reader reads from the start.
struct TWidening {
  std::size_t first = static_cast<std::size_t>(-1);  // at least 1
  std::chrono::steady_clock::duration waited{};
};

// Reads the folders of a plan ahead of their turn on a few threads of its own. A plan is a list
// of parts: each folder is one part, or several ranges of it in order, the last reaching the
// folder's end. Every part has a record with a state of its own; each reader claims the next
// part not yet begun, opens it (a reader holds one part open at a time) and reads it into
// chunks; the caller takes the folders in the plan's order, and each take hands on its parts'
// chunks in turn. What each entry is, the source learns in its read, while the folder is open.
// A part that no reader could open is for its take's caller to read itself (ReadFolder).
class TReadAhead {
 public:
  // Starts min(`readers`, the plan's size) readers on `plan`, whose folders' names must outlive
  // this and whose folders' last parts reach their ends, the first of them reading at once and the
  // others once `widening` says; none for an empty plan, and then every take's caller reads its
  // folder itself. Reading ahead stops (no folder not yet begun is begun) when a reader cannot open
  // a folder for want of descriptors or memory, or not one reader can be started, or memory runs
  // out on a reader's thread, which fails the folder it was reading with ENOMEM.
  TReadAhead(TFolderSource& source, std::span<const TFolderPart> plan, TReadAheadSizes sizes,
             std::size_t readers, TWidening widening = {});
  // Stops the readers and drops everything read and not taken.
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // What a take gets of its folder, piece by piece.
  struct TPiece {
    enum TKind {
      kEntries,         // `bytes` holds the next batch of entries
      kEnd,             // the reading of the folder has ended, after the batches delivered
      kReadItYourself,  // nothing of `part` was read ahead: the caller reads it itself
    };
    TKind kind;
    std::span<const char> bytes;
    int error = 0;  // of the end: 0 at the folder's end, or the errno of the read that failed
    // Of kReadItYourself: the part to read; null past the plan's end, for the whole folder.
    const TFolderPart* part = nullptr;
  };

  class TTake;

  // Takes the records of the next folder of the plan, in order: the first take is the plan's
  // first folder's. Past the plan's end, the take's first piece is kReadItYourself, of no part.
  // One take at a time: the one before has gone.
  TTake Take();

 private:
  // The states of a record; see read_ahead.cpp.
  enum class TState { kWaiting, kReading, kRead, kFailed, kGivenUp };
  // A batch of entries read into a chunk.
  struct TChunk {
    char* bytes;
    std::size_t size;
  };
  // One part of the plan, and what has been read of it.
  struct TRecord {
    TFolderPart part;
    TState state = TState::kWaiting;
    std::size_t reader = 0;      // while reading: the reader's number
    bool dropped = false;        // while reading: its take has ended; the reader ends it
    std::vector<TChunk> chunks;  // read; those from `handed` on not yet handed to the take
    std::size_t handed = 0;      // the chunks handed to the take
    int error = 0;               // of a failed read
  };

  // The thread of reader number `reader`: claims records until none is left or reading ahead
  // has stopped.
  void Run(std::size_t reader);
  // Reads the open folder of a record into chunks; says how it ended.
  TState ReadRecord(std::unique_lock<std::mutex>& lock, std::size_t index, const TFd& fd);
  // Announces the end of a record whose folder its reader has closed.
  void Finish(std::size_t index, TState state);
  // Stops reading ahead at a record: nothing not yet begun is begun.
  void StopReadingAhead(std::size_t index);
  // Whether a record's reader is to give it up, reading ahead having stopped before it and its
  // take not having reached it.
  bool Abandoned(std::size_t index) const;
  // Whether a reader still holds a folder past the record where reading ahead stopped, or one
  // whose take has ended.
  bool ReaderHoldsAFolderItNoLongerNeeds() const;
  // Gives back a record's chunks not yet handed on.
  void FreeChunks(TRecord& record);
  // A take's next piece (TTake::Next).
  TPiece NextPiece(std::size_t index, char*& current);
  // The end of a take's hold on the records from `index` to `last`: their chunks go back, and
  // their readers, if any, end them.
  void EndTake(std::size_t index, std::size_t last, char* current);
  // Counts a take's wait for the readers; widens the readers when the waits reach the mark.
  void WaitedForReaders(std::chrono::steady_clock::duration waited);

  TFolderSource& source_;

  std::mutex mutex_;
  // Each condition variable is named after what it announces.
  std::condition_variable pieceReadyOrRecordEnded_;
  std::condition_variable chunkFreedOrTurnMoved_;
  std::condition_variable readersWidenedOrStopping_;

  std::vector<TRecord> records_;  // one per folder of the plan, in its order
  TChunkPool chunks_;
  std::size_t claimed_ = 0;   // the records begun by a reader: all before this one
  std::size_t earliest_ = 0;  // the first record still waiting or being read
  std::size_t taken_ = 0;     // the records whose folders' takes have begun
  std::size_t reached_ = 0;   // the records a take has asked for a piece of
  std::size_t stoppedAt_;     // the record where reading ahead stopped; the plan's size if not
  bool stopping_ = false;     // the readers are to end
  bool fromTheDisk_ = false;  // a range's read has come from the disk (TFolderSource::BlocksRead)
  std::size_t reading_;       // the readers that may claim records: those numbered below it
  std::size_t started_ = 0;   // the readers asked for, set before the first starts
  const std::chrono::steady_clock::duration widenAfter_;    // see TWidening::waited
  std::chrono::steady_clock::duration waitedForReaders_{};  // by the takes, so far
  std::vector<std::thread> readers_;
};

// A hold on the records of one folder's parts; their chunks go when the take does.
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
  TPiece Next();

 private:
  friend class TReadAhead;
  TTake(TReadAhead* owner, std::size_t index, std::size_t last)
      : owner_(owner), index_(index), last_(last) {}
  TReadAhead* owner_;        // null when there is no record: the caller reads the folder itself
  std::size_t index_;        // the record of the part being handed on
  std::size_t last_;         // the record of the folder's last part
  char* current_ = nullptr;  // the chunk of the last kEntries piece
  bool partDone_ = false;    // the part of `index_` is done: the caller read it itself, or all
                             // of it was handed on; the next call goes on to the next part
};

// How the reading of one folder ended.
struct TFolderRead {
  // Whether the folder was opened: when it was not, `error` is the open's and nothing was
  // delivered; when it was, `error` is that of the read that failed, after the batches
  // delivered.
  bool opened = true;
  bool delivered = false;  // whether a batch came before the end
  int error = 0;           // 0 when the folder was read to its end, or the errno of the failure
  // Whether `error` is that of opening a range of the folder, open already: never a fault of
  // the folder's own, such as one that lists nothing.
  bool rangeOpen = false;
};

// Reads the folder `folder` of `take`: hands feed(batch) each batch of its entries in order,
// taken from what the readers read, or, where the take says so, read by the calling thread from
// `source` into `buffer`: past the plan, the whole folder from `open` where the caller has it
// open already and unread, else opened by its name. Whoever reads it, the batches are those of
// the same reads.
template <typename Feed>
TFolderRead ReadFolder(TReadAhead::TTake& take, TFolderSource& source, std::string_view folder,
                       std::span<char> buffer, Feed&& feed, int open = -1) {
  using TPiece = TReadAhead::TPiece;
  TFolderRead read;
  for (;;) {
    const TPiece piece = take.Next();
    if (piece.kind == TPiece::kEntries) {
      feed(piece.bytes);
      read.delivered = true;
      continue;
    }
    if (piece.kind == TPiece::kEnd) {
      read.error = piece.error;
      return read;
    }
    const TFolderPart part = piece.part != nullptr ? *piece.part : TFolderPart{folder};
    TFd own;
    const bool judged = piece.part == nullptr && open >= 0;  // read from where it was judged
    if (const int err = judged ? 0 : source.Open(part, own); err != 0) {
      // A range is opened from the folder open already: its failure is not the folder's.
      return TFolderRead{.opened = part.at >= 0,
                         .delivered = read.delivered,
                         .error = err,
                         .rangeOpen = part.at >= 0};
    }
    TReadPlace place(part.range);
    for (;;) {
      std::size_t got = 0;
      read.error = source.Read(judged ? open : own.Get(), place, buffer, got);
      if (read.error != 0) {
        return read;
      }
      if (got == 0) {
        break;
      }
      feed(std::span<const char>(buffer.first(got)));
      read.delivered = true;
    }
    if (piece.part == nullptr) {
      return read;
    }
  }
}

}  // namespace tamrisk::platform::posix
