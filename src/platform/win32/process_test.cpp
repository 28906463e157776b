#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tamrisk::platform {
namespace {

TEST(LowerCase, FollowsTheAnsiCodePage) {
  // In code page 1252: É (0xC9) and À (0xC0) have the lower case é (0xE9) and à (0xE0).
  std::string text = "D\xC9J\xC0 Caf\xE9 AZ";
  LowerCase(text);
  EXPECT_EQ(text, "d\xE9j\xE0 caf\xE9 az");
}

}  // namespace
}  // namespace tamrisk::platform
