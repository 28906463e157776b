/*
 * Asks for blocks of sizes around large-page multiples and checks that each comes back rounded up
 * to whole large pages, aligned to one, and writable to its last byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/large_block.h"

namespace tamrisk {
namespace {

TEST(NewLargeBlock, GivesWholeAlignedLargePagesThatCanAllBeWritten) {
  const struct {
    std::size_t asked;
    std::size_t size;
  } cases[] = {
      {1, kLargePage},
      {kLargePage - 1, kLargePage},
      {kLargePage, kLargePage},
      {kLargePage + 1, 2 * kLargePage},
      {5 * kLargePage + 7, 6 * kLargePage},
  };
  for (const auto& c : cases) {
    TLargeBlock block = NewLargeBlock(c.asked);
    ASSERT_TRUE(block) << c.asked;
    EXPECT_EQ(block.get_deleter().size, c.size) << c.asked;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % kLargePage, 0u) << c.asked;
    // Fills the rounded size, not the asked one: an unmapped tail would crash here.
    std::memset(block.get(), 0x5A, c.size);
    EXPECT_EQ(block[c.size - 1], 0x5A);
  }
}

}  // namespace
}  // namespace tamrisk
