#include "common/string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(TStringList, AListMovedFromIsEmptyAndCanBeFilledAgain) {
  TStringList from("\r\n");
  for (int i = 0; i < 100000; ++i) {
    from.Add(std::to_string(i));
  }
  EXPECT_EQ(from[50000], "50000");  // the index built so far moves with the lines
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

TEST(TStringList, ReadsByIndexBetweenAddsAcrossBlocks) {
  // Each line read by its index as soon as it is added, and an earlier one too, so that the
  // index grows a line at a time, past lines that start new blocks; then the whole list again
  // after Clear, which must forget the index.
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 3000; ++i) {
    lines.push_back(std::string((i * 7919) % 2000, static_cast<char>('a' + i % 26)) +
                    std::to_string(i));
  }
  TStringList list("\r\n");
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      list.Add(lines[i]);
      ASSERT_EQ(list[i], lines[i]) << i;
      ASSERT_EQ(list[i / 3], lines[i / 3]) << i;
    }
    ASSERT_GT(list.Pieces().size(), 1u);  // the lines fill more than one block
    list.Clear();
    std::reverse(lines.begin(), lines.end());
  }
}

}  // namespace
}  // namespace tamrisk
