#include "scan/res_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamrisk {
namespace {

struct NameCase {
  std::string_view path, base, res;
};

// The base and resource names of ordinary paths, then of the edges.
TEST(ResName, NamesPathsByTheirLastComponentWithoutExtension) {
  const NameCase cases[] = {
      {"res\\readme.txt", "readme", "README"},
      {"res\\Wall01.tga", "Wall01", "WALL01"},
      {"res\\maps", "maps", "MAPS"},
      {"res\\pack.tar.gz", "pack.tar", "PACK.TAR"},
      {"notes.txt", "notes", "NOTES"},
      {"res\\music\\Shot_2.wav", "Shot_2", "SHOT_2"},
      {"res\\VeryLongTextureName01.tga", "VeryLongTextureName01", "VERYLONGTEXTUREN"},
      {"res\\Grass Tile 1.tga", "Grass Tile 1", "GRASS TILE 1"},
      {"res\\caf\xE9.wav", "caf\xE9", "CAF\xE9"},
      {"res\\walls.old", "walls", "WALLS"},
      {"old.res\\readme", "", ""},
      {"old.res\\readme.txt", "readme", "README"},
      {".\\res\\maps", "", ""},
      // Edges: nothing to name, dots at the ends, the 16-byte cut.
      {"", "", ""},
      {"res\\", "", ""},
      {"res\\.txt", "", ""},
      {"res\\.hidden.txt", ".hidden", ".HIDDEN"},
      {".txt", "", ""},
      {"res\\x.", "x", "X"},
      {"res\\ABCDEFGHIJKLMNOP.tga", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"res\\abcdefghijklmnopq.tga", "abcdefghijklmnopq", "ABCDEFGHIJKLMNOP"},
      {"res\\Az_09 -~{}.wav", "Az_09 -~{}", "AZ_09 -~{}"},
      // Bytes above 0x7F pass unchanged, and the cut may fall inside a UTF-8 character.
      {"res\\\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.txt",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"a/b.txt", "a/b", "A/B"},  // only "\" separates
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(ResName(c.path).View(), c.res) << c.path;
  }
}

// BaseName as its definition reads: the last component, cut at its last dot.
std::string_view ReferenceBaseName(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view last = path.substr(start);
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos) {
    return last.substr(0, dot);
  }
  return path.substr(0, start).find('.') == std::string_view::npos ? last : std::string_view();
}

TEST(BaseName, AgreesWithItsDefinitionWhereverTheDotsAndBackslashesStand) {
  // Every path of up to 10 bytes made of "a", "." and "\\", then longer ones where the two
  // fall in and across several words.
  std::vector<std::string> paths = {""};
  for (std::size_t begin = 0, length = 1; length <= 10; ++length) {
    const std::size_t end = paths.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (char c : {'a', '.', '\\'}) {
        paths.push_back(paths[i] + c);
      }
    }
    begin = end;
  }
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::string path;
    for (std::size_t length = (state = state * 1103515245 + 12345) >> 26; length > 0; --length) {
      state = state * 1103515245 + 12345;
      const unsigned pick = (state >> 16) % 16;
      path += pick == 0 ? '.' : pick == 1 ? '\\' : static_cast<char>('a' + pick);
    }
    paths.push_back(path);
  }
  for (const std::string& path : paths) {
    ASSERT_EQ(BaseName(path), ReferenceBaseName(path)) << path;
  }
}

}  // namespace
}  // namespace tamrisk
