#include "common/large_block.h"

#include <gtest/gtest.h>

#include <utility>

namespace tamrisk {
namespace {

TEST(TBlockArena, FillsABlockFromBothEndsAndMovesOnWhenItIsFull) {
  TBlockArena arena;
  TBlockArena::TBlock& first = arena.Reserve(100);
  EXPECT_EQ(first.size, kLargePage);
  first.front = kLargePage - 60;
  first.back = 20;
  arena.Reserve(40);  // exactly the room left
  EXPECT_EQ(arena.Count(), 1u);
  arena.Reserve(41);
  ASSERT_EQ(arena.Count(), 2u);
  EXPECT_EQ(arena.Last().Room(), kLargePage);
  EXPECT_EQ(arena[0].front, kLargePage - 60);  // the full block is as it was left
}

TEST(TBlockArena, ReusesTheBlocksItsThreadClearedBeforeFreshMemory) {
  TBlockArena arena;
  const char* const first = arena.Reserve(1).bytes.get();
  arena.Last().front = kLargePage;
  const char* const second = arena.Reserve(1).bytes.get();
  arena.Clear();
  EXPECT_EQ(arena.Count(), 0u);

  TBlockArena other;  // takes the block cleared last first
  EXPECT_EQ(other.Reserve(1).bytes.get(), second);
  other.Last().front = kLargePage;
  EXPECT_EQ(other.Reserve(1).bytes.get(), first);

  TBlockArena moved(std::move(other));
  EXPECT_EQ(moved.Count(), 2u);
  EXPECT_EQ(other.Count(), 0u);  // NOLINT(bugprone-use-after-move): what is left is defined
}

TEST(TBlockArena, GivesARecordLargerThanABlockABlockOfItsOwnThatIsNeverPooled) {
  TBlockArena arena;
  arena.Reserve(kLargePage + 1);
  EXPECT_EQ(arena.Last().size, 2 * kLargePage);
  arena.Clear();
  TBlockArena next;  // from the pool, where the large block would be on top
  EXPECT_EQ(next.Reserve(1).size, kLargePage);
}

}  // namespace
}  // namespace tamrisk
