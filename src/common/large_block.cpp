#include "common/large_block.h"

#include <new>
#include <utility>

namespace tamrisk {

namespace {

// The C++ heap's blocks.
char* TakeFromTheHeap(std::size_t size) {
  return static_cast<char*>(::operator new (size, std::align_val_t{kLargePage}));
}
void GiveToTheHeap(char* block, std::size_t) {
  ::operator delete (block, std::align_val_t{kLargePage});
}
void PrepareNothing(char*, std::size_t) {}

constexpr TLargeBlockSource kTheHeap{TakeFromTheHeap, GiveToTheHeap, PrepareNothing};
const TLargeBlockSource* source = &kTheHeap;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kFirstStep = std::size_t{8} << 10;
constexpr std::size_t kLastStep = std::size_t{64} << 10;

// A spare block of kLargePage bytes, with how much of it was prepared: its pages are there
// already.
struct TSpare {
  TLargeBlock bytes;
  std::size_t ready = 0;
};

// The thread's spare blocks, the last one released on top.
std::vector<TSpare>& SparePool() {
  static thread_local std::vector<TSpare> spare;
  return spare;
}

// A block of kLargePage bytes: the spare released last, or fresh memory when there is none.
TSpare SpareOrNewBlock() {
  std::vector<TSpare>& spare = SparePool();
  if (spare.empty()) {
    return TSpare{NewLargeBlock(kLargePage)};
  }
  TSpare block = std::move(spare.back());
  spare.pop_back();
  return block;
}

// Puts `block` in the thread's pool; one of another size, or one the pool has no room to
// hold, is freed.
void ToPool(TLargeBlock block, std::size_t ready) noexcept {
  if (block && block.get_deleter().size == kLargePage) {
    try {
      SparePool().push_back(TSpare{std::move(block), ready});
    } catch (...) {
      // Memory ran out for the pool's own list: the block is freed instead.
    }
  }
}

}  // namespace

void UseLargeBlockSource(const TLargeBlockSource& blocks) {
  source = &blocks;
}

TLargeBlock NewLargeBlock(std::size_t size) {
  const std::size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
  return TLargeBlock(source->take(rounded), TLargeBlockFree{rounded, source->give});
}

void PrepareMemory(char* at, std::size_t size) {
  source->prepare(at, size);
}

std::size_t PrepareUpTo(char* block, std::size_t size, std::size_t ready, std::size_t need) {
  const std::size_t step = std::clamp(ready, kFirstStep, kLastStep);
  const std::size_t end =
      std::min(size, (std::max(need, ready + step) + kPage - 1) / kPage * kPage);
  if (end > ready) {
    PrepareMemory(block + ready, end - ready);
  }
  return std::max(end, ready);
}

TBlockArena::TBlockArena(TBlockArena&& other) noexcept : blocks_(std::move(other.blocks_)) {
  other.blocks_.clear();
}

TBlockArena::TBlock& TBlockArena::Reserve(std::size_t need) {
  if (!blocks_.empty()) {
    TBlock& last = blocks_.back();
    if (last.Room() >= need) {
      return last;
    }
    if (last.Free() >= need) {
      last.ready = PrepareUpTo(last.bytes.get(), last.size, last.ready, last.front + need);
      return last;
    }
  }
  blocks_.reserve(blocks_.size() + 1);  // so that the block below is not lost to a failed push
  TSpare spare = need <= kLargePage ? SpareOrNewBlock() : TSpare{NewLargeBlock(need)};
  const std::size_t size = spare.bytes.get_deleter().size;
  TBlock block{std::move(spare.bytes), size};
  block.ready = PrepareUpTo(block.bytes.get(), size, spare.ready, need);
  blocks_.push_back(std::move(block));
  return blocks_.back();
}

void TBlockArena::Clear() noexcept {
  for (TBlock& block : blocks_) {
    ToPool(std::move(block.bytes), block.ready);
  }
  blocks_.clear();
}

}  // namespace tamrisk
