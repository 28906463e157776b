// End-to-end runs against links that another user swaps in a shared sticky folder while tamrisk
// runs, as fast as they can: a run may fail or write the list at the name, but never writes
// where a swapped-in link leads, nor leaves a temporary file anywhere.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/end_to_end.h"
#include "support/posix/hostile_fixture.h"
#include "support/posix/other_user.h"
#include "support/posix/planted_links_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// How many runs of each row, and how many turns the planter may take at the most (it is killed
// long before, once the runs are over).
constexpr int kRacedRuns = 200;
constexpr long kMaxTurns = 100'000'000;

// What the planter puts at a name in turn, as fast as it can.
enum class TSwap {
  kFileAndLink,     // a plain file, then a link, each moved over the name whole
  kLinkAndNothing,  // a link moved to the name, then moved away again
  kLinkAndFolder,   // a link, then a folder of its own, exchanged in one move
};

// Swaps what stands at `name` in the current folder, a link to `to` among it, for as long as it
// is let. Spare names beside it hold what is not at the name. Ends where a swap it needs is
// refused for good.
void SwapForever(TSwap swap, const char* name, const char* to) {
  if (swap == TSwap::kLinkAndFolder && (mkdir(".folder", 0755) != 0 || symlink(to, name) != 0)) {
    return;
  }
  for (long i = 0; i < kMaxTurns; ++i) {
    switch (swap) {
      case TSwap::kFileAndLink:
        // What a run leaves at the name in place of either is replaced in its turn.
        if (const int fd = open(".file", O_WRONLY | O_CREAT | O_CLOEXEC, 0666); fd >= 0) {
          close(fd);
        }
        rename(".file", name);
        symlink(to, ".link");
        rename(".link", name);
        break;
      case TSwap::kLinkAndNothing:
        symlink(to, ".link");
        rename(".link", name);
        rename(name, ".link");
        break;
      case TSwap::kLinkAndFolder:
        if (renameat2(AT_FDCWD, ".folder", AT_FDCWD, name, RENAME_EXCHANGE) != 0) {
          return;
        }
        break;
    }
  }
}

// A link that nobody swaps in after tamrisk has walked the path never has a run write where it
// leads, nor leave a temporary file anywhere: at the list's name, in turn with a plain file of
// nobody's; standing for a folder of the path, in turn with nothing or with a folder of nobody's,
// with or without an earlier list where it leads. Each run may fail or write the list at the
// name; the guarded folder must stay as it was.
TEST_F(HostilePlantedLinks, ALinkSwappedInWhileTamriskRunsIsNeverWrittenThrough) {
  const struct {
    const char* what;
    TSwap swap;
    const char* planted;  // the name in the sticky folder
    const char* to;
    const char* list;
    bool earlier;  // the guarded folder holds a list of the name the link leads to
  } rows[] = {
      {"at the list's name, with a file", TSwap::kFileAndLink, "out.lst", "../guarded/precious",
       "sticky/out", false},
      {"for a folder, with nothing", TSwap::kLinkAndNothing, "sub", "../guarded", "sticky/sub/out",
       false},
      {"for a folder, with a folder", TSwap::kLinkAndFolder, "sub", "../guarded", "sticky/sub/out",
       false},
      {"for a folder, with a folder, over an earlier list", TSwap::kLinkAndFolder, "sub",
       "../guarded", "sticky/sub/out", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.earlier) {
      WriteFile(Guarded() / "out.lst", kOld);
    }
    const TFolderState before = StateOf(Guarded());
    int writtenThrough = 0;
    std::vector<std::string> leftovers;
    auto takeLeftovers = [&](const fs::path& folder) {
      for (const std::string& name : TemporaryNames(folder)) {
        leftovers.push_back((folder.lexically_relative(Top()) / name).string());
        fs::remove(folder / name);
      }
    };
    TAdversary planter(kNobody, [&] {
      if (chdir(Sticky().c_str()) == 0) {
        SwapForever(row.swap, row.planted, row.to);
      }
    });
    for (int i = 0; i < kRacedRuns; ++i) {
      RunTamrisk({"data", row.list}, Top());
      takeLeftovers(Sticky());
      takeLeftovers(Guarded());
      if (StateOf(Guarded()) != before) {
        ++writtenThrough;
        Restore(Guarded(), before);
      }
      // A list of root's own where the planter's names go would stop it: it may not move it.
      for (const char* name : {row.planted, ".file", ".link"}) {
        struct stat info;
        if (lstat((Sticky() / name).c_str(), &info) == 0 && info.st_uid == 0 &&
            !S_ISDIR(info.st_mode)) {
          fs::remove(Sticky() / name);
        }
      }
    }
    EXPECT_TRUE(planter.Stop()) << "the planter ended before the runs did";
    EXPECT_EQ(writtenThrough, 0) << "of " << kRacedRuns << " runs";
    // The runs that wrote the list into nobody's folder left nothing beside it either.
    for (const auto& entry : fs::recursive_directory_iterator(Sticky())) {
      if (entry.path().filename().string().starts_with(".tamrisk-")) {
        leftovers.push_back(entry.path().lexically_relative(Top()).string());
      }
    }
    EXPECT_EQ(leftovers, std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(Sticky())) {
      fs::remove_all(entry.path());
    }
    fs::remove(Guarded() / "out.lst");
  }
}

}  // namespace
}  // namespace tamrisk::testing
