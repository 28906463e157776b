#include "listing/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace tamrisk {
namespace {

using testing::TFakeEntry;
using Lines = std::vector<std::string>;

// The lines of a list file's content `text`: each ended by CR LF, the closing empty line left
// out. A content that breaks that form fails the test.
std::vector<std::string> LinesOfFile(std::string_view text) {
  // A list with the one line "A" is "A\r\n\r\n": the loop finds "A" and "", and the closing "" is
  // dropped. A list without entries is "\r\n" alone and gives no lines, while a content of no
  // bytes at all fails.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      // Records the failure without leaving the function, which has a value to return; the lines
      // found so far are still compared.
      ADD_FAILURE() << "a line without its CR LF";
      break;
    }
    lines.emplace_back(text.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_TRUE(!lines.empty() && lines.back().empty()) << "no closing empty line";
  // The check above does not stop the test, so an empty content gets here, where pop_back would be
  // undefined.
  if (!lines.empty()) {
    lines.pop_back();
  }
  return lines;
}

// A fake folder tree, the list that one mode builds over it and the warnings it gives.
struct TTreeCase {
  std::string what;
  // Keyed by path with the closing backslash. The order of a folder's vector is the order in which
  // the search delivers its entries; the map's own order plays no part.
  std::map<std::string, std::vector<TFakeEntry>, std::less<>> folders;
  bool folderMode = false;
  std::string directory;
  Lines lines{};
  // These come from the scan, such as a folder that cannot be listed. Clashing names add nothing
  // here, even where two headers are both ":WALLS", since the test never asks `check` for its
  // warnings.
  std::string warnings{};  // what the standard error receives
};

// Folder mode over 100,000 subfolders of one file each, delivered in descending order: each
// keeps its place, as nothing may sort them.
TTreeCase HundredThousandSubfolders() {
  TTreeCase c{"folder mode keeps every one of 100,000 subfolders in order", {}, true, "res"};
  // Stays valid while folders are added below, as a std::map does not move its elements.
  auto& top = c.folders["res\\"];
  // Counts from 99999 down to 0, the test in the condition lowering `i` before the body uses it.
  for (int i = 100000; i-- > 0;) {
    const std::string number = std::to_string(i);
    top.push_back({"d" + number, true});
    c.folders["res\\d" + number + "\\"] = {{"f" + number + ".bin"}};
    // At most six bytes, as "D99999", so no name reaches the cut at 16 and the expected text needs
    // only the upper case.
    c.lines.push_back(":D" + number);
    c.lines.push_back("res\\d" + number + "\\f" + number + ".bin|F" + number);
  }
  return c;
}

// Flat mode over 30,000 files of each kind of kFlatKinds, the kinds interleaved and a name of
// 200 bytes among every thousand: each kind's files keep their order in its section, however
// many of them wait for it.
TTreeCase ThirtyThousandOfEachKind() {
  TTreeCase c{"flat mode keeps the order of 30,000 files of each kind", {}, false, "res"};
  auto& top = c.folders["res\\"];
  std::vector<Lines> sections(std::size(kFlatKinds));
  for (int i = 30000; i-- > 0;) {
    const std::string stem = (i % 1000 == 7 ? std::string(196, 'l') : "f") + std::to_string(i);
    std::string name;
    for (const char byte : stem.substr(0, 16)) {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
    }
    for (std::size_t k = std::size(kFlatKinds); k-- > 0;) {
      const std::string_view mask = kFlatKinds[k].mask;
      const std::string file = stem + std::string(mask.substr(mask.find('.')));
      top.push_back({file});
      sections[k].push_back("res\\" + file + "|" + name);
    }
  }
  for (std::size_t k = 0; k < std::size(kFlatKinds); ++k) {
    c.lines.emplace_back(kFlatKinds[k].header);
    c.lines.insert(c.lines.end(), sections[k].begin(), sections[k].end());
  }
  return c;
}

// Flat mode over a file of each kind, delivered against the table's order, among files of no
// kind: the sections come in the table's order. Written out by hand, as a reader expects the
// list to be, for the kinds of kFlatKinds.
TTreeCase EveryKindInTableOrder() {
  return {"flat mode gives every kind in table order",
          {{"res\\", {{"c.tga"}, {"b.wav"}, {"a.txt"}, {"x.bmp"}, {"noext"}}}},
          false,
          "res",
          {":TEXT", "res\\a.txt|A", ":SOUNDS", "res\\b.wav|B", ":TEXTURES", "res\\c.tga|C"}};
}

// The case of every kind is written out by hand, so a kind added to kFlatKinds fails here until
// the case has a file of it and its section. (One taken out or moved fails the case itself.)
TEST(Sections, TheWrittenOutCaseOfEveryKindHasASectionOfEachKind) {
  const TTreeCase c = EveryKindInTableOrder();
  for (const TResourceKind& kind : kFlatKinds) {
    EXPECT_NE(std::ranges::find(c.lines, kind.header), c.lines.end())
        << "kFlatKinds has the kind " << kind.mask << " " << kind.header << ", which \"" << c.what
        << "\" lacks: give it a file of the kind, and the kind's section in its lines";
  }
}

TEST(Sections, EachModeListsAFakeTree) {
  const std::string missing = "tamrisk: cannot list \"missing\\\\\": No such file or directory\r\n";
  std::vector<TTreeCase> cases = {
      EveryKindInTableOrder(),
      {"flat mode leaves out the kinds without files",
       {{"only\\", {{"w.tga"}, {"v.tga"}}}},
       false,
       "only",
       {":TEXTURES", "only\\w.tga|W", "only\\v.tga|V"}},
      {"flat mode leaves out a kind between two with files",
       {{"two\\", {{"a.tga"}, {"b.txt"}}}},
       false,
       "two",
       {":TEXT", "two\\b.txt|B", ":TEXTURES", "two\\a.tga|A"}},
      {"flat mode keeps the delivery order, duplicates and empty names",
       {{"res\\",
         {
             {"zeta.txt"},
             {"README.TXT"},
             {"old.txt", true},  // a folder, whatever its name
             {".txt"},
             {"wall.wav"},
             {"wall.tga"},
             {"VeryLongTextureName02.tga"},
             {"VeryLongTextureName01.tga"},
         }}},
       false,
       "res",
       {
           ":TEXT",
           "res\\zeta.txt|ZETA",
           "res\\README.TXT|README",
           "res\\.txt|",
           ":SOUNDS",
           "res\\wall.wav|WALL",
           ":TEXTURES",
           "res\\wall.tga|WALL",
           "res\\VeryLongTextureName02.tga|VERYLONGTEXTUREN",
           "res\\VeryLongTextureName01.tga|VERYLONGTEXTUREN",
       }},
      {"flat mode on a missing folder gives nothing and warns once for all the kinds",
       {},
       false,
       "missing",
       {},
       missing},
      {"flat mode on an empty folder gives nothing",
       {{"empty\\", {{"."}, {".."}, {"sub", true}}}},
       false,
       "empty",
       {}},
      {"flat mode warns once of a folder the list cannot hold",
       {{"a|b\\", {{"x.txt"}}}},
       false,
       "a|b",
       {},
       "tamrisk: skipped \"a\\|b\\\\\": a list file cannot hold a path that begins with \":\" or "
       "holds CR, LF or \"|\"\r\n"},
      {"folder mode gives one section per subfolder, one level deep",
       {{"res\\", {{"readme.txt"}, {"maps", true}, {"sounds", true}}},
        {"res\\maps\\", {{"e1.txt"}, {"old", true}, {"e1.wav"}}},
        {"res\\maps\\old\\", {{"deep.txt"}}},
        {"res\\sounds\\", {}}},
       true,
       "res",
       {":MAPS", "res\\maps\\e1.txt|E1", "res\\maps\\e1.wav|E1", ":SOUNDS"}},
      {"folder mode's headers are the subfolders' resource names",
       {{"res\\",
         {{"Walls", true},
          {"empty", true},
          {"walls.old", true},
          {"VeryLongTextureName01", true},
          {"Textures", true}}},
        {"res\\Walls\\", {{"a.tga"}, {".hidden"}, {"noext"}}},
        {"res\\walls.old\\", {{"b.bmp"}}},
        {"res\\Textures\\", {{"t"}}}},
       true,
       "res",
       {
           ":WALLS",
           "res\\Walls\\a.tga|A",
           "res\\Walls\\.hidden|",
           "res\\Walls\\noext|NOEXT",
           ":EMPTY",
           ":WALLS",
           "res\\walls.old\\b.bmp|B",
           ":VERYLONGTEXTUREN",
           ":TEXTURES",
           "res\\Textures\\t|T",
       },
       "tamrisk: cannot list \"res\\\\empty\\\\\": No such file or directory\r\n"
       "tamrisk: cannot list \"res\\\\VeryLongTextureName01\\\\\": No such file or directory\r\n"},
      {"folder mode below a dotted folder gives empty names to files without extension",
       {{"old.res\\", {{"maps", true}}}, {"old.res\\maps\\", {{"readme"}, {"readme.txt"}}}},
       true,
       "old.res",
       {":", "old.res\\maps\\readme|", "old.res\\maps\\readme.txt|README"}},
      {"folder mode without subfolders gives nothing",
       {{"flat\\", {{"a.txt"}, {"b.wav"}}}},
       true,
       "flat",
       {}},
      {"folder mode on a missing folder gives nothing", {}, true, "missing", {}, missing},
      {"folder mode lists a subfolder that cannot be read as an empty section",
       {{"res\\", {{"gone", true}, {"last", true}}}, {"res\\last\\", {{"x.txt"}}}},
       true,
       "res",
       {":GONE", ":LAST", "res\\last\\x.txt|X"},
       "tamrisk: cannot list \"res\\\\gone\\\\\": No such file or directory\r\n"},
  };
  cases.push_back(HundredThousandSubfolders());
  cases.push_back(ThirtyThousandOfEachKind());
  for (TTreeCase& c : cases) {
    // Written as they are made, and held until the end for a list written in place.
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(c.what + (inPlace ? ", in place" : ""));
      testing::TFakeDirSearch search;
      search.folders = c.folders;
      testing::TFakeConsole streams;
      TProgramConsole console(streams);
      TDirListing listing{search, console};
      testing::TFakeFileSystem files;
      files.inPlace = inPlace;
      TListFile list(files);
      OpenListFile(list, "out");
      TStringList dirs;
      TNameCheck check;  // its warnings have tests of their own
      if (c.folderMode) {
        BuildFolderSections(listing, c.directory, list, dirs, check);
      } else {
        BuildFlatSections(listing, c.directory, list, check);
      }
      EXPECT_EQ(streams.err, c.warnings);
      if (inPlace) {
        EXPECT_EQ(files.writes, 0) << "written in place before the list was whole";
      }
      FinishListFile(list);
      EXPECT_EQ(LinesOfFile(files.committed["out.lst"]), c.lines);
    }
  }
}

}  // namespace
}  // namespace tamrisk
