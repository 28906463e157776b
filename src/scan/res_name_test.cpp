#include "scan/res_name.h"

#include <gtest/gtest.h>

namespace tamrisk {
namespace {

struct NameCase {
  std::string_view path, base, res;
};

template <std::size_t N>
void ExpectNames(const NameCase (&cases)[N]) {
  for (const NameCase& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(ResName(c.path).View(), c.res) << c.path;
  }
}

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
  };
  ExpectNames(cases);
}

TEST(ResName, EdgeCases) {
  const NameCase cases[] = {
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
  ExpectNames(cases);
}

}  // namespace
}  // namespace tamrisk
