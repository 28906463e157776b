#include "scan/dir_listing.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "support/fakes.h"

namespace tamrisk {
namespace {

using testing::TFakeConsole;
using testing::TFakeDirSearch;

using testing::LinesOf;

class DirListingTest : public ::testing::Test {
 protected:
  DirListingTest() {
    search.folders["res\\"] = {
        {"."},
        {"..", true},
        {"readme.txt"},
        {"maps", true},
        {"walls.old", true},
        {"notes.wav"},  // hidden on Windows: listed all the same
        {"old.txt", true},
        {"NOTES.TXT"},
    };
  }
  TFakeDirSearch search;
  TFakeConsole console;
  TDirListing listing{search, console};
  TStringList target;
};

TEST_F(DirListingTest, FilesByMaskSkipFoldersAndDotEntries) {
  listing.CollectFiles("res", target, "*.txt");
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"res\\readme.txt", "res\\NOTES.TXT"}));
  target.Clear();
  listing.CollectFiles("res", target, "*.*");
  EXPECT_EQ(LinesOf(target),
            (std::vector<std::string>{"res\\readme.txt", "res\\notes.wav", "res\\NOTES.TXT"}));
}

TEST_F(DirListingTest, SubdirsOnlyAndInDeliveryOrder) {
  listing.CollectSubdirs("res", target);
  EXPECT_EQ(LinesOf(target),
            (std::vector<std::string>{"res\\maps", "res\\walls.old", "res\\old.txt"}));
  EXPECT_EQ(search.searched, (std::vector<std::string>{"res\\|*.*"}));
}

TEST_F(DirListingTest, SeparatorIsAddedOnlyWhenTheLastByteIsNotABackslash) {
  search.folders["res/\\"] = {{"a.txt"}};
  search.folders["c:\\"] = {{"b.txt"}};
  listing.CollectFiles("res\\", target, "*.txt");  // same as "res"
  listing.CollectFiles("res/", target, "*.txt");
  listing.CollectFiles("c:", target, "*.txt");
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"res\\readme.txt", "res\\NOTES.TXT",
                                                       "res/\\a.txt", "c:\\b.txt"}));
}

TEST_F(DirListingTest, AppendsAfterWhatTheListHoldsAndMissingFoldersAddNothing) {
  target.Add("earlier");
  listing.CollectFiles("missing", target, "*.*");
  listing.CollectSubdirs("missing", target);
  search.folders["dots\\"] = {{"."}, {".."}};
  listing.CollectFiles("dots", target, "*.*");
  listing.CollectFiles("res", target, "*.wav");
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"earlier", "res\\notes.wav"}));
  // Each listing of the missing folder says once why it lists nothing.
  const std::string missing = "tamrisk: cannot list \"missing\\\\\": No such file or directory\r\n";
  EXPECT_EQ(console.err, missing + missing);
}

TEST_F(DirListingTest, NamesTheListCannotHoldAreLeftOutWithAWarning) {
  search.folders["odd\\"] = {
      {"good.txt"},        {"cr\r.txt"},        {"lf\n.txt"},   {"pipe|x.txt"},
      {"back\\slash.txt"}, {"dir\nname", true}, {"fine", true},
  };
  listing.CollectFiles("odd", target, "*.txt");
  listing.CollectSubdirs("odd", target);
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"odd\\good.txt", "odd\\fine"}));
  const std::string why = "\": a list file cannot hold CR, LF, \"|\" or \"\\\" in a name\r\n";
  EXPECT_EQ(console.err, "tamrisk: skipped \"odd\\\\cr\\r.txt" + why +
                             "tamrisk: skipped \"odd\\\\lf\\n.txt" + why +
                             "tamrisk: skipped \"odd\\\\pipe\\|x.txt" + why +
                             "tamrisk: skipped \"odd\\\\back\\\\slash.txt" + why +
                             "tamrisk: skipped \"odd\\\\dir\\nname" + why);
}

TEST_F(DirListingTest, AnnouncedMasksAreCollectedAtTheFirstCallAndHandedOnInTurn) {
  search.folders["mix\\"] = {
      {"a.txt"},         {"b.wav"}, {"bad|x.wav"}, {"c.tga"}, {"d.TXT"},
      {"sub.wav", true}, {"e.bmp"}, {"bad\r.txt"}, {"f.WAV"},
  };
  const std::string_view masks[] = {"*.txt", "*.wav", "*.tga"};
  const std::string why = "\": a list file cannot hold CR, LF, \"|\" or \"\\\" in a name\r\n";
  for (bool oneRead : {true, false}) {
    SCOPED_TRACE(oneRead);
    search.oneRead = oneRead;
    search.searched.clear();
    console.err.clear();
    listing.ExpectFiles("mix", masks);
    TStringList text;
    listing.CollectFiles("mix", text, "*.txt");
    EXPECT_EQ(LinesOf(text), (std::vector<std::string>{"mix\\a.txt", "mix\\d.TXT"}));
    const std::vector<std::string> searches =
        oneRead ? std::vector<std::string>{"mix\\|*.txt+*.wav+*.tga"}
                : std::vector<std::string>{"mix\\|*.txt", "mix\\|*.wav", "mix\\|*.tga"};
    EXPECT_EQ(search.searched, searches);
    // Each mask's warnings come with its own call.
    EXPECT_EQ(console.err, "tamrisk: skipped \"mix\\\\bad\\r.txt" + why);
    TStringList sounds;
    sounds.Add("earlier");
    listing.CollectFiles("mix", sounds, "*.wav");
    EXPECT_EQ(LinesOf(sounds), (std::vector<std::string>{"earlier", "mix\\b.wav", "mix\\f.WAV"}));
    EXPECT_EQ(console.err, "tamrisk: skipped \"mix\\\\bad\\r.txt" + why +
                               "tamrisk: skipped \"mix\\\\bad\\|x.wav" + why);
    TStringList textures;
    listing.CollectFiles("mix", textures, "*.tga");
    EXPECT_EQ(LinesOf(textures), (std::vector<std::string>{"mix\\c.tga"}));
    EXPECT_EQ(search.searched.size(), oneRead ? 1u : 3u);  // nothing read again
  }

  // Calls in another order than announced, and after a failed first call, search for
  // themselves.
  search.oneRead = true;
  search.searched.clear();
  listing.ExpectFiles("mix", masks);
  target.Clear();
  listing.CollectFiles("mix", target, "*.wav");
  listing.CollectFiles("mix", target, "*.txt");
  EXPECT_EQ(search.searched, (std::vector<std::string>{"mix\\|*.wav", "mix\\|*.txt"}));
  search.searched.clear();
  listing.ExpectFiles("mix", masks);
  search.failWith = kTooManyOpenFiles;
  EXPECT_THROW(listing.CollectFiles("mix", target, "*.txt"), EInOutError);
  search.failWith = kOk;
  target.Clear();
  listing.CollectFiles("mix", target, "*.wav");
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"mix\\b.wav", "mix\\f.WAV"}));
  EXPECT_EQ(search.searched.back(), "mix\\|*.wav");
}

TEST_F(DirListingTest, AnUnfitByteIsFoundAtEveryPlaceOfANameOfEveryLength) {
  auto& odd = search.folders["odd\\"];
  std::size_t fit = 0;
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char unfit : {'\r', '\n', '|', '\\'}) {
        std::string name(length, 'a');
        name[at] = unfit;
        odd.push_back({name});
      }
      // Neighbours of the unfit bytes, and other control bytes, are fine.
      for (char neighbour :
           {'\t', '\x0B', '\x0E', '{', '}', '[', ']', '<', '\x80', '\xFC', '\xDC'}) {
        std::string name(length, 'a');
        name[at] = neighbour;
        odd.push_back({name});
        ++fit;
      }
    }
  }
  listing.CollectFiles("odd", target, "*.*");
  EXPECT_EQ(target.Count(), fit);
  for (std::size_t i = 0; i < target.Count(); ++i) {
    EXPECT_EQ(target[i].substr(4).find_first_of("\r\n|\\"), std::string_view::npos) << target[i];
  }
}

TEST_F(DirListingTest, AFolderPathTheListCannotHoldListsNothing) {
  search.folders["a|b\\"] = {{"x.txt"}};
  search.folders["a\nb\\"] = {{"x.txt"}};
  search.folders[":c\\"] = {{"x.txt"}};
  listing.CollectFiles("a|b", target, "*.*");
  listing.CollectSubdirs("a\nb", target);
  listing.CollectFiles(":c", target, "*.*");  // its entries would read as section headers
  EXPECT_EQ(target.Count(), 0u);
  EXPECT_TRUE(search.searched.empty());
  const std::string why =
      "\": a list file cannot hold a path that begins with \":\" or holds CR, LF or \"|\"\r\n";
  EXPECT_EQ(console.err, "tamrisk: skipped \"a\\|b\\\\" + why + "tamrisk: skipped \"a\\nb\\\\" +
                             why + "tamrisk: skipped \":c\\\\" + why);
}

}  // namespace
}  // namespace tamrisk
