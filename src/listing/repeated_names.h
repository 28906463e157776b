#pragma once

// Which resource names of a section come twice or more, found from a 64-bit digest of each
// (TResName::Digest) rather than the names. Once the section is whole, a few thousand digests
// are told apart in one table; more are sorted into buckets by their top bits, and each bucket
// is told apart in a table small enough to stay in the processor's cache: a section of a
// quarter of a million entries takes about two milliseconds. The names themselves are looked at
// again only where a digest came twice.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamrisk {

class TRepeatedNames;

// The digests of the names of one section, kept as they come.
class TNameDigests {
 public:
  // Takes the digest of one more name. Throws std::bad_alloc when memory runs out.
  void Add(std::uint64_t digest) {
    empty_ = empty_ || digest == kEmpty;
    if (count_ % kChunk == 0 && count_ / kChunk == chunks_.size()) {
      chunks_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kChunk));
    }
    chunks_[count_ / kChunk][count_ % kChunk] = digest;
    ++count_;
  }

  // Whether an empty name came.
  bool Empty() const { return empty_; }

  // The digests that came twice or more: a few thousand told apart in one table; more sorted
  // into 256 buckets by their top bits, a pass to count and a pass to place them, and each
  // bucket told apart in a table of its own: up to a million names, a few thousand a bucket,
  // whose table stays in the processor's cache. Throws std::bad_alloc when memory runs out.
  TRepeatedNames Repeated() const;

  // Forgets the digests taken, for the next section; the memory stays for it.
  void Clear() noexcept {
    count_ = 0;
    empty_ = false;
  }

  // The digest of the empty name.
  static const std::uint64_t kEmpty;

 private:
  friend class TRepeatedNames;

  // Sections of at most this many digests are looked at in one table, which stays in the
  // processor's cache as it is.
  static constexpr std::size_t kFew = 4096;
  // The top bits that choose a larger section's digest's bucket.
  static constexpr int kBucketBits = 8;
  // A digest is known by its key: the digest with its lowest bit cleared, and never 0. Two
  // digests that differ in that bit alone are taken for one, which a look at the names sorts
  // out.
  static std::uint64_t KeyOf(std::uint64_t digest) {
    const std::uint64_t key = digest & ~std::uint64_t{1};
    return key == 0 ? 2 : key;
  }

  // Calls each(digest) for every digest taken.
  template <typename TEach>
  void ForEach(TEach&& each) const {
    for (std::size_t i = 0; i < count_; i += kChunk) {
      const std::uint64_t* const chunk = chunks_[i / kChunk].get();
      for (std::size_t j = 0, end = std::min(kChunk, count_ - i); j < end; ++j) {
        each(chunk[j]);
      }
    }
  }

  // The digests are kept in chunks of this many, which never move.
  static constexpr std::size_t kChunk = 4096;
  std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;
  std::size_t count_ = 0;
  bool empty_ = false;
};

// The digests that came twice or more among those of a section (see TNameDigests).
class TRepeatedNames {
 public:
  // Whether none came twice.
  bool None() const { return keys_.empty(); }

  // Whether `digest` may be one of those that came twice.
  bool MayHold(std::uint64_t digest) const {
    return std::binary_search(keys_.begin(), keys_.end(), TNameDigests::KeyOf(digest));
  }

 private:
  friend class TNameDigests;

  // A table for `count` values: a power of two of slots, a quarter of them or more empty.
  static constexpr std::size_t TableSize(std::size_t count) {
    return std::bit_ceil(std::max<std::size_t>(count + count / 3 + 1, 16));
  }

  std::vector<std::uint64_t> keys_;  // sorted
};

}  // namespace tamrisk
