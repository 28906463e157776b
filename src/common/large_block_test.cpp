#include "common/large_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace tamrisk {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kPage = 4 * kKiB;

// How far beyond the `need` bytes being written a block may be prepared: no more than the
// larger of 32 KiB and what is written, so that a small list touches little fresh memory, and
// never more than 256 KiB. A bound that a retune of PrepareUpTo's steps within reason keeps,
// not the steps themselves.
constexpr std::size_t FarBeyond(std::size_t need) {
  return std::min(std::max(32 * kKiB, need), 256 * kKiB);
}

// A block written a little at a time takes a call to PrepareUpTo for every kFewCalls bytes at
// most, on the whole: preparing it a page at a time, or only what each write needs, takes one
// for every page or every write.
constexpr std::size_t kFewCalls = 16 * kKiB;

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
    TBlockArena arena;
    TBlockArena::TBlock& block = arena.Reserve(100);
    EXPECT_GE(block.ready, 100u);
    EXPECT_LE(block.ready, 100 + FarBeyond(100));
    EXPECT_EQ(block.Room(), block.ready);
    block.front = block.ready - 10;
    EXPECT_EQ(&arena.Reserve(100), &block);  // the same block, prepared further
    EXPECT_GE(block.Room(), 100u);
    EXPECT_LE(block.ready, block.front + 100 + FarBeyond(block.front + 100));
    block.front = kLargePage - 30;
    EXPECT_EQ(&arena.Reserve(30), &block);  // the last bytes: never past the block's end
    EXPECT_EQ(block.ready, kLargePage);
    arena.Clear();
    TBlockArena next;
    EXPECT_EQ(next.Reserve(1).ready, kLargePage);
  }).join();
}

// Checks what one call of PrepareUpTo promises: the first `need` bytes prepared, whole pages
// from `ready` on, never past `size`, never less than was ready, and never far beyond `need`.
void ExpectPrepared(std::size_t ready, std::size_t need, std::size_t size, std::size_t prepared) {
  EXPECT_GE(prepared, need);
  EXPECT_GE(prepared, ready) << "what was ready went back";
  EXPECT_LE(prepared, size);
  EXPECT_TRUE(prepared % kPage == 0 || prepared == size) << prepared << " is no whole page";
  EXPECT_LE(prepared, std::max(ready, need + FarBeyond(need)))
      << "prepared " << prepared - need << " bytes beyond the " << need << " needed";
}

TEST(PrepareUpTo, PreparesWhatIsNeededInWholePagesUpToTheBlocksEnd) {
  const struct {
    std::size_t ready, need, size;
  } cases[] = {
      {0, 1, kLargePage},                            // a fresh block's first byte
      {8 * kKiB, 8 * kKiB + 1, kLargePage},          // a byte past what is ready
      {12 * kKiB, 40 * kKiB, kLargePage},            // more than a page past it
      {512 * kKiB, 513 * kKiB, kLargePage},          // far into the block
      {0, 100 * kKiB + 1, kLargePage},               // much at once, ending within a page
      {0, kLargePage, kLargePage},                   // the whole block at once
      {kLargePage - kPage, kLargePage, kLargePage},  // the last page
      {kLargePage, kLargePage, kLargePage},          // a block all ready stays so
      {0, 1, 6 * kKiB},                              // a block smaller than a step
      {4 * kKiB, 5 * kKiB, 6 * kKiB},                // its end within a page
      {kLargePage, kLargePage + 1, 3 * kLargePage},  // a block of several large pages
  };
  const TLargeBlock block = NewLargeBlock(3 * kLargePage);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ready) + " ready, " + std::to_string(c.need) + " needed of " +
                 std::to_string(c.size));
    ExpectPrepared(c.ready, c.need, c.size, PrepareUpTo(block.get(), c.size, c.ready, c.need));
  }
}

// A block written a little at a time, as an arena's front grows, and prepared when a write
// needs more than is ready: every call keeps PrepareUpTo's promise, and the calls are few, one
// for every kFewCalls bytes written or less, besides a handful while the steps grow.
TEST(PrepareUpTo, ABlockWrittenALittleAtATimeIsPreparedInFewCalls) {
  const struct {
    std::size_t size, write, written;
  } cases[] = {
      {kLargePage, 1, kLargePage},  // byte by byte
      {kLargePage, 100, kLargePage},
      {kLargePage, kPage + 1, kLargePage},
      {kLargePage, 40 * kKiB, kLargePage},  // writes larger than the first steps
      {kLargePage, 100, 10 * kKiB},         // a small list: little is prepared
      {6 * kKiB, 100, 6 * kKiB},            // a block smaller than a step
      {3 * kLargePage, 1000, 3 * kLargePage},
  };
  const TLargeBlock block = NewLargeBlock(3 * kLargePage);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " bytes of " + std::to_string(c.size) +
                 " in writes of " + std::to_string(c.write));
    std::size_t ready = 0;
    std::size_t calls = 0;
    for (std::size_t front = 0; front < c.written; front += c.write) {
      const std::size_t need = std::min(front + c.write, c.written);
      if (need > ready) {
        const std::size_t prepared = PrepareUpTo(block.get(), c.size, ready, need);
        ExpectPrepared(ready, need, c.size, prepared);
        ready = prepared;
        ++calls;
      }
    }
    EXPECT_LE(calls, 8 + c.written / kFewCalls);
  }
}

// Rounds the size asked for up to whole large pages, and gives a block that can be written
// whole, aligned to a page at least.
TEST(NewLargeBlock, GivesWholeLargePagesThatCanBeWrittenWhole) {
  const struct {
    std::size_t asked, size;
  } cases[] = {
      {1, kLargePage},
      {kLargePage - 1, kLargePage},
      {kLargePage, kLargePage},
      {kLargePage + 1, 2 * kLargePage},
      {5 * kLargePage + 7, 6 * kLargePage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    const TLargeBlock block = NewLargeBlock(c.asked);
    ASSERT_NE(block.get(), nullptr);
    EXPECT_EQ(block.get_deleter().size, c.size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % kPage, 0u);
    std::memset(block.get(), 0x5A, c.size);
    EXPECT_EQ(block[c.size - 1], 0x5A);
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
