#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace tamrisk {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheRunTimesRules) {
  const struct {
    std::string_view text;
    Args args;
  } cases[] = {
      {"tamrisk", {"tamrisk"}},
      {"", {}},
      {"tamrisk Data OUT", {"tamrisk", "Data", "OUT"}},
      {"  tamrisk\tC:\\Res\\Maps  LIST\r\n1 ", {"tamrisk", "C:\\Res\\Maps", "LIST", "1"}},
      {"tamrisk \"C:\\My Res\" out 1", {"tamrisk", "C:\\My Res", "out", "1"}},
      {"tamrisk \"\" data out", {"tamrisk", "data", "out"}},
      {"tamrisk \"\"  \"\" data", {"tamrisk", "data"}},
      {"tamrisk da\"ta\" out", {"tamrisk", "data", "out"}},
      {"tamrisk a\"\"b", {"tamrisk", "ab"}},
      {"tamrisk \"a\"\"b\"c", {"tamrisk", "abc"}},
      {"tamrisk data out \"", {"tamrisk", "data", "out"}},
      {"tamrisk data \"out", {"tamrisk", "data", "out"}},
      {"tamrisk data \"out 1", {"tamrisk", "data", "out 1"}},
      {"tamrisk \" data\" out", {"tamrisk", " data", "out"}},
      {"tamrisk \"a\tb\"", {"tamrisk", "a\tb"}},
      // No escape character: backslashes stay, and the next quote always ends a stretch.
      {"tamrisk \"C:\\Res\\\" out", {"tamrisk", "C:\\Res\\", "out"}},
      {"tamrisk a\\\"b c\"", {"tamrisk", "a\\b c"}},
      // A 0x00 ends the text; bytes above 0x7F belong to arguments.
      {std::string_view("tamrisk a\0b", 11), {"tamrisk", "a"}},
      {"tamrisk caf\xE9 \x80\xFF", {"tamrisk", "caf\xE9", "\x80\xFF"}},
      // The count stops at the first empty argument.
      {"tamrisk a \"\" b", {"tamrisk", "a", "b"}},
      {"\"C:\\Program Files\\tamrisk.exe\" x", {"C:\\Program Files\\tamrisk.exe", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
  }
}

// A code page whose bytes 0x81 to 0x9F lead a two-byte character, as Shift JIS does.
std::size_t StepDoubleByte(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  return (lead >= 0x81 && lead <= 0x9F && at + 1 < text.size()) ? at + 2 : at + 1;
}

TEST(SplitCommandLine, StepsOverDoubleByteCharactersWhole) {
  // The second byte of each character is a quote or a space: it must not count as one.
  EXPECT_EQ(SplitCommandLine("t \"\x81\"x\" y", StepDoubleByte), (Args{"t", "\x81\"x", "y"}));
  EXPECT_EQ(SplitCommandLine("t a\x81 b", StepDoubleByte), (Args{"t", "a\x81 b"}));
  EXPECT_EQ(SplitCommandLine("t \"\x81", StepDoubleByte), (Args{"t", "\x81"}));
  // A step that would go nowhere or past the end is kept in bounds.
  EXPECT_EQ(SplitCommandLine("t ab", [](std::string_view, std::size_t at) { return at; }),
            (Args{"t", "ab"}));
  EXPECT_EQ(SplitCommandLine("t ab", [](std::string_view, std::size_t at) { return at + 9; }),
            (Args{"t ab"}));
}

}  // namespace
}  // namespace tamrisk
