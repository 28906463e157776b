// The read-ahead on real folders read as the disk reads them (read_ahead_fakes.h): each entry,
// whatever its kind, comes as what a plain read with fstatat says it is, whether a reader or the
// take's caller read it.

#include "platform/posix/folders/read_ahead.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/folders/read_ahead_fakes.h"
#include "platform/posix/folders/read_ahead_reads.h"
#include "support/posix/descriptors.h"
#include "support/temp_folder.h"

namespace tamrisk::platform::posix {
namespace {

using testing::OpenDescriptors;

// What a plain read of the real folder `folder` says each entry is, in the order the system
// delivers them: "D:" and the name for a folder or a link that leads to one, "?N:" and the name
// for a link whose target fstatat cannot look at, N being the errno (not for a dangling link),
// "F:" and the name for anything else.
std::vector<std::string> WhatEachEntryIs(const std::string& folder) {
  std::vector<std::string> entries;
  DIR* dir = opendir(folder.c_str());
  EXPECT_NE(dir, nullptr) << folder;
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    struct stat info;
    std::string kind = "F:";
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) == 0) {
      kind = S_ISDIR(info.st_mode) ? "D:" : "F:";
    } else if (errno != ENOENT && errno != ENOTDIR) {
      kind = "?" + std::to_string(errno) + ":";
    }
    entries.push_back(kind + entry->d_name);
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return entries;
}

// The entries of the batches `bytes` in the same form; an entry whose kind was not learnt shows
// as "?N:", N being the errno it carries (UnseenError).
std::vector<std::string> EntriesAsDelivered(const std::string& bytes) {
  std::vector<std::string> entries;
  ForEachBatchEntry(std::span<const char>(bytes), [&](const TBatchEntry& entry) {
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) of a string joined in one go.
    std::string kind = entry.type == kBatchFolder ? "D:" : "F:";
    if (UnseenError(entry) != 0) {
      kind.assign(1, '?');
      kind.append(std::to_string(UnseenError(entry))).append(1, ':');
    }
    kind.append(entry.name);
    entries.push_back(std::move(kind));
  });
  return entries;
}

// Real folders with entries of every kind (files, folders, links to either, links dangling, in
// a loop or through a file), in random plans read ahead or not, with random chunk sizes and
// counts, one to sixteen readers, held and let go at random: each entry comes as what a plain read
// with fstatat says it is, whether a reader or the take's caller read it.
TEST(ReadAhead, EachEntryComesAsWhatItIs) {
  namespace fs = std::filesystem;
  const std::size_t descriptors = OpenDescriptors();
  tamrisk::testing::TTempFolder dir;
  tamrisk::testing::WriteFile(dir / "target" / "x");
  TFakeFolders source;
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::string>> expected;
  for (int i = 0; i < 4; ++i) {
    const fs::path folder = dir / ("f" + std::to_string(i));
    for (int n = 0; n < 20; ++n) {  // enough to spread over several chunks
      tamrisk::testing::WriteFile(folder / ("file" + std::to_string(n)));
    }
    fs::create_directories(folder / "sub");
    fs::create_directory_symlink("../target", folder / "dirlink");
    fs::create_directory_symlink("dirlink", folder / "linktodirlink");
    fs::create_symlink("file0", folder / "filelink");
    fs::create_symlink("nowhere", folder / "dangling");
    fs::create_symlink("loop", folder / "loop");
    fs::create_symlink("file0/x", folder / "throughfile");
    names.push_back(folder.filename().string());
    source.folders[names.back()] = TFakeFolder{{}, std::string::npos, folder.string()};
    expected[names.back()] = WhatEachEntryIs(folder.string());
  }
  ASSERT_EQ(std::count(expected["f0"].begin(), expected["f0"].end(), "D:linktodirlink"), 1);
  ASSERT_EQ(std::count(expected["f0"].begin(), expected["f0"].end(), "F:dangling"), 1);
  ASSERT_EQ(std::count(expected["f0"].begin(), expected["f0"].end(), "F:throughfile"), 1);
  ASSERT_EQ(std::count(expected["f0"].begin(), expected["f0"].end(),
                       "?" + std::to_string(ELOOP) + ":loop"),
            1);

  ForRandomRounds(300, [&](auto below) {
    // A plan of the folders in a random order, some twice; chunks of whole words, as the
    // entries of a batch are.
    std::vector<std::string> plan;
    for (std::size_t n = 1 + below(6); n > 0; --n) {
      plan.push_back(names[below(names.size())]);
    }
    source.Hold(below(2) == 0);
    const bool ahead = below(4) != 0;
    const std::vector<TFolderPart> views = ahead ? Views(plan) : Views({});
    TReadAhead readAhead(source, views, {1 + below(4), 8 * (40 + below(400))}, 1 + below(4));
    for (const std::string& name : plan) {
      source.Hold(false);
      TReadAhead::TTake take = readAhead.Take();
      const TOutcome outcome = ReadThrough(take, source, name, 4096);
      EXPECT_EQ(outcome.end, "end") << name;
      EXPECT_EQ(EntriesAsDelivered(outcome.bytes), expected[name]) << name;
      source.Hold(below(2) == 0);
    }
    source.Hold(false);
  });
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace tamrisk::platform::posix
