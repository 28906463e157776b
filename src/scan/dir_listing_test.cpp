#include "scan/dir_listing.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"
#include "support/fakes.h"

namespace tamrisk {
namespace {

using testing::TFakeConsole;
using testing::TFakeDirSearch;

using testing::LinesOf;

// Collects the files of `folders` that match `masks` as CollectFiles does, each file's path
// into *targets[its mask], calling done(folder) at each folder's turn.
void CollectPaths(TDirListing& listing, std::span<const std::string_view> folders,
                  std::span<const std::string_view> masks, std::span<TStringList* const> targets,
                  const std::function<void(std::size_t)>& done = {}) {
  class TPaths final : public TFileTarget {
   public:
    TPaths(std::span<TStringList* const> targets, const std::function<void(std::size_t)>& done)
        : targets_(targets), done_(done) {}
    void File(std::size_t mask, std::string_view folder, std::string_view name) override {
      targets_[mask]->Add({folder, name});
    }
    void FolderDone(std::size_t folder) override {
      if (done_) {
        done_(folder);
      }
    }

   private:
    std::span<TStringList* const> targets_;
    const std::function<void(std::size_t)>& done_;
  } paths(targets, done);
  listing.CollectFiles(folders, masks, paths);
}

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
  // Collects the files of `folder` that match `mask` into `target`.
  void CollectFiles(std::string_view folder, std::string_view mask) {
    TStringList* const targets[] = {&target};
    CollectPaths(listing, std::span(&folder, 1), std::span(&mask, 1), targets);
  }

  TFakeDirSearch search;
  TFakeConsole streams;
  TProgramConsole console{streams};
  TDirListing listing{search, console};
  TStringList target;
};

TEST_F(DirListingTest, FilesByMaskSkipFoldersAndDotEntries) {
  CollectFiles("res", "*.txt");
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"res\\readme.txt", "res\\NOTES.TXT"}));
  target.Clear();
  CollectFiles("res", "*.*");
  EXPECT_EQ(LinesOf(target),
            (std::vector<std::string>{"res\\readme.txt", "res\\notes.wav", "res\\NOTES.TXT"}));
}

TEST_F(DirListingTest, SubdirsOnlyAndInDeliveryOrder) {
  listing.CollectSubdirs("res", target);
  EXPECT_EQ(LinesOf(target),
            (std::vector<std::string>{"res\\maps", "res\\walls.old", "res\\old.txt"}));
  EXPECT_EQ(search.scanned, (std::vector<std::string>{"res\\|*.*"}));
}

TEST_F(DirListingTest, SeparatorIsAddedOnlyWhenTheLastByteIsNotABackslash) {
  search.folders["res/\\"] = {{"a.txt"}};
  search.folders["c:\\"] = {{"b.txt"}};
  const std::string_view folders[] = {"res\\", "res/", "c:"};  // "res\\" is "res"
  const std::string_view mask = "*.txt";
  TStringList* const targets[] = {&target};
  CollectPaths(listing, folders, std::span(&mask, 1), targets);
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"res\\readme.txt", "res\\NOTES.TXT",
                                                       "res/\\a.txt", "c:\\b.txt"}));
  EXPECT_EQ(search.scanned, (std::vector<std::string>{"res\\+res/\\+c:\\|*.txt"}));
}

TEST_F(DirListingTest, AppendsAfterWhatTheListHoldsAndMissingFoldersAddNothing) {
  target.Add("earlier");
  CollectFiles("missing", "*.*");
  listing.CollectSubdirs("missing", target);
  search.folders["dots\\"] = {{"."}, {".."}};
  CollectFiles("dots", "*.*");
  CollectFiles("res", "*.wav");
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"earlier", "res\\notes.wav"}));
  // Each listing of the missing folder says once why it lists nothing.
  const std::string missing = "tamrisk: cannot list \"missing\\\\\": No such file or directory\r\n";
  EXPECT_EQ(streams.err, missing + missing);
}

TEST_F(DirListingTest, NamesTheListCannotHoldAreLeftOutWithAWarning) {
  search.folders["odd\\"] = {
      {"good.txt"},        {"cr\r.txt"},        {"lf\n.txt"},   {"pipe|x.txt"},
      {"back\\slash.txt"}, {"dir\nname", true}, {"fine", true},
  };
  CollectFiles("odd", "*.txt");
  listing.CollectSubdirs("odd", target);
  EXPECT_EQ(LinesOf(target), (std::vector<std::string>{"odd\\good.txt", "odd\\fine"}));
  const std::string why = "\": a list file cannot hold CR, LF, \"|\" or \"\\\" in a name\r\n";
  EXPECT_EQ(streams.err, "tamrisk: skipped \"odd\\\\cr\\r.txt" + why +
                             "tamrisk: skipped \"odd\\\\lf\\n.txt" + why +
                             "tamrisk: skipped \"odd\\\\pipe\\|x.txt" + why +
                             "tamrisk: skipped \"odd\\\\back\\\\slash.txt" + why +
                             "tamrisk: skipped \"odd\\\\dir\\nname" + why);
}

// An entry that the search could not tell from a folder is taken for a file, with one warning
// naming it whatever the masks it matches: a subfolder scan leaves it out, a file scan lists it.
// Its warning comes before those about the names, whether the masks come interleaved or in turn.
TEST_F(DirListingTest, AnEntryThatMayBeAFolderIsTakenForAFileWithOneWarning) {
  search.folders["mix\\"] = {
      {"a.txt"},
      {"bad|x.txt", false, "Too many levels of symbolic links"},
      {"maps", false, "Permission denied"},
      {"sub", true},
      {"b.txt"},
  };
  auto unseen = [](std::string_view path, std::string_view why) {
    return "tamrisk: cannot tell whether \"" + std::string(path) +
           "\" is a folder: " + std::string(why) + "; taken for a file\r\n";
  };
  const std::string warnings = unseen("mix\\\\bad\\|x.txt", "Too many levels of symbolic links") +
                               unseen("mix\\\\maps", "Permission denied");
  listing.CollectSubdirs("mix", target);
  EXPECT_EQ(LinesOf(target), std::vector<std::string>{"mix\\sub"});
  EXPECT_EQ(streams.err, warnings);

  const std::string_view masks[] = {"*.txt", "*.*"};
  const std::string skipped =
      "tamrisk: skipped \"mix\\\\bad\\|x.txt\": a list file cannot hold CR, LF, \"|\" or \"\\\" in "
      "a name\r\n";
  for (bool oneRead : {true, false}) {
    SCOPED_TRACE(oneRead);
    search.oneRead = oneRead;
    streams.err.clear();
    TStringList text, all;
    TStringList* const targets[] = {&text, &all};
    const std::string_view folder = "mix";
    CollectPaths(listing, std::span(&folder, 1), masks, targets);
    EXPECT_EQ(LinesOf(text), (std::vector<std::string>{"mix\\a.txt", "mix\\b.txt"}));
    EXPECT_EQ(LinesOf(all), (std::vector<std::string>{"mix\\a.txt", "mix\\maps", "mix\\b.txt"}));
    EXPECT_EQ(streams.err, warnings + skipped + skipped);
  }
}

// One scan of a folder for several masks: each mask's paths go to its own target, and the
// warnings come mask by mask, whether the search delivers the masks interleaved or in turn.
TEST_F(DirListingTest, EachMaskOfAScanHasItsOwnTargetAndItsWarningsInTurn) {
  search.folders["mix\\"] = {
      {"a.txt"},         {"b.wav"}, {"bad|x.wav"}, {"c.tga"}, {"d.TXT"},
      {"sub.wav", true}, {"e.bmp"}, {"bad\r.txt"}, {"f.WAV"},
  };
  const std::string_view masks[] = {"*.txt", "*.wav", "*.tga"};
  const std::string why = "\": a list file cannot hold CR, LF, \"|\" or \"\\\" in a name\r\n";
  for (bool oneRead : {true, false}) {
    SCOPED_TRACE(oneRead);
    search.oneRead = oneRead;
    search.scanned.clear();
    streams.err.clear();
    TStringList text, sounds, textures;
    sounds.Add("earlier");
    TStringList* const targets[] = {&text, &sounds, &textures};
    const std::string_view folder = "mix";
    CollectPaths(listing, std::span(&folder, 1), masks, targets);
    EXPECT_EQ(search.scanned, (std::vector<std::string>{"mix\\|*.txt+*.wav+*.tga"}));
    EXPECT_EQ(LinesOf(text), (std::vector<std::string>{"mix\\a.txt", "mix\\d.TXT"}));
    EXPECT_EQ(LinesOf(sounds), (std::vector<std::string>{"earlier", "mix\\b.wav", "mix\\f.WAV"}));
    EXPECT_EQ(LinesOf(textures), (std::vector<std::string>{"mix\\c.tga"}));
    EXPECT_EQ(streams.err, "tamrisk: skipped \"mix\\\\bad\\r.txt" + why +
                               "tamrisk: skipped \"mix\\\\bad\\|x.wav" + why);
  }
}

// A scan of several folders: each one's turn comes in order, once its paths are in and its
// warnings written, a folder that lists nothing or that a list cannot hold included; a failure
// comes after the turns of the folders before it, with the warnings about the folder that
// failed, and names that folder.
TEST_F(DirListingTest, EachFolderOfAScanTakesItsTurnInOrder) {
  search.folders["a\\"] = {{"1.txt"}, {"bad|.txt"}, {"2.txt"}};
  search.folders["c\\"] = {{"link", false, "Permission denied"}, {"3.txt"}, {"sub", true}};
  search.folders["e\\"] = {{"bad\r.txt"}, {"4.txt"}};
  const std::string_view folders[] = {"a", "b", "c", "d|x", "e"};
  const std::string_view mask = "*.*";
  TStringList* const targets[] = {&target};
  std::string turns;  // each turn: the folder's index, the paths it brought and the warnings
  auto done = [&](std::size_t folder) {
    turns += std::to_string(folder) + ":";
    for (const std::string_view path : target) {
      turns.append(path).append(" ");
    }
    target.Clear();
    turns += streams.err + "\n";
    streams.err.clear();
  };
  const std::string skipped = "tamrisk: skipped \"";
  const std::string badName = "\": a list file cannot hold CR, LF, \"|\" or \"\\\" in a name\r\n";
  const std::vector<std::string> expected = {
      "0:a\\1.txt a\\2.txt " + skipped + "a\\\\bad\\|.txt" + badName + "\n",
      "1:tamrisk: cannot list \"b\\\\\": No such file or directory\r\n\n",
      "2:c\\link c\\3.txt tamrisk: cannot tell whether \"c\\\\link\" is a folder: Permission "
      "denied; taken for a file\r\n\n",
      "3:" + skipped +
          "d\\|x\\\\\": a list file cannot hold a path that begins with \":\" or holds CR, LF "
          "or \"|\"\r\n\n",
      "4:e\\4.txt " + skipped + "e\\\\bad\\r.txt" + badName + "\n",
  };
  auto turnsBefore = [&](std::size_t end) {
    std::string joined;
    for (std::size_t turn = 0; turn < end; ++turn) {
      joined += expected[turn];
    }
    return joined;
  };
  CollectPaths(listing, folders, std::span(&mask, 1), targets, done);
  EXPECT_EQ(turns, turnsBefore(expected.size()));
  EXPECT_EQ(search.scanned, (std::vector<std::string>{"a\\+b\\+c\\+e\\|*.*"}));

  // A failure at each folder of the plan: `asked` is its index among the folders of the call.
  search.failWith = kTooManyOpenFiles;
  for (const std::size_t asked : {0, 1, 2, 4}) {
    SCOPED_TRACE(asked);
    search.failAt = asked < 3 ? asked : 3;
    turns.clear();
    try {
      CollectPaths(listing, folders, std::span(&mask, 1), targets, done);
      ADD_FAILURE() << "no failure";
    } catch (const EInOutError& failure) {
      const std::string path = std::string(folders[asked]) + "\\";
      EXPECT_EQ(std::string(failure.Message()).rfind(path, 0), 0u) << failure.Message();
    }
    EXPECT_EQ(turns, turnsBefore(asked));
    EXPECT_EQ(streams.err, "");
    target.Clear();
  }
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
  CollectFiles("odd", "*.*");
  EXPECT_EQ(target.Count(), fit);
  for (std::size_t i = 0; i < target.Count(); ++i) {
    EXPECT_EQ(target[i].substr(4).find_first_of("\r\n|\\"), std::string_view::npos) << target[i];
  }
}

TEST_F(DirListingTest, AFolderPathTheListCannotHoldListsNothing) {
  search.folders["a|b\\"] = {{"x.txt"}};
  search.folders["a\nb\\"] = {{"x.txt"}};
  search.folders[":c\\"] = {{"x.txt"}};
  CollectFiles("a|b", "*.*");
  listing.CollectSubdirs("a\nb", target);
  CollectFiles(":c", "*.*");  // its entries would read as section headers
  EXPECT_EQ(target.Count(), 0u);
  EXPECT_TRUE(search.scanned.empty());
  const std::string why =
      "\": a list file cannot hold a path that begins with \":\" or holds CR, LF or \"|\"\r\n";
  EXPECT_EQ(streams.err, "tamrisk: skipped \"a\\|b\\\\" + why + "tamrisk: skipped \"a\\nb\\\\" +
                             why + "tamrisk: skipped \":c\\\\" + why);
}

}  // namespace
}  // namespace tamrisk
