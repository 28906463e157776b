/*
 * Runs the whole tool over folder trees held in memory and compares what it prints on the standard
 * error with the exact warning text expected. Each test builds a map from folder path to entries
 * and passes it to a helper, which wires up a fresh fake system, runs the tool and hands back the
 * error text and the list. The clashes therefore go through scanning, grouping, escaping and the
 * limits on what is shown, rather than through direct calls to the checker. No state passes from
 * one run to the next.
 */
#include "listing/name_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "listing/sections.h"
#include "support/fakes.h"
#include "tamrisk.h"

namespace tamrisk {
namespace {

using testing::TFakeEntry;

// A whole run over a fake tree: what it says on the standard error, and its list.
struct TRun {
  // Holds nothing but the warnings when a run succeeds, so tests compare it as a whole.
  std::string err;
  std::string list;
};

// The second of `args` has to be "out", because the list is looked up as "out.lst", the output
// name with its extension appended.
TRun RunOver(const std::map<std::string, std::vector<TFakeEntry>, std::less<>>& folders,
             const std::vector<std::string>& args) {
  testing::TFakeSystem fake;
  fake.search.folders = folders;
  fake.search.oneRead = true;  // the kinds interleaved, as one read of a folder gives them
  // Clashing names are warnings and not errors, so status 0 is expected even from runs that report
  // them. EXPECT is used because the ASSERT macros return without a value, which a function
  // returning TRun cannot do.
  EXPECT_EQ(RunTool(args, TSystem{fake.console, fake.search, fake.files}), 0);
  return TRun{fake.console.err, fake.files.committed["out.lst"]};
}

// The names of `count` files "<stem><number>.<extension>", numbered from `first`.
std::vector<TFakeEntry> Numbered(const std::string& stem, int first, int count,
                                 const std::string& extension) {
  std::vector<TFakeEntry> entries;
  // The range is half open: `first` 0 and `count` 20000 give the numbers 0 to 19999, so an entry's
  // index equals its number when `first` is 0.
  for (int i = first; i < first + count; ++i) {
    entries.push_back({stem + std::to_string(i) + "." + extension});
  }
  return entries;
}

TEST(NameCheck, WarnsOfNamesAPackerCannotTellApart) {
  const struct {
    std::string what;
    // Keys are folder paths ending in a backslash. A subfolder appears twice: as an entry marked
    // true in its parent, and under its own key with its contents, which may be empty.
    std::map<std::string, std::vector<TFakeEntry>, std::less<>> folders;
    bool folderMode;
    // The exact text in order: headers' warnings first, then the sections in list order, and
    // within a section the names in the order they first came. Paths are escaped for display, so
    // one backslash in a path is two in the message.
    std::string warnings;
  } cases[] = {
      {"a tree whose names are all told apart gives no warning",
       {{"res\\", {{"wall.txt"}, {"wall.wav"}, {"wall.tga"}, {"floor.tga"}, {"wall.bmp"}}}},
       false,
       ""},
      {"names cut to the same 16 bytes, in the first kind and in a later one",
       {{"res\\",
         {{"VeryLongTextureName01.tga"},
          {"AxeThrowerSelect1.txt"},
          {"wall.tga"},
          {"VeryLongTextureName02.tga"},
          {"AxeThrowerSelect2.txt"},
          {"AxeThrowerSelect3.txt"}}}},
       false,
       "tamrisk: in section \":TEXT\", 3 entries share the resource name \"AXETHROWERSELECT\": "
       "\"res\\\\AxeThrowerSelect1.txt\", \"res\\\\AxeThrowerSelect2.txt\", "
       "\"res\\\\AxeThrowerSelect3.txt\"\r\n"
       "tamrisk: in section \":TEXTURES\", 2 entries share the resource name "
       "\"VERYLONGTEXTUREN\": \"res\\\\VeryLongTextureName01.tga\", "
       "\"res\\\\VeryLongTextureName02.tga\"\r\n"},
      {"names that differ in letter case only, and empty names",
       {{"res\\", {{"a.txt"}, {".wav"}, {"b.wav"}, {"A.TXT"}, {"B.WAV"}, {".txt"}, {"..wav"}}}},
       false,
       "tamrisk: in section \":TEXT\", 2 entries share the resource name \"A\": "
       "\"res\\\\a.txt\", \"res\\\\A.TXT\"\r\n"
       "tamrisk: in section \":TEXT\", 1 entry has an empty resource name: \"res\\\\.txt\"\r\n"
       "tamrisk: in section \":SOUNDS\", 1 entry has an empty resource name: \"res\\\\.wav\"\r\n"
       "tamrisk: in section \":SOUNDS\", 2 entries share the resource name \"B\": "
       "\"res\\\\b.wav\", \"res\\\\B.WAV\"\r\n"},
      {"the same name in different sections is no clash, nor an empty folder's section",
       {{"res\\", {{"maps", true}, {"sounds", true}, {"empty", true}}},
        {"res\\maps\\", {{"e1.txt"}}},
        {"res\\sounds\\", {{"e1.wav"}}},
        {"res\\empty\\", {}}},
       true,
       ""},
      {"folder mode: shared and empty names in a section, shared and empty headers",
       {{"res\\",
         {{"maps", true}, {"MAPS", true}, {".git", true}, {"maps.v2", true}, {"sounds", true}}},
        {"res\\maps\\", {{"e1.txt"}, {"E1.wav"}, {".hidden"}}},
        {"res\\MAPS\\", {{"e1.txt"}}},
        {"res\\maps.v2\\", {{"readme"}, {"notes"}}},
        {"res\\.git\\", {}},
        {"res\\sounds\\", {}}},
       true,
       "tamrisk: 3 sections share the header \":MAPS\": the folders \"res\\\\maps\", "
       "\"res\\\\MAPS\", \"res\\\\maps.v2\"\r\n"
       "tamrisk: 1 section has the empty header \":\": the folder \"res\\\\.git\"\r\n"
       "tamrisk: in section \":MAPS\", 2 entries share the resource name \"E1\": "
       "\"res\\\\maps\\\\e1.txt\", \"res\\\\maps\\\\E1.wav\"\r\n"
       "tamrisk: in section \":MAPS\", 1 entry has an empty resource name: "
       "\"res\\\\maps\\\\.hidden\"\r\n"
       "tamrisk: in section \":MAPS\", 2 entries have an empty resource name: "
       "\"res\\\\maps.v2\\\\readme\", \"res\\\\maps.v2\\\\notes\"\r\n"},
  };
  // In the last case three folders share the header ":MAPS", yet their entries are checked folder
  // by folder: e1.txt and E1.wav in "res\maps" make a group of 2, and the e1.txt in "res\MAPS"
  // does not raise it to 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TRun run = RunOver(c.folders, c.folderMode ? std::vector<std::string>{"res", "out", "1"}
                                                     : std::vector<std::string>{"res", "out"});
    // Comparing the full text also catches a surplus warning, which matters for the cases that
    // expect none.
    EXPECT_EQ(run.err, c.warnings);
  }
}

// A name shared among the thousands of files of a section, by more files than a warning
// names: of the first kind of kFlatKinds, whose lines are gone to the list before the check, and
// of the last, whose lines wait for its section.
TEST(NameCheck, NamesTheFirstFilesOfALargeSectionAndCountsTheRest) {
  for (const TResourceKind& kind : {kFlatKinds[0], kFlatKinds[std::size(kFlatKinds) - 1]}) {
    // Takes what follows the first dot of the kind's mask, so that the generated files fall into
    // that kind's section.
    const std::string extension(kind.mask.substr(kind.mask.find('.') + 1));
    std::vector<TFakeEntry> files = Numbered("sound", 0, 20000, extension);
    // Twelve indices in ascending order, spread from near the start to the last file. The order
    // matters: the warning names files in list order, so the first ten here are the ones it must
    // show.
    const std::vector<int> shared = {3,     9000,  9001,  12000, 12001, 12002,
                                     12003, 12004, 12005, 12006, 12007, 19999};
    for (const int i : shared) {
      // The number comes after the 16th byte, so all twelve are cut to VERYLONGTEXTUREN. The other
      // names, at most 10 bytes as in "sound19999", stay whole and distinct.
      files[i].name = std::string("VeryLongTextureName").append(std::to_string(i));
      files[i].name.append(".").append(extension);
    }
    std::string warning = "tamrisk: in section \"" + std::string(kind.header) +
                          "\", 12 entries share the resource name \"VERYLONGTEXTUREN\": ";
    for (std::size_t i = 0; i < TNameCheck::kFilesShown; ++i) {
      warning += (i == 0 ? "\"res\\\\" : ", \"res\\\\") + files[shared[i]].name + "\"";
    }
    // 12 sharing entries less the 10 named leaves 2, the files numbered 12007 and 19999.
    warning += ", and 2 more\r\n";
    EXPECT_EQ(RunOver({{"res\\", files}}, {"res", "out"}).err, warning);
  }
}

// Past kShown warnings, one line says how many more there were; the headers' come first.
TEST(NameCheck, SaysHowManyWarningsWereNotShown) {
  std::map<std::string, std::vector<TFakeEntry>, std::less<>> folders;
  // The reference stays valid while the loop adds more folders, since inserting into a std::map
  // does not move its existing elements.
  auto& top = folders["res\\"];
  for (int i = 0; i < 40; ++i) {
    const std::string folder = std::string("d").append(std::to_string(i));
    top.push_back({folder, true});
    // Two names differing only in case give each of the 40 folders one entry warning.
    folders["res\\" + folder + "\\"] = {{"x.txt"}, {"X.txt"}};
  }
  // Clashes with "d0" once headers are in upper case. It comes last in the tree, yet its warning
  // must be printed first. Its own folder is empty and so adds no entry warning: 40 + 1 = 41 in
  // all.
  top.push_back({"D0", true});
  folders["res\\D0\\"] = {};
  const std::string err = RunOver(folders, {"res", "out", "1"}).err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find("\r\n", at);
    // Stops the test at a line without its CR LF; otherwise npos + 2 would wrap round to 1 and the
    // loop would start over without end.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(err.substr(at, end - at));
    at = end + 2;
  }
  // 30 warnings and the closing line make 31. It is an ASSERT because the checks below index into
  // `lines`.
  ASSERT_EQ(lines.size(), TNameCheck::kShown + 1);
  EXPECT_EQ(lines[0],
            "tamrisk: 2 sections share the header \":D0\": the folders \"res\\\\d0\", "
            "\"res\\\\D0\"");
  EXPECT_EQ(lines[1],
            "tamrisk: in section \":D0\", 2 entries share the resource name \"X\": "
            "\"res\\\\d0\\\\x.txt\", \"res\\\\d0\\\\X.txt\"");
  // 41 warnings less the 30 shown, which are the one for the header and 29 for entries, leaves 11.
  EXPECT_EQ(lines.back(), "tamrisk: and 11 more warnings of names a packer cannot tell apart");
}

}  // namespace
}  // namespace tamrisk
