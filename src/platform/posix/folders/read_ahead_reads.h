#pragma once

// Reading a folder for the read-ahead's tests: plainly, without reading ahead, or through a take
// as the directory search reads it, each read coming to a TOutcome to compare; and the plans and
// random rounds the tests read.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/folders/read_ahead.h"
#include "support/model_rounds.h"

namespace tamrisk::platform::posix {

// What reading a folder came to: its bytes, and how it ended ("end", "failed 5", "open 2").
struct TOutcome {
  std::string bytes;
  std::string end;
  bool operator==(const TOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TOutcome& outcome) {
  return out << '"' << outcome.bytes << "\" " << outcome.end;
}

// Reads `folder` from `source` without any reading ahead, `size` bytes at a time.
inline TOutcome PlainRead(TFolderSource& source, std::string_view folder, std::size_t size) {
  TOutcome outcome;
  const auto [fd, err] = source.Open(TFolderPart{folder});
  if (err != 0) {
    outcome.end = "open " + std::to_string(err);
    return outcome;
  }
  std::string buffer(size, '\0');
  TReadPlace place(TRange{});
  for (;;) {
    const auto [got, readErr] = source.Read(fd.Get(), place, std::span(buffer));
    if (readErr != 0) {
      outcome.end = "failed " + std::to_string(readErr);
      return outcome;
    }
    if (got == 0) {
      outcome.end = "end";
      return outcome;
    }
    outcome.bytes.append(buffer, 0, got);
  }
}

// Thrown by a feed that gives up midway, as a sink that runs out of memory does.
struct TGiveUp {};

// Reads `folder` through `take` as the directory search does (ReadFolder); one that the caller
// reads itself is read `size` bytes at a time. The feed gives up at the batch with index
// `giveUpAt`, if it comes.
inline TOutcome ReadThrough(TReadAhead::TTake& take, TFolderSource& source, std::string_view folder,
                            std::size_t size = 3, std::size_t giveUpAt = std::string::npos) {
  TOutcome outcome;
  std::string buffer(size, '\0');
  std::size_t batches = 0;
  const TSysResult<TFolderRead> read =
      ReadFolder(take, source, folder, std::span(buffer), [&](std::span<const char> batch) {
        if (batches++ == giveUpAt) {
          throw TGiveUp();
        }
        EXPECT_FALSE(batch.empty());
        outcome.bytes.append(batch.data(), batch.size());
      });
  EXPECT_EQ(read.value.delivered, !outcome.bytes.empty());
  if (read.code == 0) {
    outcome.end = "end";
  } else {
    outcome.end = (read.value.opened ? "failed " : "open ") + std::to_string(read.code);
  }
  return outcome;
}

// Runs round(below) `rounds` times, each with a seed of its own (tamrisk::testing::ForEachSeed,
// which names the seed of a round that fails or hangs); below(n) is a random number under n,
// drawn from the round's seed.
template <typename Round>
void ForRandomRounds(std::uint32_t rounds, Round&& round) {
  tamrisk::testing::ForEachSeed(rounds, [&](std::uint32_t seed) {
    std::mt19937 random(seed);
    round([&](std::size_t n) { return static_cast<std::size_t>(random() % n); });
  });
}

// The plan's folders as the read-ahead takes them, each a whole part.
inline std::vector<TFolderPart> Views(const std::vector<std::string>& plan) {
  std::vector<TFolderPart> parts;
  for (const std::string& folder : plan) {
    parts.push_back(TFolderPart{folder});
  }
  return parts;
}

}  // namespace tamrisk::platform::posix
