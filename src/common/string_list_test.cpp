#include "common/string_list.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(TStringList, CanBeFilledAgainAfterClearAndFree) {
  TStringList list;
  for (int i = 0; i < 1000; ++i) {
    list.Add(std::to_string(i));
  }
  EXPECT_EQ(list[999], "999");
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  list.Add("x");
  EXPECT_EQ(list[0], "x");
  list.Free();
  EXPECT_EQ(list.Count(), 0u);
  list.Add(std::string_view("a\0b", 3));
  EXPECT_EQ(list[0], std::string_view("a\0b", 3));
}

}  // namespace
}  // namespace tamrisk
