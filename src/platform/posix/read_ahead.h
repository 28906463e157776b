#pragma once

// POSIX (Linux): reading the folders of a scan's plan ahead of their turn, on a second thread,
// and reading one folder, from what was read ahead or by the calling thread itself.

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/large_block.h"

#include "platform/posix/folder.h"

namespace tamrisk::platform::posix {

// How much the reader may hold: `chunks` batches of `chunkSize` bytes each, read and not yet
// taken. Both at least 1.
struct TReadAheadSizes {
  std::size_t chunks;
  std::size_t chunkSize;
};

// Reads folders ahead of their turn on a thread of its own. Every folder added gets a record
// with a state of its own; the reader goes through the records in the order added, opens one
// folder at a time and reads it into chunks; the caller takes the records in the same order,
// and each take hands on its folder's chunks in turn. What each entry is, the source learns in
// its read, while the folder is open. A folder that the reader cannot open is for its take's
// caller to read itself (ReadFolder).
class TReadAhead {
 public:
  TReadAhead(TFolderSource& source, TReadAheadSizes sizes);
  // Stops the reader and drops everything read and not taken.
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Adds `folder` for reading, after the folders added before; the first call starts the
  // reader. Once reading ahead has stopped (the reader could not open a folder for want of
  // descriptors or memory, or could not be started, or memory ran out on its thread, which
  // fails the folder it was reading with ENOMEM) this does nothing.
  void Add(std::string_view folder);

  // What a take gets of its folder, piece by piece.
  struct TPiece {
    enum TKind {
      kEntries,         // `bytes` holds the next batch of entries
      kEnd,             // the folder has been read to its end
      kFailed,          // a read of the folder failed with `error`, after the batches delivered
      kReadItYourself,  // nothing was read ahead: the caller reads the folder itself
    };
    TKind kind;
    std::span<const char> bytes;
    int error = 0;
  };

  class TTake;

  // Takes the record of the next folder, in the order added: the caller takes its folders in
  // the order it added them, each after its Add. Without a record (nothing added, or nothing
  // since reading ahead stopped), the take's first piece is kReadItYourself. One take at a
  // time: the one before has gone.
  TTake Take();

 private:
  // The states of a record; see read_ahead.cpp.
  enum class TState { kWaiting, kReading, kRead, kFailed, kGivenUp };
  struct TRecord;
  using TRecordIt = std::list<TRecord>::iterator;
  struct TChunk {
    char* bytes;
    std::size_t size;
  };

  void Run();
  void ReadRecord(std::unique_lock<std::mutex>& lock, TRecordIt record, const TFd& fd);
  char* FreeChunk();
  void Drop(TRecordIt record);
  void StopReadingAhead();
  TPiece NextPiece(TRecordIt record, char*& current);
  void EndTake(TRecordIt record, char* current);

  TFolderSource& source_;
  const TReadAheadSizes sizes_;

  std::mutex mutex_;
  // Each condition variable is named after what it announces.
  std::condition_variable recordWaitingOrStopping_;
  std::condition_variable pieceReadyOrRecordEnded_;
  std::condition_variable chunkFreedOrReadingDropped_;

  std::list<TRecord> records_;      // in the order added
  std::vector<TLargeBlock> slabs_;  // the memory the chunks are cut from
  std::size_t slabUsed_ = 0;        // the bytes of the last slab cut into chunks
  std::size_t made_ = 0;            // the chunks cut so far
  std::vector<char*> freeChunks_;
  std::size_t chunkLimit_;  // the chunks that may be made; lowered when memory runs out
  bool stopped_ = false;    // reading ahead has stopped: no more records are taken
  bool stopping_ = false;   // the reader is to end
  std::thread reader_;
};

// A hold on the record of one folder; the record goes when the take does.
class TReadAhead::TTake {
 public:
  TTake(TTake&& other) noexcept;
  TTake& operator=(TTake&&) = delete;
  TTake(const TTake&) = delete;
  ~TTake();

  // The next piece of the folder, waiting for the reader when it has none ready yet. The bytes
  // of a kEntries piece stay valid until the next call. After the first piece that is not
  // kEntries, each further call returns that piece again.
  TPiece Next();

 private:
  friend class TReadAhead;
  TTake(TReadAhead* owner, TRecordIt record) : owner_(owner), record_(record) {}
  TReadAhead* owner_;  // null when there is no record: the caller reads the folder itself
  TRecordIt record_;
  char* current_ = nullptr;  // the chunk of the last kEntries piece
};

// How the reading of one folder ended.
struct TFolderRead {
  enum TEnd {
    kEnd,         // the folder was read to its end
    kOpenFailed,  // it could not be opened, for `error`; nothing was delivered
    kReadFailed,  // a read failed with `error`, after the batches delivered
  };
  TEnd end = kEnd;
  int error = 0;
  bool delivered = false;  // whether a batch came before the end
};

// Reads the folder `folder` of `take`: hands feed(batch) each batch of its entries in order,
// taken from what the reader read, or, where the take says so, read by the calling thread from
// `source` into `buffer`. Whoever reads it, the batches are those of the same reads.
template <typename Feed>
TFolderRead ReadFolder(TReadAhead::TTake& take, TFolderSource& source, std::string_view folder,
                       std::span<char> buffer, Feed&& feed) {
  using TPiece = TReadAhead::TPiece;
  TFolderRead read;
  // Only a batch lets either loop go round: after the first round, some came.
  for (;; read.delivered = true) {
    const TPiece piece = take.Next();
    if (piece.kind == TPiece::kEntries) {
      feed(piece.bytes);
    } else if (piece.kind == TPiece::kReadItYourself) {
      break;  // comes first or never
    } else {
      read.end = piece.kind == TPiece::kEnd ? TFolderRead::kEnd : TFolderRead::kReadFailed;
      read.error = piece.error;
      return read;
    }
  }
  TFd fd;
  if (const int err = source.Open(folder, fd); err != 0) {
    return TFolderRead{TFolderRead::kOpenFailed, err};
  }
  for (;; read.delivered = true) {
    const long got = source.Read(fd.Get(), buffer.data(), buffer.size());
    if (got <= 0) {
      read.end = got == 0 ? TFolderRead::kEnd : TFolderRead::kReadFailed;
      read.error = static_cast<int>(-got);
      return read;
    }
    feed(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)));
  }
}

}  // namespace tamrisk::platform::posix
