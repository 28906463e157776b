// The background writer against a model of what its output must receive, over many random
// runs: buffer counts and sizes, pieces of every size, pauses on both threads, a failed write
// and a drop before Finish.

#include "platform/posix/background_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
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
    Pause(random_);
    if (calls_++ == failAt_) {
      return kFailure;
    }
    writes.emplace_back(bytes);
    return 0;
  }

  std::vector<std::string> writes;  // those that succeeded

 private:
  std::mt19937 random_;
  std::optional<std::size_t> failAt_;
  std::size_t calls_ = 0;
};

// Each round (tamrisk::testing::ForEachSeed) puts random pieces and then finishes or drops the
// writer, as the program does once a failure is reported. The output must receive whole buffers
// of exactly the bytes put, in order: all of them, or those before the failed write, or (after a
// drop) some of the full buffers. A Put or the Finish must report the failure as soon as the
// writer is bound to know of it, and never before it happened.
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
    std::string put;
    int finished = 0;
    int reported = 0;  // the failure a Put reported
    {
      TBackgroundWriter writer(output, bufferCount, bufferSize);
      for (std::size_t n = pick(0, 24); n > 0; --n) {
        std::string bytes(pick(0, 2 * bufferSize + 1), '\0');
        for (char& c : bytes) {
          c = static_cast<char>('a' + random() % 26);
        }
        put += bytes;
        const int result = writer.Put(bytes);
        // Each full buffer is handed to the thread, which writes it with the write of its
        // number; a Put then waits for the buffer handed over `bufferCount` before.
        const std::size_t handed = put.size() / bufferSize;
        if (!failAt || handed <= *failAt) {
          EXPECT_EQ(result, 0) << "no write has failed yet";
        } else if (handed >= *failAt + bufferCount) {
          EXPECT_EQ(result, kFailure) << "waited for the buffer of the failed write";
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

    std::string written;
    for (std::size_t i = 0; i < output.writes.size(); ++i) {
      const bool last = i + 1 == output.writes.size();
      const std::size_t size = output.writes[i].size();
      EXPECT_TRUE(size == bufferSize || (last && size > 0 && size < bufferSize))
          << "write " << i << " of " << size << " bytes";
      written += output.writes[i];
    }
    if (!drop && reported == 0) {
      const std::size_t writes = (put.size() + bufferSize - 1) / bufferSize;
      const bool fails = failAt && *failAt < writes;
      EXPECT_EQ(finished, fails ? kFailure : 0);
      EXPECT_EQ(written, fails ? put.substr(0, *failAt * bufferSize) : put);
    } else {
      // Whole buffers only, up to where the failed write would have begun.
      EXPECT_EQ(written.size() % bufferSize, 0u);
      if (failAt) {
        EXPECT_LE(written.size(), *failAt * bufferSize);
      }
      EXPECT_EQ(written, put.substr(0, written.size()));
    }
  });
}

}  // namespace
}  // namespace tamrisk::platform::posix
