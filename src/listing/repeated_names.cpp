#include "listing/repeated_names.h"

#include <span>

#include "scan/res_name.h"

namespace tamrisk {

namespace {

// Adds `key` to `table` (a power of two of slots, at most three quarters full once every key
// is in), which holds keys, a key's lowest bit set once it came twice, and 0 in an empty slot.
// Appends the key to `repeated` when it comes for the second time.
void Insert(std::uint64_t key, std::span<std::uint64_t> table,
            std::vector<std::uint64_t>& repeated) {
  const std::size_t mask = table.size() - 1;
  // A bucket's keys share their top bits: the table is placed by the ones below.
  for (std::size_t at = (key >> 1) & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = table[at];
    if (slot == 0) {
      table[at] = key;
      return;
    }
    if ((slot | 1) == (key | 1)) {
      if (slot == key) {
        table[at] = key | 1;
        repeated.push_back(key);
      }
      return;
    }
  }
}

}  // namespace

const std::uint64_t TNameDigests::kEmpty = TResName().Digest();

TRepeatedNames TNameDigests::Repeated() const {
  TRepeatedNames found;
  // The thread's scratch memory, kept from one section to the next.
  static thread_local std::vector<std::uint64_t> placed;
  static thread_local std::vector<std::uint64_t> slots;
  if (count_ <= kFew) {
    slots.assign(TRepeatedNames::TableSize(count_), 0);
    ForEach([&](std::uint64_t digest) { Insert(KeyOf(digest), slots, found.keys_); });
    std::sort(found.keys_.begin(), found.keys_.end());
    return found;
  }
  constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
  const int shift = 64 - kBucketBits;
  std::array<std::size_t, kBuckets + 1> starts{};
  ForEach([&](std::uint64_t digest) { ++starts[(digest >> shift) + 1]; });
  std::size_t largest = 0;
  for (std::size_t b = 1; b <= kBuckets; ++b) {
    largest = std::max(largest, starts[b]);
    starts[b] += starts[b - 1];
  }
  placed.resize(count_);
  std::array<std::size_t, kBuckets> next;
  std::copy(starts.begin(), starts.end() - 1, next.begin());
  ForEach([&](std::uint64_t digest) { placed[next[digest >> shift]++] = KeyOf(digest); });
  slots.assign(TRepeatedNames::TableSize(largest), 0);
  for (std::size_t b = 0; b < kBuckets; ++b) {
    const std::size_t count = starts[b + 1] - starts[b];
    if (count < 2) {
      continue;
    }
    const std::span<std::uint64_t> table = std::span(slots).first(TRepeatedNames::TableSize(count));
    for (std::size_t i = starts[b]; i < starts[b + 1]; ++i) {
      Insert(placed[i], table, found.keys_);
    }
    std::fill(table.begin(), table.end(), 0);
  }
  std::sort(found.keys_.begin(), found.keys_.end());
  return found;
}

}  // namespace tamrisk
