#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tamrisk::platform {
namespace {

TEST(LowerCase, ChangesOnlyAToZSoThatUtf8NamesSurvive) {
  std::string text = "D\xC3\x89J\xC3\x80 Caf\xC3\xA9 AZ az @[`{";
  LowerCase(text);
  EXPECT_EQ(text, "d\xC3\x89j\xC3\x80 caf\xC3\xA9 az az @[`{");
}

TEST(ProgramArguments, AreTheArgumentsAfterTheNameWithEmptyOnesSkipped) {
  char name[] = "tamrisk", empty[] = "", a[] = "Data dir", b[] = "\"q\"";
  char* argv[] = {name, empty, a, empty, b, nullptr};
  EXPECT_EQ(ProgramArguments(5, argv), (std::vector<std::string>{"Data dir", "\"q\""}));
}

}  // namespace
}  // namespace tamrisk::platform
