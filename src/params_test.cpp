#include "params.h"

#include <gtest/gtest.h>

namespace tamrisk {
namespace {

TEST(JoinArgs, PutsOneSpaceAfterEveryArgumentAndChangesNothingElse) {
  EXPECT_EQ(JoinArgs({}), "");
  EXPECT_EQ(JoinArgs({"Data", "OUT"}), "Data OUT ");
  EXPECT_EQ(JoinArgs({"C:\\My Res", "out", "1"}), "C:\\My Res out 1 ");
  EXPECT_EQ(JoinArgs({" data", "\"q\""}), " data \"q\" ");
}

TEST(SplitParams, CutsTrimsAndLowerCasesTheFirstThreeWords) {
  struct Case {
    std::vector<std::string> args;
    std::string directory, output, mode;
  } cases[] = {
      {{}, "", "", ""},
      {{"Data", "OUT"}, "data", "out", ""},
      {{"C:\\Res\\Maps", "LIST", "1"}, "c:\\res\\maps", "list", "1"},
      // One argument holding a space is cut again at the space.
      {{"C:\\My Res", "out", "1"}, "c:\\my", "res", "out"},
      {{"a", "b", "1", "more", "words"}, "a", "b", "1"},
      // Two spaces in a row give an empty word, so the usage path follows.
      {{" data", "out"}, "", "data", "out"},
      {{"a  b", "c"}, "a", "", "b"},
      // A tab inside a word stays; a word of control bytes alone is empty.
      {{"a\tb", "out"}, "a\tb", "out", ""},
      {{"\t", "out", "x"}, "", "out", "x"},
  };
  for (const Case& c : cases) {
    const std::string line = JoinArgs(c.args);
    const TParamRec params = SplitParams(line);
    EXPECT_EQ(params.Line, line);
    EXPECT_EQ(params.Directory, c.directory) << line;
    EXPECT_EQ(params.Output, c.output) << line;
    EXPECT_EQ(params.Mode, c.mode) << line;
  }
}

TEST(SplitParams, LastWordRunsToTheEndOfALineWithoutTrailingSpace) {
  const TParamRec params = SplitParams("a b");
  EXPECT_EQ(params.Directory, "a");
  EXPECT_EQ(params.Output, "b");
  EXPECT_EQ(params.Mode, "");
}

}  // namespace
}  // namespace tamrisk
