// Win32: large blocks of memory. Large pages need a privilege that a console tool does not
// have, so the blocks are plain committed memory, aligned as the allocator aligns them.

#include <windows.h>

#include <new>

#include "platform/win32/memory.h"

namespace tamrisk::platform::win32 {

namespace {

void Release(char* block, std::size_t) {
  VirtualFree(block, 0, MEM_RELEASE);
}

void Prepare(char*, std::size_t) {
  // Committed memory has no call that brings its pages in ahead of their first write.
}

char* Commit(std::size_t size) {
  void* const block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(block);
}

}  // namespace

const TLargeBlockSource& CommittedBlocks() {
  static constexpr TLargeBlockSource kSource{Commit, Release, Prepare};
  return kSource;
}

}  // namespace tamrisk::platform::win32
