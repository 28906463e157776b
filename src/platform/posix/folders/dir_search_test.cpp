// The POSIX directory search on real folders: a plan of several masks, served from one read of
// each folder, and of several folders, read ahead, gives what separate scans give, folder by
// folder in the plan's order; and a folder read in ranges gives what one reader gives.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/folders/dir_search.h"
#include "platform/posix/folders/dir_search_scans.h"
#include "support/posix/descriptors.h"
#include "support/temp_folder.h"

namespace tamrisk::platform {
namespace {

using testing::OpenDescriptors;
using testing::TTempFolder;
using testing::WriteFile;

TEST(DiskSearch, AScanOfSeveralMasksGivesWhatSeparateScansGive) {
  TTempFolder dir;
  for (const char* name : {"a.txt", "B.WAV", "c.tga", "d.TXT", "e.bmp", "f.wav", "g.tga.txt"}) {
    WriteFile(dir / "Res" / name);
  }
  WriteFile(dir / "other" / "x.txt");
  std::filesystem::create_directories(dir / "Res" / "sub.wav");
  const std::string folder = dir.Path().string() + "\\res\\";
  const std::string_view masks[] = {"*.txt", "*.wav", "*.tga", "*.*"};
  std::vector<std::vector<std::string>> separate;
  for (std::string_view mask : masks) {
    separate.push_back(Scan(folder, mask));
  }
  EXPECT_EQ(separate[1].size(), 3u);  // B.WAV, f.wav and the folder sub.wav

  // Alone, read by the calling thread, and in a plan of several folders, read ahead.
  for (const std::vector<std::string>& plan :
       {std::vector<std::string>{folder},
        std::vector<std::string>{dir.Path().string() + "\\other\\", folder}}) {
    TResult<std::size_t> end{9, kDiskFull};
    EXPECT_EQ(ScanPlan(plan, masks, &end).entries.back(), separate) << plan.size();
    EXPECT_EQ(end.code, kOk);
  }
}

// A sink that gives up, as memory running out would, at its `limit`th entry.
class TFailingSink final : public TEntrySink {
 public:
  explicit TFailingSink(std::size_t limit) : limit_(limit) {}
  void Unlisted(std::size_t, std::string_view) override {}
  void FolderDone(std::size_t) override {}
  void Unseen(std::size_t, std::string_view, std::string_view) override {}
  void Entry(std::size_t, std::string_view, bool, std::size_t) override {
    if (++count_ == limit_) {
      throw std::bad_alloc();
    }
  }

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
};

TEST(DiskSearch, FoldersReadAheadGiveWhatSeparateReadsGive) {
  TTempFolder dir;
  // Big holds far more entries than one read takes in, more than the reads ahead may hold at
  // once: its names are long.
  const std::string padding(240, 'x');
  for (int i = 0; i < 10000; ++i) {
    WriteFile(dir / "Big" / (std::to_string(i) + padding + ".txt"));
  }
  for (const char* folder : {"one", "two", "three"}) {
    WriteFile(dir / folder / "a.txt");
    WriteFile(dir / folder / "b.wav");
  }
  const std::string top = dir.Path().string() + "\\";
  const std::string big = top + "big\\";
  const std::vector<std::string> folders = {big, top + "one\\", top + "missing\\", top + "two\\",
                                            top + "three\\"};
  std::vector<std::vector<std::string>> separate;
  for (const std::string& folder : folders) {
    separate.push_back(Scan(folder, "*.*"));
  }
  ASSERT_EQ(separate[0].size(), 10002u);
  const std::size_t descriptors = OpenDescriptors();
  const std::string_view all[] = {"*.*"};
  auto expectWhole = [&](const std::vector<std::string>& plan) {
    const TRecorder got = ScanPlan(plan, all);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const auto at = std::find(folders.begin(), folders.end(), plan[i]) - folders.begin();
      EXPECT_EQ(got.entries[i][0], separate[at]) << plan[i];
      EXPECT_EQ(got.unlisted[i].empty(), plan[i] != top + "missing\\") << plan[i];
    }
  };

  // Every folder in a plan, the missing one included; the large one last, and the small ones
  // twice. The reader ends with its scan: it holds no descriptor after it.
  expectWhole(folders);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  expectWhole({top + "two\\", top + "one\\", top + "two\\", big});
  // Each folder alone: a small one read by the calling thread, the large one read ahead, also
  // written as it is on disk.
  for (const std::string& folder : folders) {
    expectWhole({folder});
  }
  EXPECT_EQ(Scan(top + "Big\\", "*.*"), separate[0]);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Scans that fail midway, in the calling thread's own read of a folder and in what the
  // thread reads, alone or in a plan, and scans after them.
  for (std::size_t failAt : {100u, 3000u, 8000u}) {
    for (bool alone : {true, false}) {
      const std::vector<std::string_view> plan =
          alone ? std::vector<std::string_view>{big}
                : std::vector<std::string_view>(folders.begin(), folders.end());
      TFailingSink failing(failAt);
      EXPECT_THROW((void)DiskSearch().Scan(plan, all, failing), std::bad_alloc);
      EXPECT_EQ(OpenDescriptors(), descriptors);
      EXPECT_EQ(Scan(top + "one\\", "*.*"), separate[1]);
    }
  }
  expectWhole(folders);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A folder scanned alone, read in ranges of its positions where they allow, whatever its size,
// few or many, gives what one reader gives: every entry, in the same order, each as what it is;
// and a scan that gives up midway leaves no descriptor open.
TEST(DiskSearch, AFolderReadInRangesGivesWhatOneReaderGives) {
  TTempFolder dir;
  for (int i = 0; i < 3000; ++i) {
    WriteFile(dir / "f" / ("file" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".wav")));
  }
  std::filesystem::create_directories(dir / "f" / "sub.txt");
  std::filesystem::create_directory_symlink("sub.txt", dir / "f" / "dirlink.txt");
  std::filesystem::create_symlink("loop.txt", dir / "f" / "loop.txt");
  const std::vector<std::string> folder = {dir.Path().string() + "\\f\\"};
  const std::string_view masks[] = {"*.txt", "*.*"};
  const auto oneReader =
      posix::NewDiskSearch({.fewRangesFrom = SIZE_MAX, .manyRangesFrom = SIZE_MAX});
  const TRecorder expected = ScanPlan(folder, masks, nullptr, *oneReader);
  ASSERT_EQ(expected.entries[0][1].size(), 3005u);
  chmod(dir.Path().c_str(), 0755);
  const auto readOnly = [&](TDirSearch& search) {
    chmod((dir / "f").c_str(), 0444);
    const TRecorder got = [&] {
      const TAsNobody nobody;
      return ScanPlan(folder, masks, nullptr, search);
    }();
    chmod((dir / "f").c_str(), 0755);
    return got;
  };
  const TRecorder readWhole = readOnly(*oneReader);
  EXPECT_EQ(readWhole.entries[0][1].size(), 3005u);
  const std::size_t descriptors = OpenDescriptors();
  for (const posix::TSplitting splitting :
       {posix::TSplitting{.fewRangesFrom = 0, .manyRangesFrom = SIZE_MAX, .processors = 2},
        posix::TSplitting{.fewRangesFrom = 0, .manyRangesFrom = SIZE_MAX, .processors = 16},
        posix::TSplitting{.fewRangesFrom = SIZE_MAX, .manyRangesFrom = 0, .processors = 2},
        posix::TSplitting{.fewRangesFrom = SIZE_MAX, .manyRangesFrom = 0, .processors = 16}}) {
    SCOPED_TRACE(::testing::Message() << "few ranges from " << splitting.fewRangesFrom
                                      << ", processors " << splitting.processors);
    const auto inRanges = posix::NewDiskSearch(splitting);
    for (int round = 0; round < 5; ++round) {
      const TRecorder got = ScanPlan(folder, masks, nullptr, *inRanges);
      EXPECT_EQ(got.entries, expected.entries);
      EXPECT_EQ(got.unseen, expected.unseen);
    }
    for (const std::size_t failAt : {1u, 500u, 2900u}) {
      const std::vector<std::string_view> plan(folder.begin(), folder.end());
      TFailingSink failing(failAt);
      EXPECT_THROW((void)inRanges->Scan(plan, masks, failing), std::bad_alloc);
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
    // A folder that may be read but not searched cannot have its ranges opened from it: it is
    // read whole, not found empty. (Its links cannot be followed there: they come as files,
    // with why.)
    const TRecorder readInRanges = readOnly(*inRanges);
    EXPECT_EQ(readInRanges.entries, readWhole.entries);
    EXPECT_EQ(readInRanges.unseen, readWhole.unseen);
    EXPECT_EQ(readInRanges.unlisted, readWhole.unlisted);
  }
}

// Many plans of small folders, some read before their turn and some not yet: each folder gets
// its own entries.
TEST(DiskSearch, EachFolderOfAPlanGetsItsOwnEntries) {
  TTempFolder dir;
  const std::string top = dir.Path().string() + "\\";
  std::vector<std::string> plan;
  std::vector<std::vector<std::string>> expected;
  for (const char* name : {"a", "b", "c", "b"}) {
    WriteFile(dir / name / (std::string(name) + ".txt"));
    plan.push_back(top + name + "\\");
    expected.push_back({"D:.", "D:..", "F:" + std::string(name) + ".txt"});
  }
  const std::string_view all[] = {"*.*"};
  for (int round = 0; round < 20; ++round) {
    TRecorder got = ScanPlan(plan, all);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      std::sort(got.entries[i][0].begin(), got.entries[i][0].end());
      EXPECT_EQ(got.entries[i][0], expected[i]) << plan[i];
    }
  }
}

}  // namespace
}  // namespace tamrisk::platform
