/*
 * Table-driven checks of the byte helpers, aimed at the places where their fast paths change over:
 * word to single bytes, short to long suffix, ASCII to higher bytes. FindLast is compared with the
 * standard rfind over growing prefixes, while the other tests state their expected results
 * outright.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

namespace tamrisk {
namespace {

// The case with zero bytes gives its length, 3, because a view made from the bare literal would
// end at the first zero byte.
TEST(TrimBlanks, RemovesControlBytesAndSpacesAtBothEndsOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\r\n\x01 ", ""},
      {std::string_view("\0a\0", 3), "a"},
      {" data ", "data"},
      {"a\tb", "a\tb"},
      {"\x1F"
       "x y"
       "\x20",
       "x y"},
      {"\x80\xFF", "\x80\xFF"},  // bytes above 0x7F are not blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.in), c.out) << '"' << c.in << '"';
  }
}

// The name's length picks the path: "readme.txt" has ten bytes and is compared as a word, "a.TxT"
// has five and goes byte by byte. ".tar.gzip" has nine bytes, one too many for the word, so it
// takes the loop even for long names. The masks with "?" or several stars reach the backtracking
// matcher.
TEST(MaskMatches, ExtensionMasksIgnoreTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view name, mask;
    bool matches;
  } cases[] = {
      {"readme.txt", "*.txt", true},
      {"README.TXT", "*.txt", true},
      {"a.TxT", "*.txt", true},
      {".txt", "*.txt", true},
      {"pack.tar.txt", "*.txt", true},
      {"x.txtx", "*.txt", false},
      {"txt", "*.txt", false},
      {"a.tx", "*.txt", false},
      {"atxt", "*.txt", false},
      {"a.wav", "*.txt", false},
      {"Shot.WAV", "*.wav", true},
      {"w.tga", "*.tga", true},
      {"\xC3\xA9.txt", "*.txt", true},
      {"a.t\xC3\xA9", "*.t\xC3\x89", false},  // no case folding above 0x7F
      {"README", "*.*", true},
      {".hidden", "*.*", true},
      {"", "*.*", true},
      {"a.b", "*", true},
      {"ab", "a?", true},
      {"abc", "a?", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*c", false},
      // Long names and long suffixes, past the eight bytes compared at once.
      {"a_rather_long_name.TGA", "*.tga", true},
      {"a_rather_long_name.tgb", "*.tga", false},
      {"a_rather_long_name\x0E"
       "txt",
       "*.txt", false},  // 0x0E is "." with the letter bit
      {"archive.tar.gzip", "*.tar.gzip", true},
      {"archive.TAR.GZIP", "*.tar.gzip", true},
      {"archive.taz.gzip", "*.tar.gzip", false},
      {"x.TAR.GZIP", "*.tar.gzip", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskMatches(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
  }
}

TEST(FindLast, FindsTheLastByteAtAnyPlaceOfAWord) {
  const std::string text = "a.b.c\\defghijklmnop.qrstuvwxyz0123456789";
  // Growing the prefix by one byte each time shifts every word boundary, so each byte looked for
  // is met at different places of a word and in the leftover front bytes; "#" is absent
  // throughout.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    const std::string_view prefix = std::string_view(text).substr(0, length);
    for (char c : {'.', '\\', 'a', 'z', '9', '#'}) {
      EXPECT_EQ(FindLast(prefix, c), prefix.rfind(c)) << prefix << " " << c;
    }
  }
  // Bytes one bit away from the one looked for, next to it on either side.
  const std::string near = "./\\]-.\\\x2F.\x5D\\.\\\xAE\xDC";
  // "/" and "]" differ from "." and "\" in the lowest bit, where a borrowing subtraction would
  // mark them falsely beside a real match; 0xAE and 0xDC differ in the high bit alone, which
  // MarkBytes must not ignore.
  for (std::size_t length = 0; length <= near.size(); ++length) {
    const std::string_view prefix = std::string_view(near).substr(0, length);
    for (char c : {'.', '\\'}) {
      EXPECT_EQ(FindLast(prefix, c), prefix.rfind(c)) << prefix << " " << c;
    }
  }
  // Four bytes never fill a word, so this exercises the single-byte loop alone, with a zero byte
  // inside the text.
  EXPECT_EQ(FindLast(std::string_view("\x80\xFF\x00\xFF", 4), '\xFF'), 3u);
  EXPECT_EQ(FindLast("", '.'), std::string_view::npos);
}

TEST(EscapeForDisplay, ShowsEveryByteThatCouldBreakALineOrAnEntry) {
  EXPECT_EQ(EscapeForDisplay("plain name.txt"), "plain name.txt");
  EXPECT_EQ(EscapeForDisplay("a\r\nb|c\\d"), "a\\r\\nb\\|c\\\\d");
  EXPECT_EQ(EscapeForDisplay("\t\x1B\x7F"), "\\x09\\x1B\\x7F");
  // Bytes above 0x7F pass unchanged, even where char is signed and they compare below 0x20.
  EXPECT_EQ(EscapeForDisplay("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace tamrisk
