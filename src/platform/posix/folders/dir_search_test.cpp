// The POSIX directory search on real folders: a plan of several masks, served from one read of
// each folder, and of several folders, read ahead, gives what separate scans give, folder by
// folder in the plan's order.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <thread>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/folders/dir_search.h"
#include "support/posix/descriptors.h"
#include "support/posix/limits.h"
#include "support/temp_dir.h"

namespace tamrisk::platform {
namespace {

using testing::OpenDescriptors;
using testing::TTempDir;
using testing::WriteFile;

// What a scan delivers: each folder's entries, each mask's apart, why a folder is unlisted and
// why an entry's kind is unknown, and how many folders were done. Checks that the folders come
// in the plan's order, each once and then done, and that an entry's Unseen comes on the scan's
// thread, just before its first Entry.
class TRecorder final : public TEntrySink {
 public:
  TRecorder(std::size_t folders, std::size_t masks)
      : entries(folders, std::vector<std::vector<std::string>>(masks)),
        unlisted(folders),
        unseen(folders) {}
  void Entry(std::size_t folder, std::string_view name, bool directory, std::size_t mask) override {
    Reach(folder);
    EXPECT_TRUE(unseenNext_.empty() || unseenNext_ == name) << unseenNext_ << " has no entry";
    unseenNext_.clear();
    entries.at(folder).at(mask).push_back(std::string(directory ? "D:" : "F:") + std::string(name));
  }
  void Unseen(std::size_t folder, std::string_view name, std::string_view why) override {
    Reach(folder);
    EXPECT_EQ(std::this_thread::get_id(), scanThread_) << name;
    EXPECT_TRUE(unseenNext_.empty()) << unseenNext_ << " has no entry";
    unseenNext_ = name;
    unseen.at(folder).push_back(std::string(name) + ": " + std::string(why));
  }
  void Unlisted(std::size_t folder, std::string_view why) override {
    Reach(folder);
    EXPECT_TRUE(unlisted.at(folder).empty()) << "unlisted twice";
    EXPECT_TRUE(std::all_of(entries[folder].begin(), entries[folder].end(), [](const auto& mask) {
      return mask.empty();
    })) << "unlisted after entries";
    unlisted[folder] = why;
  }
  void FolderDone(std::size_t folder) override {
    EXPECT_EQ(folder, done) << "a folder done out of turn";
    done = folder + 1;
  }
  std::vector<std::vector<std::vector<std::string>>> entries;  // by folder, then by mask
  std::vector<std::string> unlisted;
  std::vector<std::vector<std::string>> unseen;  // by folder: "name: why"
  std::size_t done = 0;                          // the folders done, in turn

 private:
  void Reach(std::size_t folder) {
    EXPECT_GE(folder, current_) << "a folder came back after a later one";
    EXPECT_GE(folder, done) << "a folder came back after it was done";
    current_ = folder;
  }
  std::size_t current_ = 0;
  std::string unseenNext_;  // the entry whose Unseen came, until its Entry comes
  std::thread::id scanThread_ = std::this_thread::get_id();
};

// What a scan of `folders` for `masks` delivers; its end in `end`.
TRecorder ScanPlan(const std::vector<std::string>& folders, std::span<const std::string_view> masks,
                   TResult<std::size_t>* end = nullptr, TDirSearch& search = DiskSearch()) {
  const std::vector<std::string_view> plan(folders.begin(), folders.end());
  TRecorder recorder(folders.size(), masks.size());
  const TResult<std::size_t> result = search.Scan(plan, masks, recorder);
  // Every folder before one that failed is done, and only those.
  EXPECT_EQ(recorder.done, result.value);
  if (end != nullptr) {
    *end = result;
  }
  return recorder;
}

// What a scan of the one folder `folder` for the one mask `mask` delivers.
std::vector<std::string> Scan(const std::string& folder, std::string_view mask) {
  return ScanPlan({folder}, std::span(&mask, 1)).entries[0][0];
}

TEST(DiskSearch, AScanOfSeveralMasksGivesWhatSeparateScansGive) {
  TTempDir dir;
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
  TTempDir dir;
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

// While it lives, a process of root acts as nobody, whom a folder of mode 000 refuses as it
// refuses every user without privilege; its real user stays root, so that it can come back. A
// process of any other user stays as it is.
class TAsNobody {
 public:
  TAsNobody() : root_(geteuid() == 0) {
    if (root_) {
      EXPECT_EQ(seteuid(testing::kNobody.uid), 0);
    }
  }
  ~TAsNobody() {
    if (root_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  TAsNobody(const TAsNobody&) = delete;
  TAsNobody& operator=(const TAsNobody&) = delete;

 private:
  bool root_;
};

// A folder scanned alone, read in ranges of its positions where they allow, whatever its size,
// few or many, gives what one reader gives: every entry, in the same order, each as what it is;
// and a scan that gives up midway leaves no descriptor open.
TEST(DiskSearch, AFolderReadInRangesGivesWhatOneReaderGives) {
  TTempDir dir;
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
  TTempDir dir;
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

TEST(DiskSearch, RunningOutOfFileDescriptorsIsAFailureNotAnEmptyFolder) {
  TTempDir dir;
  WriteFile(dir / "a.txt");
  const std::string folder = dir.Path().string() + "\\";
  // A first scan of the same plan before the descriptors run out: a sanitizer's runtime may
  // need one of its own for its first look at the search and at the reader's thread.
  const std::string_view none[] = {"*.none"};
  const std::string_view all[] = {"*.*"};
  TResult<std::size_t> end{9, kDiskFull};
  ScanPlan({folder, folder}, none, &end);
  ASSERT_EQ(end.code, kOk);
  std::vector<int> held;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
    held.push_back(fd);
  }
  const TRecorder got = ScanPlan({folder, folder}, all, &end);
  for (int fd : held) {
    close(fd);
  }
  EXPECT_EQ(end.code, kTooManyOpenFiles);
  EXPECT_EQ(end.value, 0u);
  EXPECT_TRUE(got.entries[0][0].empty());
  EXPECT_TRUE(got.unlisted[0].empty());
  EXPECT_EQ(Scan(folder, "*.txt"), std::vector<std::string>{"F:a.txt"});
}

TEST(DiskSearch, AFolderThatCannotBeOpenedIsUnlistedAndThePlanGoesOn) {
  TTempDir dir;
  WriteFile(dir / "file.txt");
  const std::string top = dir.Path().string() + "\\";
  const std::string_view all[] = {"*.*"};
  TResult<std::size_t> end{9, kDiskFull};
  const TRecorder got = ScanPlan({top + "missing\\", top + "file.txt\\", top}, all, &end);
  EXPECT_EQ(end.code, kOk);
  EXPECT_EQ(got.unlisted[0], "No such file or directory");
  EXPECT_EQ(got.unlisted[1], "Not a directory");
  EXPECT_TRUE(got.entries[0][0].empty());
  EXPECT_TRUE(got.entries[1][0].empty());
  EXPECT_EQ(got.entries[2][0].size(), 3u);
}

// A link whose target cannot be looked at (behind a folder of mode 000, or in a loop) comes as
// a file, after one Unseen that says why, on the scan's thread, whether its folder was read
// ahead or not. A dangling link, or one through a file, leads to no folder: it comes as a file
// without a word.
TEST(DiskSearch, ALinkWhoseTargetCannotBeLookedAtComesAsAFileWithWhy) {
  namespace fs = std::filesystem;
  TTempDir dir;
  WriteFile(dir / "locked" / "maps" / "a.txt");
  WriteFile(dir / "open" / "b.txt");
  const fs::path scanned = dir / "scanned";
  WriteFile(scanned / "file.txt");
  fs::create_directory_symlink("../locked/maps", scanned / "refused");
  fs::create_directory_symlink("../open", scanned / "folder");
  fs::create_symlink("loop", scanned / "loop");
  fs::create_symlink("nowhere", scanned / "dangling");
  fs::create_symlink("file.txt/x", scanned / "throughfile");
  for (const fs::path& folder : {dir.Path(), scanned, dir / "open"}) {
    chmod(folder.c_str(), 0755);
  }
  chmod((dir / "locked").c_str(), 0);
  const std::string top = dir.Path().string() + "\\";
  const std::string_view masks[] = {"*.*", "*e*"};  // "refused" matches both
  const std::vector<std::string> all = {"D:.",        "D:..",   "D:folder",  "F:dangling",
                                        "F:file.txt", "F:loop", "F:refused", "F:throughfile"};
  const std::vector<std::string> withE = {"D:folder", "F:file.txt", "F:refused", "F:throughfile"};
  const std::vector<std::string> unseen = {"loop: Too many levels of symbolic links",
                                           "refused: Permission denied"};
  // Alone, read by the calling thread, and after another folder, read ahead.
  for (const std::vector<std::string>& plan :
       {std::vector<std::string>{top + "scanned\\"},
        std::vector<std::string>{top + "open\\", top + "scanned\\"}}) {
    SCOPED_TRACE(plan.size());
    TResult<std::size_t> end{9, kDiskFull};
    TRecorder got = [&] {
      const TAsNobody nobody;
      return ScanPlan(plan, masks, &end);
    }();
    EXPECT_EQ(end.code, kOk);
    for (auto* sorted : {&got.entries.back()[0], &got.entries.back()[1], &got.unseen.back()}) {
      std::sort(sorted->begin(), sorted->end());
    }
    EXPECT_EQ(got.entries.back()[0], all);
    EXPECT_EQ(got.entries.back()[1], withE);
    EXPECT_EQ(got.unseen.back(), unseen);
    EXPECT_TRUE(got.unseen.front().empty() || plan.size() == 1);
  }
  chmod((dir / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace tamrisk::platform
