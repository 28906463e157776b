// Win32: large blocks of memory. Large pages need a privilege that a console tool does not
// have, so the blocks are plain committed memory, aligned as the allocator aligns them.

#include <windows.h>

#include <new>

#include "common/large_block.h"

namespace tamrisk {

void TLargeBlockFree::operator()(char* block) const {
  VirtualFree(block, 0, MEM_RELEASE);
}

void PrepareMemory(char*, std::size_t) {
  // Committed memory has no call that brings its pages in ahead of their first write.
}

TLargeBlock NewLargeBlock(std::size_t size) {
  const std::size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
  void* const block = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return TLargeBlock(static_cast<char*>(block), TLargeBlockFree{rounded});
}

}  // namespace tamrisk
