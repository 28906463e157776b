#pragma once

// Large blocks of memory: the program's big buffers, and the arena that line lists are packed
// into.
//
// A block comes fresh from the block source in use (NewLargeBlock): the system's, which the
// platform layer sets at the start of the process (platform::StartProcess) and which alone knows
// how the system hands out large pages; until then, as in unit tests, the C++ heap. For an
// arena it comes from the thread's pool of spare blocks first: the blocks of the arenas the
// thread has cleared, reused before fresh memory is asked for, so that memory touched once is
// filled again rather than fresh memory faulted in.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace tamrisk {

// The size of a large page, where the system offers them: 2 MiB.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Where large blocks come from.
struct TLargeBlockSource {
  // A block of `size` bytes, a whole number of large pages, aligned to a page at least, its
  // contents undefined. Throws std::bad_alloc when memory is gone.
  char* (*take)(std::size_t size);
  // Gives back the block of `size` bytes at `block`, which `take` gave.
  void (*give)(char* block, std::size_t size);
  // Makes the `size` bytes at `at`, within a block, ready to be written with one call to the
  // system where it offers one: cheaper than the fault each fresh page takes at its first
  // write. A hint: where the system cannot, each page comes at its first write.
  void (*prepare)(char* at, std::size_t size);
};

// Has NewLargeBlock and PrepareMemory use `source`, which must outlive every block it gives;
// blocks given before go back to the source they came from. Set once, before other threads
// start.
void UseLargeBlockSource(const TLargeBlockSource& source);

// Gives a block of NewLargeBlock back to its source.
struct TLargeBlockFree {
  std::size_t size = 0;                        // the block's whole size
  void (*give)(char*, std::size_t) = nullptr;  // its source's
  void operator()(char* block) const { give(block, size); }
};
using TLargeBlock = std::unique_ptr<char[], TLargeBlockFree>;

// A block of `size` bytes rounded up to whole large pages, its contents undefined. Where the
// system offers large pages, it is aligned to them and backed by them as it is first written:
// filling 2 MiB of fresh memory then costs one fault instead of 512. Throws std::bad_alloc when
// memory is gone.
TLargeBlock NewLargeBlock(std::size_t size);

// Makes the `size` bytes at `at`, memory of a large block, ready to be written, as the source in
// use does (TLargeBlockSource::prepare).
void PrepareMemory(char* at, std::size_t size);

// Prepares more of the `size` bytes at `block`, whose first `ready` bytes are prepared, so that
// its first `need` bytes are: whole pages from `ready` on, and at least a step that doubles
// with `ready` from 8 KiB to 64 KiB, so that a block written a little at a time is prepared in
// few calls and never far beyond what is written. Never past `size`. Returns the new `ready`.
std::size_t PrepareUpTo(char* block, std::size_t size, std::size_t ready, std::size_t need);

// A run of blocks that never move, each filled from both ends: its user packs records from the
// front and keeps what it needs to find them from the back. Blocks are kLargePage bytes, taken
// from the thread's pool of spare blocks before fresh memory; a record too large for one gets a
// block of its own size. An arena is used and cleared by one thread.
class TBlockArena {
 public:
  struct TBlock {
    TLargeBlock bytes;
    std::size_t size = 0;
    std::size_t front = 0;  // bytes used from the front
    std::size_t back = 0;   // bytes used from the back
    std::size_t ready = 0;  // bytes from the front prepared for writing (PrepareUpTo)

    // The bytes free between the two ends that the front may take without preparing more of
    // the block.
    std::size_t Room() const { return std::min(std::max(ready, front), size - back) - front; }
    // Every byte free between the two ends.
    std::size_t Free() const { return size - front - back; }
    // The first free byte at the front.
    char* Front() const { return bytes.get() + front; }
    // The byte `index` counted from the block's end: 0 is its last byte.
    char* FromBack(std::size_t index) const { return bytes.get() + size - 1 - index; }
  };

  TBlockArena() = default;
  // Clears the arena.
  ~TBlockArena() { Clear(); }
  TBlockArena(const TBlockArena&) = delete;
  TBlockArena& operator=(const TBlockArena&) = delete;
  // The arena moved from is left empty.
  TBlockArena(TBlockArena&& other) noexcept;
  TBlockArena& operator=(TBlockArena&&) = delete;

  // The number of blocks.
  std::size_t Count() const { return blocks_.size(); }
  // Block `index`, 0 to Count() - 1, in the order they were added.
  const TBlock& operator[](std::size_t index) const { return blocks_[index]; }
  // The block being filled, the last one. Only when Count() > 0.
  TBlock& Last() { return blocks_.back(); }

  // The last block if it has `need` bytes of Room, or as many Free bytes (it then prepares
  // them), otherwise a new last block that has. Throws std::bad_alloc when memory is gone, and
  // then the arena is as it was.
  TBlock& Reserve(std::size_t need);

  // Hands every block to the thread's pool and leaves the arena empty.
  void Clear() noexcept;

 private:
  std::vector<TBlock> blocks_;
};

}  // namespace tamrisk
