// The background writer against a model of what its output must receive, over many random
// runs: buffer counts and sizes, pieces of every size, pauses on both threads, a failed write
// and a drop before Finish.

#include "platform/posix/list/background_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/model_rounds.h"

namespace tamrisk::platform::posix {
namespace {

constexpr int kFailure = ENOSPC;

// Now and then lets the other thread go first, or waits a moment.
void Pause(std::mt19937& random) {
  switch (random() % 8) {
    case 0:
      std::this_thread::yield();
      break;
    case 1:
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20));
      break;
  }
}

// An output that keeps the bytes of each write, pauses at random in each, and fails the write
// with index `failAt` (counted from 0), if given. Read its fields once the writer is gone.
class TFakeOutput final : public TByteOutput {
 public:
  TFakeOutput(std::uint32_t seed, std::optional<std::size_t> failAt)
      : random_(seed), failAt_(failAt) {}

  int Write(std::string_view bytes) override {
    // The writer's thread and the thread that puts the bytes may both write, never at once.
    EXPECT_FALSE(busy_.exchange(true)) << "two writes at once";
    Pause(random_);
    const bool fails = calls_++ == failAt_;
    if (!fails) {
      writes.emplace_back(bytes);
    }
    busy_ = false;
    return fails ? kFailure : 0;
  }

  std::vector<std::string> writes;  // those that succeeded

 private:
  std::mt19937 random_;
  std::optional<std::size_t> failAt_;
  std::size_t calls_ = 0;
  std::atomic<bool> busy_{false};
};

// What the output must be asked to write for the pieces put so far: a full buffer a write, and
// a piece of a buffer's size or more written whole after the buffer that was being filled, in
// whatever bytes it held; and how many of those writes the writer has surely ended.
class TWriteModel {
 public:
  TWriteModel(std::size_t bufferCount, std::size_t bufferSize)
      : bufferSize_(bufferSize), lastWriteOf_(bufferCount) {}

  void Put(const std::string& bytes) {
    if (bytes.size() >= bufferSize_) {
      if (!pending_.empty()) {
        HandOver();
      }
      ended_ = writes.size();  // every buffer written before the piece is
      writes.push_back(bytes);
      ended_ = writes.size();
      return;
    }
    for (const char c : bytes) {
      pending_ += c;
      if (pending_.size() == bufferSize_) {
        HandOver();
        // The put waits for the buffer to be filled next, whose write ended every one before.
        if (const std::optional<std::size_t> last = lastWriteOf_[filling_]) {
          ended_ = std::max(ended_, *last + 1);
        }
      }
    }
  }
  // The writes once Finish has handed on the rest.
  std::vector<std::string> Finished() const {
    std::vector<std::string> all = writes;
    if (!pending_.empty()) {
      all.push_back(pending_);
    }
    return all;
  }
  // The writes the writer has surely ended.
  std::size_t Ended() const { return ended_; }

  std::vector<std::string> writes;  // those handed on so far

 private:
  void HandOver() {
    lastWriteOf_[filling_] = writes.size();
    writes.push_back(std::exchange(pending_, {}));
    filling_ = (filling_ + 1) % lastWriteOf_.size();
  }

  std::size_t bufferSize_;
  std::vector<std::optional<std::size_t>> lastWriteOf_;  // by buffer, in turn
  std::size_t filling_ = 0;
  std::string pending_;
  std::size_t ended_ = 0;
};

// Each round (tamrisk::testing::ForEachSeed) puts random pieces, smaller and larger than a
// buffer, and then finishes or drops the writer, as the program does once a failure is reported.
// The output must receive exactly the model's writes, in order: all of them, or those before the
// failed write, or (after a drop) some of those handed on. A Put or the Finish must report the
// failure as soon as the writer is bound to know of it, and never before it happened.
TEST(BackgroundWriter, WritesWhatIsPutInOrderUpToAFailedWriteOrADrop) {
  tamrisk::testing::ForEachSeed(3000, [&](std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t low, std::size_t high) {
      return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    const std::size_t bufferCount = pick(1, 4);
    const std::size_t bufferSize = pick(1, 64);
    const std::optional<std::size_t> failAt =
        pick(0, 1) == 0 ? std::nullopt : std::optional(pick(0, 8));
    const bool drop = pick(0, 3) == 0;

    TFakeOutput output(random(), failAt);
    TWriteModel model(bufferCount, bufferSize);
    int finished = 0;
    int reported = 0;  // the failure a Put reported
    {
      TBackgroundWriter writer(output, bufferCount, bufferSize);
      for (std::size_t n = pick(0, 24); n > 0; --n) {
        std::string bytes(pick(0, 2 * bufferSize + 1), '\0');
        for (char& c : bytes) {
          c = static_cast<char>('a' + random() % 26);
        }
        model.Put(bytes);
        const int result = writer.Put(bytes);
        if (!failAt || *failAt >= model.writes.size()) {
          EXPECT_EQ(result, 0) << "no write has failed yet";
        } else if (*failAt < model.Ended()) {
          EXPECT_EQ(result, kFailure) << "waited for the failed write to end";
        } else {
          EXPECT_TRUE(result == 0 || result == kFailure) << result;
        }
        reported = result;
        if (reported != 0) {
          break;  // the writer is only to be dropped now
        }
        Pause(random);
      }
      if (!drop && reported == 0) {
        finished = writer.Finish();
      }
    }

    const std::vector<std::string> all = model.Finished();
    if (!drop && reported == 0) {
      const bool fails = failAt && *failAt < all.size();
      EXPECT_EQ(finished, fails ? kFailure : 0);
      EXPECT_EQ(output.writes,
                std::vector(all.begin(), all.begin() + (fails ? *failAt : all.size())));
    } else {
      // Some of the writes handed on, up to where the failed write would have begun.
      const std::size_t most = std::min(model.writes.size(), failAt.value_or(model.writes.size()));
      ASSERT_LE(output.writes.size(), most);
      EXPECT_EQ(output.writes,
                std::vector(model.writes.begin(), model.writes.begin() + output.writes.size()));
    }
  });
}

}  // namespace
}  // namespace tamrisk::platform::posix
