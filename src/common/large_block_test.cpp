#include "common/large_block.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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
  EXPECT_EQ(arena.Last().Free(), kLargePage);
  EXPECT_EQ(arena[0].front, kLargePage - 60);  // the full block is as it was left
}

// A fresh block is prepared for writing a few pages at a time, as its front grows; a block
// from the pool keeps what was prepared of it. On a thread of its own, whose pool starts empty
// whatever the tests before it left in theirs.
TEST(TBlockArena, PreparesABlockAStepAtATimeAndThePoolKeepsWhatWasPrepared) {
  std::thread([] {
    constexpr std::size_t kKiB = 1024;
    TBlockArena arena;
    TBlockArena::TBlock& block = arena.Reserve(100);
    EXPECT_EQ(block.ready, 8 * kKiB);
    EXPECT_EQ(block.Room(), 8 * kKiB);
    block.front = block.ready - 10;
    EXPECT_EQ(&arena.Reserve(100), &block);  // the same block, prepared further
    EXPECT_EQ(block.ready, 16 * kKiB);
    EXPECT_GE(block.Room(), 100u);
    block.front = kLargePage - 30;
    EXPECT_EQ(&arena.Reserve(30), &block);  // the last bytes: never past the block's end
    EXPECT_EQ(block.ready, kLargePage);
    arena.Clear();
    TBlockArena next;
    EXPECT_EQ(next.Reserve(1).ready, kLargePage);
  }).join();
}

TEST(PrepareUpTo, StepsDoubleFrom8KiBTo64KiBAndStopAtTheEnd) {
  constexpr std::size_t kKiB = 1024;
  const TLargeBlock block = NewLargeBlock(kLargePage);
  const struct {
    std::size_t ready, need, size, prepared;
  } cases[] = {
      {0, 1, kLargePage, 8 * kKiB},
      {8 * kKiB, 8 * kKiB + 1, kLargePage, 16 * kKiB},
      {32 * kKiB, 40 * kKiB, kLargePage, 64 * kKiB},
      {64 * kKiB, 64 * kKiB + 1, kLargePage, 128 * kKiB},
      {512 * kKiB, 513 * kKiB, kLargePage, 576 * kKiB},  // steps stay at 64 KiB
      {0, 100 * kKiB + 1, kLargePage, 104 * kKiB},       // all that is needed, in whole pages
      {kLargePage - 4 * kKiB, kLargePage, kLargePage, kLargePage},
      {0, 1, 6 * kKiB, 6 * kKiB},  // a small block: never past its end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ready) + " " + std::to_string(c.need));
    EXPECT_EQ(PrepareUpTo(block.get(), c.size, c.ready, c.need), c.prepared);
  }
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
