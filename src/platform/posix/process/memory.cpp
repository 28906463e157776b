// POSIX: large blocks of memory, aligned so that the system can back each 2 MiB of them with
// one large page.

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/posix/process/memory.h"

namespace tamrisk::platform::posix {

namespace {

char* Map(std::size_t size) {
  void* const mapped =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(mapped);
}

// The bytes of large blocks the process has asked for so far, and how many of the first come in
// small pages.
std::atomic<std::size_t> madeSoFar{0};
constexpr std::size_t kSmallPagesFirst = std::size_t{10} << 20;

bool Aligned(const char* at) {
  return reinterpret_cast<std::uintptr_t>(at) % kLargePage == 0;
}

void Prepare(char* at, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  // One call faults every page in; where the system is older than it (Linux 5.14), the hint is
  // refused and each page faults in at its first write.
  madvise(at, size, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)size;
#endif
}

void Unmap(char* block, std::size_t size) {
  munmap(block, size);
}

char* Take(std::size_t rounded) {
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
  // The first blocks stay in small pages: a large page is cleared whole at its first write,
  // and a small run touches only the start of each of its first blocks (a list of 10,000
  // files a few hundred KiB of each). Past them the run is large, and a fault per 2 MiB saves
  // more than clearing a page's unused part costs.
  if (madeSoFar.fetch_add(rounded, std::memory_order_relaxed) >= kSmallPagesFirst) {
    madvise(block, rounded, MADV_HUGEPAGE);  // a hint: where refused, small pages serve
  }
#endif
  return block;
}

}  // namespace

const TLargeBlockSource& LargePageBlocks() {
  static constexpr TLargeBlockSource kSource{Take, Unmap, Prepare};
  return kSource;
}

}  // namespace tamrisk::platform::posix
