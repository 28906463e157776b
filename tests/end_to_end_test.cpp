// Runs the real tamrisk binary on real folders and compares what it leaves byte for byte.

#include <gtest/gtest.h>

#include "listing/sections.h"
#include "support/end_to_end.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, UsagePathPrintsBothLinesConsumesOneLineAndCreatesNothing) {
  TTempFolder dir;
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
  } cases[] = {
      {{}, ""},                      // input at its end
      {{}, std::nullopt},            // input closed
      {{"data"}, "abc\n"},           // one line typed
      {{"", " data", "out"}, "\n"},  // empty argument skipped; leading space empties Directory
  };
  for (const auto& c : cases) {
    const TProcessResult run = RunTamrisk(c.args, dir.Path(), c.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kUsageOutput);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(Names(dir.Path()).empty());
}

class EndToEndTree : public ::testing::Test {
 protected:
  fs::path Data() const { return dir / "Data"; }
  TTempFolder dir;
};

// Written out by hand for the kinds of kFlatKinds, as a reader expects the list to be.
TEST_F(EndToEndTree, FlatModeListsEveryKind) {
  for (const char* name : {"Intro.txt", "README.TXT", ".hidden.txt", "a.TxT", "Boom.wav",
                           "notes.bmp", "noext", "Wall.tga", "VeryLongTextureName01.tga", ".txt"}) {
    WriteFile(Data() / name, "content");
  }
  WriteFile(Data() / "old.txt" / "inner.txt");

  const TProcessResult run = RunTamrisk({"Data", "PAK"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // A packer could not store ".txt" under a name of its own: the user hears of it.
  EXPECT_EQ(run.err,
            "tamrisk: in section \":TEXT\", 1 entry has an empty resource name: "
            "\"data\\\\.txt\"\r\n");
  const std::string expected =
      ":TEXT\r\n" +
      EntryLines(Data(), "data\\",
                 {{"Intro.txt", "INTRO"},
                  {"README.TXT", "README"},
                  {".hidden.txt", ".HIDDEN"},
                  {"a.TxT", "A"},
                  {".txt", ""}}) +
      ":SOUNDS\r\ndata\\Boom.wav|BOOM\r\n:TEXTURES\r\n" +
      EntryLines(Data(), "data\\",
                 {{"Wall.tga", "WALL"}, {"VeryLongTextureName01.tga", "VERYLONGTEXTUREN"}}) +
      "\r\n";
  for (const TResourceKind& kind : kFlatKinds) {
    EXPECT_NE(expected.find(std::string(kind.header) + "\r\n"), std::string::npos)
        << "kFlatKinds has the kind " << kind.mask << " " << kind.header
        << ", which this test lacks: give it a file of the kind, and the kind's section in the "
           "list expected";
  }
  EXPECT_EQ(ReadFile(dir / "pak.lst"), expected);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "pak.lst"}));
}

TEST_F(EndToEndTree, FolderModeListsEveryFileOneLevelDown) {
  WriteFile(Data() / "readme.txt");
  WriteFile(Data() / "maps/e1.txt");
  WriteFile(Data() / "maps/E1.wav");
  WriteFile(Data() / "maps/.hidden");
  WriteFile(Data() / "maps/old/deep.txt");
  fs::create_directories(Data() / "sounds");
  WriteFile(Data() / "walls.old/w.bmp");

  fs::create_directories(dir / "out");
  const TProcessResult run = RunTamrisk({"data", "out\\pak", "x1"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // e1.txt and E1.wav share the name E1, and .hidden has none: said once the list is written,
  // in the order their first files come.
  const std::vector<std::string> order = SystemOrder(Data() / "maps");
  const auto at = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  const bool txtFirst = at("e1.txt") < at("E1.wav");
  const std::string shared =
      "tamrisk: in section \":MAPS\", 2 entries share the resource name \"E1\": "
      "\"data\\\\maps\\\\" +
      std::string(txtFirst ? "e1.txt" : "E1.wav") + "\", \"data\\\\maps\\\\" +
      (txtFirst ? "E1.wav" : "e1.txt") + "\"\r\n";
  const std::string empty =
      "tamrisk: in section \":MAPS\", 1 entry has an empty resource name: "
      "\"data\\\\maps\\\\.hidden\"\r\n";
  EXPECT_EQ(run.err,
            std::min(at("e1.txt"), at("E1.wav")) < at(".hidden") ? shared + empty : empty + shared);

  const std::map<std::string, std::string> sections = {
      {"maps", ":MAPS\r\n" + EntryLines(Data() / "maps", "data\\maps\\",
                                        {{"e1.txt", "E1"}, {"E1.wav", "E1"}, {".hidden", ""}})},
      {"sounds", ":SOUNDS\r\n"},
      {"walls.old", ":WALLS\r\ndata\\walls.old\\w.bmp|W\r\n"},
  };
  const std::string expected = InSystemOrder(Data(), sections);
  EXPECT_EQ(ReadFile(dir / "out/pak.lst"), expected + "\r\n");
}

// A missing folder lists nothing as an empty one does, but says so once: a mistyped folder
// must not quietly replace a good list with an empty one.
TEST_F(EndToEndTree, MissingAndEmptyFoldersGiveTheClosingLineOnly) {
  fs::create_directories(dir / "empty");
  for (const char* folder : {"missing", "empty"}) {
    for (const char* mode : {"0", "1"}) {
      const TProcessResult run = RunTamrisk({folder, "pak", mode}, dir.Path());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
      if (folder == std::string("missing")) {
        // The system's words for a missing folder differ between systems.
        const std::string said = "tamrisk: cannot list \"missing\\\\\": ";
        EXPECT_EQ(run.err.substr(0, said.size()), said) << run.err;
        EXPECT_EQ(run.err.find("\r\n"), run.err.size() - 2) << run.err;
      } else {
        EXPECT_EQ(run.err, "");
      }
      EXPECT_EQ(ReadFile(dir / "pak.lst"), "\r\n");
    }
  }
}

// A ".." goes with the folder before it by its text, as a Windows program takes a path: that
// folder need not exist, in the folder scanned nor in the list's name. The list's paths stay as
// given.
TEST_F(EndToEndTree, ADotDotGoesWithTheFolderBeforeItByItsText) {
  WriteFile(Data() / "a.txt");
  const TProcessResult run = RunTamrisk({"nope\\..\\data", "nope\\..\\pak"}, dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadFile(dir / "pak.lst"), ":TEXT\r\nnope\\..\\data\\a.txt|A\r\n\r\n");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "pak.lst"}));
}

TEST_F(EndToEndTree, AnExistingListIsReplacedWhole) {
  WriteFile(Data() / "a.txt");
  WriteFile(dir / "pak.lst", std::string(1000, 'x'));
  ASSERT_EQ(RunTamrisk({"data", "pak"}, dir.Path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "pak.lst"), ":TEXT\r\ndata\\a.txt|A\r\n\r\n");
  ASSERT_EQ(RunTamrisk({"data", "x.lst"}, dir.Path()).status, 0);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "pak.lst", "x.lst.lst"}));
}

TEST_F(EndToEndTree, AListThatCannotBeWrittenIsReportedAndTheEarlierOneKept) {
  WriteFile(Data() / "a.txt");
  fs::create_directories(dir / "DATA.lst");
  const struct {
    std::vector<std::string> args;
    std::string message;
    bool prefixOnly;
  } cases[] = {
      // The system's reason for a missing folder differs between systems.
      {{"data", "nope\\pak"}, "nope\\pak.lst: ", true},
      {{"missing", "nope\\pak"}, "nope\\pak.lst: ", true},
      {{"data", "Data"}, "data.lst: File access denied", false},  // a folder of that name
      {{"data", std::string(256, 'n')},
       "List file name is 260 bytes long; at most 259 are allowed",
       false},
  };
  for (const auto& c : cases) {
    const TProcessResult run = RunTamrisk(c.args, dir.Path());
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.out, "");
    // The missing folder's warning comes first, on a line of its own.
    const std::size_t report = run.err.find("Exception ");
    ExpectReport(report == std::string::npos ? run.err : run.err.substr(report), c.message,
                 c.prefixOnly);
  }
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"DATA.lst", "Data"}));
}

TEST_F(EndToEndTree, AReadOnlyListIsRefusedAndKept) {
  if (UnderWine()) {
    GTEST_SKIP() << "Wine run as root ignores the read-only attribute";
  }
  WriteFile(Data() / "a.txt");
  WriteFile(dir / "ro.lst", "earlier");
  fs::permissions(dir / "ro.lst", fs::perms::owner_read | fs::perms::group_read);
  const TProcessResult run = RunTamrisk({"data", "ro"}, dir.Path());
  EXPECT_EQ(run.status, 1);
  ExpectReport(run.err, "ro.lst: File access denied");
  EXPECT_EQ(ReadFile(dir / "ro.lst"), "earlier");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "ro.lst"}));
}

// The longest list name the program accepts is written, however deep the folder it names:
// neither its own path nor the unfinished list's beside it may be held to a shorter limit.
TEST_F(EndToEndTree, TheLongestListNameIsWrittenInADeepFolder) {
  WriteFile(Data() / "a.txt");
  const std::string first(120, 'f'), second(120, 'g'), name(13, 'p');
  fs::create_directories(dir / first / second);
  // 259 bytes with ".lst"; the unfinished list's name beside it is longer still.
  const TProcessResult run = RunTamrisk({"data", first + "\\" + second + "\\" + name}, dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / first / second / (name + ".lst")), ":TEXT\r\ndata\\a.txt|A\r\n\r\n");
  // Nothing was left beside it: without the list, the folder is empty and can go. (Listing a
  // folder this deep is beyond the test's own tools on Windows.)
  fs::remove(dir / first / second / (name + ".lst"));
  std::error_code error;
  fs::remove(dir / first / second, error);
  EXPECT_FALSE(error) << error.message();
}

}  // namespace
}  // namespace tamrisk::testing
