#pragma once

// POSIX (Linux): reading announced folders ahead of their searches, on a second thread.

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
// searched. Both at least 1.
struct TReadAheadSizes {
  std::size_t chunks;
  std::size_t chunkSize;
};

// Reads folders ahead of their searches on a thread of its own. Every folder announced gets a
// record with a state of its own; the reader takes the records in the order announced, opens
// one folder at a time, and reads it into chunks that the folder's search then takes in turn;
// what each entry is, the source learns in its read, while the folder is open.
// Reading ahead is only a hint: a folder that the reader cannot open, or that was not
// announced, is for its search to read itself.
class TReadAhead {
 public:
  TReadAhead(TFolderSource& source, TReadAheadSizes sizes);
  // Stops the reader and drops everything read and not searched.
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Announces `folder` for reading, after the folders announced before. Once reading ahead has
  // stopped (the reader could not open a folder for want of descriptors or memory, or could not
  // be started) this does nothing.
  void Add(std::string_view folder);

  // What a search gets of its folder, piece by piece.
  struct TPiece {
    enum TKind {
      kEntries,         // `bytes` holds the next batch of entries
      kEnd,             // the folder has been read to its end
      kFailed,          // a read of the folder failed with `error`, after the batches delivered
      kReadItYourself,  // nothing was read ahead: the search reads the folder itself
    };
    TKind kind;
    std::span<const char> bytes;
    int error = 0;
  };

  class TTake;

  // Takes the record of `folder` for its search, dropping every record announced before it.
  // Without a record of `folder` (never announced, or passed over), every record is dropped and
  // the take's first piece is kReadItYourself. One take at a time: the one before has gone.
  TTake Take(std::string_view folder);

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

  std::list<TRecord> records_;      // in the order announced
  std::vector<TLargeBlock> slabs_;  // the memory the chunks are cut from
  std::size_t slabUsed_ = 0;        // the bytes of the last slab cut into chunks
  std::size_t made_ = 0;            // the chunks cut so far
  std::vector<char*> freeChunks_;
  std::size_t chunkLimit_;  // the chunks that may be made; lowered when memory runs out
  bool stopped_ = false;    // reading ahead has stopped: no more records are taken
  bool stopping_ = false;   // the reader is to end
  std::thread reader_;
};

// A search's hold on the record of its folder; the record goes when the take does.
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
  TReadAhead* owner_;  // null when there is no record: the search reads the folder itself
  TRecordIt record_;
  char* current_ = nullptr;  // the chunk of the last kEntries piece
};

}  // namespace tamrisk::platform::posix
