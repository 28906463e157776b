#include "common/string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tamrisk {
namespace {

TEST(TStringList, KeepsLinesInOrderWithDuplicatesAndEmptyLines) {
  TStringList list;
  list.Add(":TEXT");
  list.Add({"res\\a.txt", "|", "A"});
  list.Add("");
  list.Add(":TEXT");
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(list[0], ":TEXT");
  EXPECT_EQ(list[1], "res\\a.txt|A");
  EXPECT_EQ(list[2], "");
  EXPECT_EQ(list[3], ":TEXT");
}

TEST(TStringList, CanBeFilledAgainAfterClear) {
  TStringList list;
  for (int i = 0; i < 1000; ++i) {
    list.Add(std::to_string(i));
  }
  EXPECT_EQ(list[999], "999");
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  list.Add("x");
  EXPECT_EQ(list[0], "x");
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  list.Add(std::string_view("a\0b", 3));
  EXPECT_EQ(list[0], std::string_view("a\0b", 3));
}

TEST(TStringList, AppendsTheLinesOfAnotherListWhetherEmptyOrNot) {
  TStringList from;
  TStringList into;
  for (int i = 0; i < 100; ++i) {
    from.Add(std::to_string(i));
  }
  into.Append(std::move(from));  // into an empty list: moved
  EXPECT_EQ(from.Count(), 0u);   // NOLINT(bugprone-use-after-move): what is left is defined
  ASSERT_EQ(into.Count(), 100u);
  EXPECT_EQ(into[99], "99");
  from.Add("a");
  from.Add("b");
  into.Append(std::move(from));  // after what the list holds: appended
  ASSERT_EQ(into.Count(), 102u);
  EXPECT_EQ(into[0], "0");
  EXPECT_EQ(into[101], "b");
  from.Add("again");  // the emptied list fills anew
  EXPECT_EQ(from.Count(), 1u);
  EXPECT_EQ(from[0], "again");
}

TEST(TStringList, DrainHandsOnEveryLineInOrderWhileItsBlocksFillAnotherList) {
  // Enough lines for several blocks, each drained into a longer line of a second list, which
  // takes the drained blocks as it grows.
  TStringList from;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 60000; ++i) {
    lines.push_back(std::string(i % 150, 'p') + std::to_string(i));
    from.Add(lines.back());
  }
  TStringList into;
  std::size_t used = 0;
  from.Drain([&](std::string_view line) {
    ASSERT_EQ(line, lines[used]) << used;
    into.Add({line, "|", line});
    ++used;
  });
  EXPECT_EQ(used, lines.size());
  EXPECT_EQ(from.Count(), 0u);
  EXPECT_EQ(from.begin(), from.end());
  ASSERT_EQ(into.Count(), lines.size());
  std::size_t i = 0;
  for (const std::string_view line : into) {
    ASSERT_EQ(line, lines[i] + "|" + lines[i]) << i;
    ++i;
  }
  from.Add("again");  // the drained list fills anew
  EXPECT_EQ(from[0], "again");
}

TEST(TStringList, ADrainThatThrowsLeavesTheListEmptyAndUsable) {
  // Thrown at the first line, at a line of a later block (the earlier blocks already handed
  // back), and at the last line.
  for (const std::size_t at : {std::size_t{0}, std::size_t{90000}, std::size_t{99999}}) {
    TStringList list;
    for (int i = 0; i < 100000; ++i) {
      list.Add(std::string(40, 'd') + std::to_string(i));
    }
    std::size_t seen = 0;
    EXPECT_THROW(list.Drain([&](std::string_view) {
      if (seen++ == at) {
        throw std::runtime_error("stop");
      }
    }),
                 std::runtime_error);
    EXPECT_EQ(list.Count(), 0u) << at;
    list.Clear();
    list.Add("x");
    EXPECT_EQ(list[0], "x") << at;
  }
}

TEST(TStringList, AListMovedFromIsEmptyAndCanBeFilledAgain) {
  TStringList from("\r\n");
  for (int i = 0; i < 100000; ++i) {
    from.Add(std::to_string(i));
  }
  TStringList to(std::move(from));
  EXPECT_EQ(to.Count(), 100000u);
  EXPECT_EQ(to[99999], "99999");
  EXPECT_EQ(to.LineEnd(), "\r\n");
  EXPECT_EQ(from.Count(), 0u);  // NOLINT(bugprone-use-after-move): what is left is defined
  EXPECT_EQ(from.begin(), from.end());
  from.Add("again");
  EXPECT_EQ(from[0], "again");
  EXPECT_EQ(from.Pieces()[0], "again\r\n");
}

TEST(TStringList, HoldsLinesOfEverySizeAcrossBlocksAndReadsThemInOrderAndAtRandom) {
  // Lengths around the one-byte length limit and the block size, empty lines among them, in a
  // list long enough to fill several blocks; then the same list filled again after Clear. With
  // a line end, the blocks hold the lines each followed by it, as a file would.
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 12000; ++i) {
    const std::size_t length = (i * 7919) % 1000;
    lines.push_back(std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  lines.insert(lines.begin() + 100, std::string((2 << 20) + 5, 'x'));  // over a block
  lines.insert(lines.begin() + 101, std::string(127, 'y'));
  lines.insert(lines.begin() + 102, std::string(128, 'z'));
  for (std::size_t i = 200; i < 12000; i += 997) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), std::string());
  }
  for (const std::string_view lineEnd : {std::string_view(), std::string_view("\r\n")}) {
    TStringList list(lineEnd);
    for (int round = 0; round < 2; ++round) {
      for (const std::string& line : lines) {
        list.Add(line);
      }
      ASSERT_EQ(list.Count(), lines.size());
      std::vector<std::string_view> inOrder;
      for (const std::string_view line : list) {
        inOrder.push_back(line);
      }
      ASSERT_EQ(inOrder, std::vector<std::string_view>(lines.begin(), lines.end()));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(list[i], lines[i]) << i;
      }
      for (std::size_t i = lines.size(); i-- > 0;) {
        ASSERT_EQ(list[i], lines[i]) << i;
      }
      for (std::size_t i = 0; i < lines.size(); i += 37) {
        ASSERT_EQ(list[(i * 101) % lines.size()], lines[(i * 101) % lines.size()]);
      }
      std::string text;
      for (const std::string& line : lines) {
        text.append(line).append(lineEnd);
      }
      std::string pieces;
      for (const std::string_view piece : list.Pieces()) {
        pieces.append(piece);
      }
      ASSERT_TRUE(pieces == text) << "line end of " << lineEnd.size() << " bytes";
      list.Clear();
      EXPECT_EQ(list.begin(), list.end());
      EXPECT_TRUE(list.Pieces().empty());
      std::reverse(lines.begin(), lines.end());
    }
  }
}

TEST(TStringList, AppendsWithALineEndOfItsOwnFromAListWithout) {
  TStringList plain;
  plain.Add("a");
  plain.Add("");
  plain.Add("bc");
  TStringList ended("\r\n");
  ended.Append(std::move(plain));
  ASSERT_EQ(ended.Count(), 3u);
  EXPECT_EQ(ended[2], "bc");
  ASSERT_EQ(ended.Pieces().size(), 1u);
  EXPECT_EQ(ended.Pieces()[0], "a\r\n\r\nbc\r\n");
  EXPECT_EQ(plain.Count(), 0u);  // NOLINT(bugprone-use-after-move): what is left is defined
}

}  // namespace
}  // namespace tamrisk
