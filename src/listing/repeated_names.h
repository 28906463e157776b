#pragma once

// Which resource names of a section come twice or more, found from a 64-bit digest of each
// (TResName::Digest) rather than the names: a section of a million entries is looked at in a
// few milliseconds, a few hundred digests at a time. The names themselves are looked at again
// only where a digest came twice.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/large_block.h"

namespace tamrisk {

// Digests kept one after another as they come, in blocks of the thread's pool.
class TDigestList {
 public:
  // Takes one more. Throws std::bad_alloc when memory runs out.
  void Add(std::uint64_t digest) {
    if (next_ == end_) {
      MoreRoom();
    }
    *next_++ = digest;
  }

  // Hands every digest taken to `take`, in the order they came.
  template <typename TTake>
  void ForEach(TTake&& take) const {
    for (std::size_t i = 0; i < blocks_.Count(); ++i) {
      const auto* digest = reinterpret_cast<const std::uint64_t*>(blocks_[i].bytes.get());
      const std::uint64_t* const end =
          i + 1 == blocks_.Count() ? next_
                                   : reinterpret_cast<const std::uint64_t*>(blocks_[i].Front());
      for (; digest != end; ++digest) {
        take(*digest);
      }
    }
  }

  // Forgets the digests, and hands the blocks back to the thread's pool.
  void Clear() noexcept {
    blocks_.Clear();
    next_ = end_ = nullptr;
  }

 private:
  // Keeps the digests of the room being filled (a block's front marks their end), and makes
  // room for more.
  void MoreRoom();

  TBlockArena blocks_;
  std::uint64_t* next_ = nullptr;  // where the next one goes, in the last block
  std::uint64_t* end_ = nullptr;   // the end of the room there
};

// The digests that came twice or more among those of a section: each known by its top 32 to
// 52 bits, so that two digests alike in those bits are taken for one, which a look at their
// names sorts out.
class TRepeatedNames {
 public:
  // Finds them among the digests that `digests(add)` hands to `add`, about `count` of them.
  // `digests` is called once or twice and must hand over the same digests each time. Throws
  // std::bad_alloc when memory runs out.
  template <typename TDigests>
  static TRepeatedNames Find(std::size_t count, TDigests&& digests);

  // Whether none came twice.
  bool None() const { return keys_.empty(); }

  // Whether `digest` may be one of those that came twice.
  bool MayHold(std::uint64_t digest) const {
    return std::binary_search(keys_.begin(), keys_.end(), KeyOf(digest));
  }

 private:
  // Digests are sorted into 2^bits_ buckets by their top bits, and within a bucket told apart
  // by the 32 bits below those, in a table small enough to stay in the processor's cache: a
  // table's slot holds those bits with the lowest one cleared, and never 0; that bit is set
  // once they came twice; 0 is an empty slot.
  explicit TRepeatedNames(int bits) : bits_(bits) {}

  std::size_t BucketOf(std::uint64_t digest) const {
    return bits_ == 0 ? 0 : static_cast<std::size_t>(digest >> (64 - bits_));
  }
  static std::uint32_t ValueOf(std::uint64_t digest, int bits) {
    const auto value = static_cast<std::uint32_t>(digest >> (32 - bits)) & ~std::uint32_t{1};
    return value == 0 ? 2 : value;
  }
  // A digest's bucket and value in one key.
  std::uint64_t KeyOf(std::uint64_t digest) const {
    return (std::uint64_t{BucketOf(digest)} << 32) | ValueOf(digest, bits_);
  }
  // A table for `count` values: a power of two of slots, a quarter of them or more empty.
  static constexpr std::size_t TableSize(std::size_t count) {
    return std::bit_ceil(std::max<std::size_t>(count + count / 3 + 1, 16));
  }
  // Adds `value` of the bucket `bucket` to `table`, of TableSize slots; keeps its key when it
  // comes for the second time.
  void Insert(std::uint32_t value, std::size_t bucket, std::span<std::uint32_t> table) {
    const std::size_t mask = table.size() - 1;
    for (std::size_t at = (value >> 1) & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = table[at];
      if (slot == 0) {
        table[at] = value;
        return;
      }
      if ((slot | 1) == (value | 1)) {
        if (slot == value) {
          table[at] = value | 1;
          keys_.push_back((std::uint64_t{bucket} << 32) | value);
        }
        return;
      }
    }
  }
  // Finds them among the values of `buckets`, whose bucket b holds the values from starts[b] to
  // starts[b + 1], in a table for the largest; sorts the keys.
  void FindInBuckets(std::span<const std::uint32_t> buckets, std::span<const std::size_t> starts);

  // Sections of at most this many digests are looked at in one table, on the stack.
  static constexpr std::size_t kFew = 4096;
  // Larger ones are sorted into buckets of about this many.
  static constexpr std::size_t kBucket = 512;

  int bits_;
  std::vector<std::uint64_t> keys_;  // sorted
};

// The room FindInBuckets takes for a section's values: from the thread's pool of blocks, which
// it goes back to.
class TValueRoom {
 public:
  // Room for `count` values. Throws std::bad_alloc when memory runs out.
  explicit TValueRoom(std::size_t count);
  std::span<std::uint32_t> Values() const { return values_; }

 private:
  TBlockArena blocks_;
  std::span<std::uint32_t> values_;
};

template <typename TDigests>
TRepeatedNames TRepeatedNames::Find(std::size_t count, TDigests&& digests) {
  if (count <= kFew) {
    TRepeatedNames found(0);
    std::array<std::uint32_t, TableSize(kFew)> slots;
    const std::span<std::uint32_t> table = std::span(slots).first(TableSize(count));
    std::fill(table.begin(), table.end(), 0);
    digests([&](std::uint64_t digest) { found.Insert(ValueOf(digest, 0), 0, table); });
    std::sort(found.keys_.begin(), found.keys_.end());
    return found;
  }
  TRepeatedNames found(std::min(20, static_cast<int>(std::bit_width(count / kBucket))));
  std::vector<std::size_t> starts((std::size_t{1} << found.bits_) + 1, 0);
  digests([&](std::uint64_t digest) { ++starts[found.BucketOf(digest) + 1]; });
  for (std::size_t b = 1; b < starts.size(); ++b) {
    starts[b] += starts[b - 1];
  }
  const TValueRoom room(starts.back());
  const std::span<std::uint32_t> buckets = room.Values();
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  digests([&](std::uint64_t digest) {
    buckets[next[found.BucketOf(digest)]++] = ValueOf(digest, found.bits_);
  });
  found.FindInBuckets(buckets, starts);
  return found;
}

}  // namespace tamrisk
