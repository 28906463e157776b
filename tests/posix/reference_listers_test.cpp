// The benchmark's references, bench/best_lister.c and bench/peer.py, which the benchmark and the
// stress run hold tamrisk's lists against, each hold a copy of flat mode's kinds: that copy must
// be the program's table (kFlatKinds), kind for kind and in order, so that neither can fall
// behind it nor hold a kind it lacks, unnoticed. Then each runs beside tamrisk on a folder
// holding a file of every kind, and must write tamrisk's lists byte for byte.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "listing/sections.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

class ReferenceListers : public ::testing::Test {
 protected:
  // "data", the references taking no other letter case, with the same files in itself and in
  // its subfolder "maps": for each kind, one named in its extension's letter case and one in
  // upper case; then files of no kind, and an empty subfolder.
  ReferenceListers() {
    for (const fs::path& folder : {dir / "data", dir / "data/maps"}) {
      for (std::size_t i = 0; i < std::size(kFlatKinds); ++i) {
        const std::string_view mask = kFlatKinds[i].mask;
        std::string extension(mask.substr(mask.find('.')));
        WriteFile(folder / ("kind" + std::to_string(i) + extension));
        for (char& c : extension) {
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        WriteFile(folder / ("Upper" + std::to_string(i) + extension));
      }
      WriteFile(folder / "other.bmp");
      WriteFile(folder / "plain");
      WriteFile(folder / "a.txt.old");
    }
    fs::create_directory(dir / "data/sounds.v2");
  }

  // Runs `program` with `words` before "--kinds", and checks that the kinds it lists are those
  // of kFlatKinds, in order: a kind more, a kind less or one out of place fails.
  void ExpectTamrisksKinds(const std::string& program, std::vector<std::string> words) {
    words.emplace_back("--kinds");
    const TProcessResult run = RunProcess(program, words, dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::string kinds;
    for (const TResourceKind& kind : kFlatKinds) {
      kinds.append(kind.mask).append(" ").append(kind.header).append("\n");
    }
    EXPECT_EQ(run.out, kinds) << "the reference's kinds are not kFlatKinds: a change of kinds "
                                 "changes src/listing/sections.h, bench/best_lister.c and "
                                 "bench/peer.py alike";
  }

  // Runs `program` with `words` before the words tamrisk takes, in flat and in folder mode, and
  // checks that it writes tamrisk's lists.
  void ExpectTamrisksLists(const std::string& program, const std::vector<std::string>& words) {
    for (const bool folderMode : {false, true}) {
      SCOPED_TRACE(folderMode ? "folder mode" : "flat mode");
      std::vector<std::string> args = {"data", "own"};
      std::vector<std::string> referenceArgs = words;
      referenceArgs.insert(referenceArgs.end(), {"data", "reference"});
      if (folderMode) {
        args.push_back("1");
        referenceArgs.push_back("1");
      }
      const TProcessResult own = RunTamrisk(args, dir.Path());
      ASSERT_EQ(own.status, 0) << own.err;
      const TProcessResult reference = RunProcess(program, referenceArgs, dir.Path());
      ASSERT_EQ(reference.status, 0) << reference.err;
      const std::string list = ReadFile(dir / "own.lst");
      if (!folderMode) {
        for (const TResourceKind& kind : kFlatKinds) {
          EXPECT_NE(list.find(std::string(kind.header) + "\r\n"), std::string::npos)
              << kind.header << " is missing: the folder lacks a file of the kind";
        }
      }
      EXPECT_EQ(ReadFile(dir / "reference.lst"), list);
    }
  }

  TTempFolder dir;
};

TEST_F(ReferenceListers, TheBestCaseListerHasTamrisksKindsAndWritesItsLists) {
  ExpectTamrisksKinds(TAMRISK_BEST_LISTER, {});
  ExpectTamrisksLists(TAMRISK_BEST_LISTER, {});
}

TEST_F(ReferenceListers, ThePythonPeerHasTamrisksKindsAndWritesItsLists) {
  if (RunProcess("python3", {"-c", ""}, dir.Path()).status != 0) {
    GTEST_SKIP() << "no python3 here";
  }
  ExpectTamrisksKinds("python3", {"-B", TAMRISK_PEER});
  ExpectTamrisksLists("python3", {"-B", TAMRISK_PEER});
}

}  // namespace
}  // namespace tamrisk::testing
