// POSIX: large blocks of memory, aligned so that the system can back each 2 MiB of them with
// one large page.

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace tamrisk::platform {

void TLargeBlockFree::operator()(char* block) const {
  munmap(block, size);
}

TLargeBlock NewLargeBlock(std::size_t size) {
  const std::size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
  // Map one large page more than asked, then give back what lies before the first boundary
  // and after the block.
  void* const mapped = mmap(nullptr, rounded + kLargePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > start) {
    munmap(mapped, aligned - start);
  }
  if (const std::uintptr_t after = start + rounded + kLargePage - (aligned + rounded); after > 0) {
    munmap(reinterpret_cast<void*>(aligned + rounded), after);
  }
  auto* const block = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);  // a hint: where refused, small pages serve
#endif
  return TLargeBlock(block, TLargeBlockFree{rounded});
}

}  // namespace tamrisk::platform
