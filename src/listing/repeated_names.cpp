#include "listing/repeated_names.h"

namespace tamrisk {

void TDigestList::MoreRoom() {
  if (blocks_.Count() > 0) {
    TBlockArena::TBlock& last = blocks_.Last();
    last.front = reinterpret_cast<char*>(next_) - last.bytes.get();
  }
  TBlockArena::TBlock& block = blocks_.Reserve(sizeof(std::uint64_t));
  next_ = reinterpret_cast<std::uint64_t*>(block.Front());
  end_ = next_ + block.Room() / sizeof(std::uint64_t);
}

TValueRoom::TValueRoom(std::size_t count) {
  if (count > 0) {
    TBlockArena::TBlock& block = blocks_.Reserve(count * sizeof(std::uint32_t));
    values_ = std::span(reinterpret_cast<std::uint32_t*>(block.Front()), count);
  }
}

void TRepeatedNames::FindInBuckets(std::span<const std::uint32_t> buckets,
                                   std::span<const std::size_t> starts) {
  std::size_t largest = 0;
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    largest = std::max(largest, starts[b + 1] - starts[b]);
  }
  std::vector<std::uint32_t> slots(TableSize(largest), 0);
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    const std::span<std::uint32_t> table =
        std::span(slots).first(TableSize(starts[b + 1] - starts[b]));
    for (std::size_t i = starts[b]; i < starts[b + 1]; ++i) {
      Insert(buckets[i], b, table);
    }
    std::fill(table.begin(), table.end(), 0);
  }
  std::sort(keys_.begin(), keys_.end());
}

}  // namespace tamrisk
