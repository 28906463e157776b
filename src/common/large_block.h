#pragma once

// Large blocks of memory, for the program's big buffers and line lists. Declared here, beside the
// code that uses them; each side of the platform layer defines them (platform/posix/memory.cpp,
// platform/win32/memory.cpp), as only it knows how the system hands out large pages.

#include <cstddef>
#include <memory>

namespace tamrisk {

// The size of a large page, where the system offers them: 2 MiB.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Frees a block of NewLargeBlock.
struct TLargeBlockFree {
  std::size_t size = 0;  // the block's whole size
  void operator()(char* block) const;
};
using TLargeBlock = std::unique_ptr<char[], TLargeBlockFree>;

// A block of `size` bytes rounded up to whole large pages, its contents undefined. Where the
// system offers large pages, it is aligned to them and backed by them as it is first written:
// filling 2 MiB of fresh memory then costs one fault instead of 512. Throws std::bad_alloc
// when memory is gone.
TLargeBlock NewLargeBlock(std::size_t size);

}  // namespace tamrisk
