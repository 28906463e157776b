// POSIX (Linux): the read-ahead's chunk pool.

#include "platform/posix/chunk_pool.h"

#include <algorithm>
#include <new>

namespace tamrisk::platform::posix {

TChunkPool::TChunkPool(TReadAheadSizes sizes)
    : sizes_(sizes),
      reserve_(std::clamp<std::size_t>(sizes.reserve, 1, sizes.chunks)),
      limit_(sizes.chunks) {
  // Room for every chunk there can be: making one or giving one back then never takes memory
  // for the lists, on any thread.
  unused_.reserve(sizes.chunks);
  free_.reserve(sizes.chunks);
}

// Cuts the next chunk and puts it among the unused ones, from a new slab when the last is used
// up: the first slab holds at least the reserve, each a large page's worth where chunks are
// smaller, so that a failure costs only the chunks not yet made. Returns false, and lowers the
// limit to the chunks made, when memory runs out.
bool TChunkPool::Make() {
  if (slabLeft_ == 0) {
    const std::size_t perPage = std::max<std::size_t>(1, kLargePage / sizes_.chunkSize);
    const std::size_t count =
        std::min(limit_ - made_, std::max(made_ == 0 ? reserve_ : 1, perPage));
    try {
      // Chunks are cut from large blocks, which the system can back with large pages: reading
      // into fresh memory then costs a fault per block rather than per 4 KiB.
      slabs_.push_back(NewLargeBlock(sizes_.chunkSize * count));
    } catch (const std::bad_alloc&) {
      limit_ = made_;
      return false;
    }
    slabNext_ = slabs_.back().get();
    slabLeft_ = count;
  }
  unused_.push_back(slabNext_);
  slabNext_ += sizes_.chunkSize;
  --slabLeft_;
  ++made_;
  return true;
}

char* TChunkPool::Take(bool earliest, bool& fresh) {
  // The reserve is made before anything is handed out.
  while (made_ < reserve_ && made_ < limit_ && Make()) {
  }
  const std::size_t keep = earliest ? 0 : reserve_;
  if (free_.size() + unused_.size() <= keep && (made_ >= limit_ || !Make())) {
    return nullptr;
  }
  // A chunk given back before a new one: its pages are in place already.
  fresh = free_.empty();
  std::vector<char*>& from = fresh ? unused_ : free_;
  char* chunk = from.back();
  from.pop_back();
  return chunk;
}

void TChunkPool::Give(char* chunk) {
  free_.push_back(chunk);
}

}  // namespace tamrisk::platform::posix
