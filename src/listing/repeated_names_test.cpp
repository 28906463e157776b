#include "listing/repeated_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tamrisk {
namespace {

// The repeated names among `digests`, found as a section's are.
TRepeatedNames RepeatedAmong(const std::vector<std::uint64_t>& digests) {
  TNameDigests names;
  for (const std::uint64_t digest : digests) {
    names.Add(digest);
  }
  return names.Repeated();
}

// Digests spread over the whole range, no two alike but in their lowest bit.
std::vector<std::uint64_t> Spread(std::size_t count) {
  std::vector<std::uint64_t> digests;
  for (std::uint64_t i = 1; i <= count; ++i) {
    digests.push_back(i * 0x9E3779B97F4A7C15ull);
  }
  return digests;
}

// Among a few digests and among many: what came twice is found, what came once is not, and
// digests alike in the bits compared are taken for one.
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
    // Alike but in its lowest bit: taken for the twice-come one, which only the names can then
    // tell apart.
    EXPECT_TRUE(repeated.MayHold(twice ^ 1));
  }
}

// One section's digests then another's, as a folder's sections come: the second is looked at
// alone, whether it is larger or smaller, and an empty name is told of only where it came.
TEST(RepeatedNames, ASectionAfterAnotherIsLookedAtAlone) {
  const std::vector<std::uint64_t> spread = Spread(10000);
  TNameDigests names;
  for (const std::uint64_t digest : spread) {
    names.Add(digest);
    names.Add(digest);
  }
  names.Add(TNameDigests::kEmpty);
  EXPECT_TRUE(names.Empty());
  EXPECT_TRUE(names.Repeated().MayHold(spread[5000]));
  for (const std::size_t count : {std::size_t{3}, std::size_t{9000}, std::size_t{10000}}) {
    SCOPED_TRACE(count);
    names.Clear();
    for (std::size_t i = 0; i < count; ++i) {
      names.Add(spread[i]);
    }
    EXPECT_FALSE(names.Empty());
    EXPECT_TRUE(names.Repeated().None());
  }
}

}  // namespace
}  // namespace tamrisk
