#pragma once

// POSIX (Linux): the chunks that the read-ahead's readers read folders into, a bounded pool
// with a reserve that only the reader of the earliest unfinished folder may draw on.

#include <cstddef>
#include <vector>

#include "common/large_block.h"

namespace tamrisk::platform::posix {

// How much the readers may hold: `chunks` batches of `chunkSize` bytes each, read and not yet
// taken. Both at least 1.
struct TReadAheadSizes {
  std::size_t chunks;
  std::size_t chunkSize;
  // Of them, those kept for the reader of the earliest unfinished part (TChunkPool): at least 1,
  // at most `chunks`.
  std::size_t reserve = 1;
};

// At most `sizes.chunks` chunks, made as they are first needed and reused once given back. The
// last `reserve` of them are kept for the reader of the earliest unfinished folder: a reader of
// a later folder gets a chunk only while more than the reserve is free, or a new one can be
// made. Since the reserve's chunks are made before any other, the chunks held by later folders
// never leave the earliest one fewer than the reserve, free or its own. Not guarded: its owner's
// lock is held around every call.
class TChunkPool {
 public:
  // A pool of `sizes`, whose `reserve` (kept to 1 to sizes.chunks) is for the earliest folder.
  explicit TChunkPool(TReadAheadSizes sizes);

  // A chunk for the reader of the earliest unfinished folder (`earliest`) or of a later one;
  // null when none may be had now. `fresh` tells whether it was just made: its memory has not
  // been written yet, and is cheaper prepared at once (PrepareMemory) than faulted in page by
  // page. When memory for new chunks runs out, the pool makes do with those made.
  char* Take(bool earliest, bool& fresh);

  // Gives back `chunk`, one that Take gave. Never takes memory.
  void Give(char* chunk);

  // Whether not one chunk could be made: nothing can be read ahead.
  bool None() const { return limit_ == 0; }

  // The bytes of one chunk.
  std::size_t ChunkSize() const { return sizes_.chunkSize; }

 private:
  // Cuts one more chunk and puts it among the unused ones; false when memory ran out.
  bool Make();

  const TReadAheadSizes sizes_;
  const std::size_t reserve_;
  std::vector<TLargeBlock> slabs_;  // the memory the chunks are cut from
  char* slabNext_ = nullptr;        // the next chunk to cut from the last slab
  std::size_t slabLeft_ = 0;        // the chunks of the last slab not yet cut
  std::size_t made_ = 0;            // the chunks cut so far
  std::vector<char*> unused_;       // made and never handed out
  std::vector<char*> free_;         // given back
  std::size_t limit_;               // the chunks that may be made; lowered when memory runs out
};

}  // namespace tamrisk::platform::posix
