#include "platform/posix/process/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tamrisk::platform::posix {
namespace {

TEST(LargePageBlocks, GiveAlignedLargePagesThatCanAllBeWrittenAndPrepared) {
  const TLargeBlockSource& blocks = LargePageBlocks();
  for (const std::size_t size : {kLargePage, 2 * kLargePage, 6 * kLargePage}) {
    char* const block = blocks.take(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargePage, 0u) << size;
    blocks.prepare(block, size / 2);
    std::memset(block, 0x5A, size);
    EXPECT_EQ(block[size - 1], 0x5A);
    blocks.give(block, size);
  }
}

}  // namespace
}  // namespace tamrisk::platform::posix
