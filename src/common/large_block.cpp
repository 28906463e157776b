#include "common/large_block.h"

#include <utility>

namespace tamrisk {

namespace {

// The thread's spare blocks of kLargePage bytes, the last one released on top.
std::vector<TLargeBlock>& SparePool() {
  static thread_local std::vector<TLargeBlock> spare;
  return spare;
}

// A block of kLargePage bytes: the spare released last, or fresh memory when there is none.
TLargeBlock SpareOrNewBlock() {
  std::vector<TLargeBlock>& spare = SparePool();
  if (spare.empty()) {
    return NewLargeBlock(kLargePage);
  }
  TLargeBlock block = std::move(spare.back());
  spare.pop_back();
  return block;
}

// Puts `block` in the thread's pool; one of another size, or one the pool has no room to
// hold, is freed.
void ToPool(TLargeBlock block) noexcept {
  if (block && block.get_deleter().size == kLargePage) {
    try {
      SparePool().push_back(std::move(block));
    } catch (...) {
      // Memory ran out for the pool's own list: the block is freed instead.
    }
  }
}

}  // namespace

TBlockArena::TBlockArena(TBlockArena&& other) noexcept : blocks_(std::move(other.blocks_)) {
  other.blocks_.clear();
}

TBlockArena::TBlock& TBlockArena::Reserve(std::size_t need) {
  if (!blocks_.empty() && blocks_.back().Room() >= need) {
    return blocks_.back();
  }
  blocks_.reserve(blocks_.size() + 1);  // so that the block below is not lost to a failed push
  TLargeBlock bytes = need <= kLargePage ? SpareOrNewBlock() : NewLargeBlock(need);
  const std::size_t size = bytes.get_deleter().size;
  blocks_.push_back(TBlock{std::move(bytes), size});
  return blocks_.back();
}

void TBlockArena::Clear() noexcept {
  for (TBlock& block : blocks_) {
    ToPool(std::move(block.bytes));
  }
  blocks_.clear();
}

}  // namespace tamrisk
