// POSIX: large blocks of memory, aligned so that the system can back each 2 MiB of them with
// one large page.

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "common/large_block.h"

namespace tamrisk {

void TLargeBlockFree::operator()(char* block) const {
  munmap(block, size);
}

namespace {

char* Map(std::size_t size) {
  void* const mapped =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(mapped);
}

bool Aligned(const char* at) {
  return reinterpret_cast<std::uintptr_t>(at) % kLargePage == 0;
}

}  // namespace

TLargeBlock NewLargeBlock(std::size_t size) {
  const std::size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
  // Linux places a mapping of whole large pages on a large-page boundary by itself; where it
  // does not, map one large page more and give back what lies outside the boundaries.
  char* block = Map(rounded);
  if (!Aligned(block)) {
    munmap(block, rounded);
    char* const mapped = Map(rounded + kLargePage);
    const std::size_t before = kLargePage - reinterpret_cast<std::uintptr_t>(mapped) % kLargePage;
    block = mapped + before;
    munmap(mapped, before);
    if (before < kLargePage) {
      munmap(block + rounded, kLargePage - before);
    }
  }
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);  // a hint: where refused, small pages serve
#endif
  return TLargeBlock(block, TLargeBlockFree{rounded});
}

}  // namespace tamrisk
