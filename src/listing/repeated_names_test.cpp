#include "listing/repeated_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tamrisk {
namespace {

// The repeated names among `digests`, found as a section's are.
TRepeatedNames RepeatedAmong(const std::vector<std::uint64_t>& digests) {
  return TRepeatedNames::Find(digests.size(), [&](const auto& add) {
    for (const std::uint64_t digest : digests) {
      add(digest);
    }
  });
}

// Digests spread over the whole range, none alike in their top 52 bits.
std::vector<std::uint64_t> Spread(std::size_t count) {
  std::vector<std::uint64_t> digests;
  for (std::uint64_t i = 1; i <= count; ++i) {
    digests.push_back(i * 0x9E3779B97F4A7C15ull);
  }
  return digests;
}

// In one table (a few digests) and in buckets (many): what came twice is found, what came
// once is not, and digests alike in the bits compared are taken for one.
TEST(RepeatedNames, FindsTheDigestsThatCameTwice) {
  for (const std::size_t count : {std::size_t{3}, std::size_t{5000}, std::size_t{300000}}) {
    SCOPED_TRACE(count);
    std::vector<std::uint64_t> digests = Spread(count);
    EXPECT_TRUE(RepeatedAmong(digests).None());
    const std::uint64_t twice = digests[1];
    const std::uint64_t thrice = digests.back();
    const std::uint64_t once = digests.front();
    digests.push_back(twice);
    digests.insert(digests.begin(), thrice);
    digests.push_back(thrice);
    const TRepeatedNames repeated = RepeatedAmong(digests);
    EXPECT_FALSE(repeated.None());
    EXPECT_TRUE(repeated.MayHold(twice));
    EXPECT_TRUE(repeated.MayHold(thrice));
    EXPECT_FALSE(repeated.MayHold(once));
    // Alike in its top 52 bits: taken for the twice-come one, which only the names can then
    // tell apart.
    EXPECT_TRUE(repeated.MayHold(twice ^ 0xFFFull));
  }
}

}  // namespace
}  // namespace tamrisk
