// The POSIX directory search on real folders: searches of several masks, served from one
// read, and searches of folders read ahead give what separate reads give.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <thread>

#include "common/errors.h"
#include "platform/platform.h"
#include "support/posix/descriptors.h"
#include "support/temp_dir.h"

namespace tamrisk::platform {
namespace {

using testing::TTempDir;
using testing::WriteFile;

// Records what a search delivers, each mask's entries apart.
class TRecorder final : public TEntrySink {
 public:
  void Entry(std::string_view name, bool directory, std::size_t mask) override {
    entries.resize(std::max(entries.size(), mask + 1));
    entries[mask].push_back(std::string(directory ? "D:" : "F:") + std::string(name));
  }
  void Unlisted(std::string_view why) override { unlisted = why; }
  std::vector<std::vector<std::string>> entries;
  std::string unlisted;
};

// What a search of `folder` for `masks` delivers, by mask; also its result in `code`.
std::vector<std::vector<std::string>> SearchMasks(const std::string& folder,
                                                  std::span<const std::string_view> masks,
                                                  TIoCode* code = nullptr) {
  TRecorder recorder;
  const TIoCode result = DiskSearch().Search(folder, masks, recorder);
  if (code != nullptr) {
    *code = result;
  }
  recorder.entries.resize(masks.size());
  return recorder.entries;
}

// What a search of `folder` for the one mask `mask` delivers.
std::vector<std::string> Search(const std::string& folder, std::string_view mask) {
  return SearchMasks(folder, std::span(&mask, 1))[0];
}

TEST(DiskSearch, ASearchOfSeveralMasksGivesWhatSeparateSearchesGive) {
  TTempDir dir;
  for (const char* name : {"a.txt", "B.WAV", "c.tga", "d.TXT", "e.bmp", "f.wav", "g.tga.txt"}) {
    WriteFile(dir / "Res" / name);
  }
  std::filesystem::create_directories(dir / "Res" / "sub.wav");
  const std::string folder = dir.Path().string() + "\\res\\";
  const std::string_view masks[] = {"*.txt", "*.wav", "*.tga", "*.*"};
  std::vector<std::vector<std::string>> separate;
  for (std::string_view mask : masks) {
    separate.push_back(Search(folder, mask));
  }
  EXPECT_EQ(separate[1].size(), 3u);  // B.WAV, f.wav and the folder sub.wav

  // Announced and read ahead, and not.
  for (bool announced : {true, false}) {
    if (announced) {
      DiskSearch().Expect(folder);
    }
    TIoCode code = kFileNotOpen;
    EXPECT_EQ(SearchMasks(folder, masks, &code), separate) << announced;
    EXPECT_EQ(code, kOk);
  }
}

using testing::OpenDescriptors;

// Whether the process holds `descriptors` open again within a few seconds: the reader closes
// a folder that is passed over at its next step, which may come a moment after the search.
bool AllClosedInTime(std::size_t descriptors) {
  for (int i = 0; i < 500 && OpenDescriptors() != descriptors; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return OpenDescriptors() == descriptors;
}

// A sink that gives up, as memory running out would, at its `limit`th entry.
class TFailingSink final : public TEntrySink {
 public:
  explicit TFailingSink(std::size_t limit) : limit_(limit) {}
  void Unlisted(std::string_view) override {}
  void Entry(std::string_view, bool, std::size_t) override {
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
  std::map<std::string, std::vector<std::string>> separate;
  for (const std::string& folder : folders) {
    separate[folder] = Search(folder, "*.*");
  }
  ASSERT_EQ(separate[big].size(), 10002u);
  const std::size_t descriptors = OpenDescriptors();
  auto announceAll = [&] {
    for (const std::string& folder : folders) {
      DiskSearch().Expect(folder);
    }
  };

  // Every folder in the announced order, the missing one included.
  announceAll();
  for (const std::string& folder : folders) {
    EXPECT_EQ(Search(folder, "*.*"), separate[folder]) << folder;
  }
  // Folders announced and then passed over, a search of another mask, and one of a folder
  // passed over that cancels the rest.
  announceAll();
  EXPECT_EQ(Search(top + "two\\", "*.*"), separate[top + "two\\"]);
  EXPECT_EQ(Search(top + "three\\", "*.txt"), std::vector<std::string>{"F:a.txt"});
  EXPECT_EQ(Search(big, "*.*"), separate[big]);
  announceAll();
  EXPECT_EQ(Search(top + "two\\", "*.*"), separate[top + "two\\"]);
  EXPECT_EQ(Search(big, "*.*"), separate[big]);
  EXPECT_EQ(Search(top + "three\\", "*.*"), separate[top + "three\\"]);
  // Each folder announced alone: the search makes the first read itself, and a second
  // thread reads on only where more entries follow.
  for (const std::string& folder : folders) {
    DiskSearch().Expect(folder);
    EXPECT_EQ(Search(folder, "*.*"), separate[folder]) << folder;
  }
  // Written as it is on disk, Big is seen to be large when announced: the thread reads it all.
  DiskSearch().Expect(top + "Big\\");
  EXPECT_EQ(Search(top + "Big\\", "*.*"), separate[big]);
  // Searches that fail midway, in the search's own first read of a folder and in what the
  // thread reads, and searches after them.
  for (std::size_t failAt : {100u, 3000u, 8000u}) {
    for (bool alone : {true, false}) {
      if (alone) {
        DiskSearch().Expect(big);
      } else {
        announceAll();
      }
      TFailingSink failing(failAt);
      const std::string_view all[] = {"*.*"};
      EXPECT_THROW(DiskSearch().Search(big, all, failing), std::bad_alloc);
      EXPECT_EQ(Search(top + "one\\", "*.*"), separate[top + "one\\"]);
    }
  }
  announceAll();
  EXPECT_EQ(Search(big, "*.*"), separate[big]);
  // Announcements that are never searched.
  announceAll();
  EXPECT_EQ(Search(top, "*.none"), std::vector<std::string>{});
  EXPECT_TRUE(AllClosedInTime(descriptors));
}

// Folders announced after the reader has read those before them and waits: each search still
// gets its own folder, and none waits for one that was never read.
TEST(DiskSearch, AFolderAnnouncedAfterTheReaderHasCaughtUpIsStillEachSearchsOwn) {
  TTempDir dir;
  const std::string top = dir.Path().string() + "\\";
  std::map<std::string, std::vector<std::string>> expected;
  for (const char* name : {"a", "b", "c"}) {
    WriteFile(dir / name / (std::string(name) + ".txt"));
    expected[name] = {"D:.", "D:..", "F:" + std::string(name) + ".txt"};
  }
  for (int round = 0; round < 20; ++round) {
    DiskSearch().Expect(top + "a\\");
    DiskSearch().Expect(top + "b\\");
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 5));
    DiskSearch().Expect(top + "c\\");
    for (const char* name : {"a", "b", "c"}) {
      std::vector<std::string> found = Search(top + name + "\\", "*.*");
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, expected[name]) << name;
    }
  }
}

TEST(DiskSearch, RunningOutOfFileDescriptorsIsAFailureNotAnEmptyFolder) {
  TTempDir dir;
  WriteFile(dir / "a.txt");
  const std::string folder = dir.Path().string() + "\\";
  // A first search before the descriptors run out: a sanitizer's runtime may need one of its
  // own for its first look at the search.
  const std::string_view none[] = {"*.none"};
  const std::string_view all[] = {"*.*"};
  TIoCode code = kFileNotOpen;
  SearchMasks(folder, none, &code);
  ASSERT_EQ(code, kOk);
  std::vector<int> held;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
    held.push_back(fd);
  }
  const std::vector<std::string> found = SearchMasks(folder, all, &code)[0];
  for (int fd : held) {
    close(fd);
  }
  EXPECT_EQ(code, kTooManyOpenFiles);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(Search(folder, "*.txt"), std::vector<std::string>{"F:a.txt"});
}

TEST(DiskSearch, AFolderThatCannotBeOpenedDeliversNothing) {
  TTempDir dir;
  WriteFile(dir / "file.txt");
  EXPECT_TRUE(Search(dir.Path().string() + "\\missing\\", "*.*").empty());
  EXPECT_TRUE(Search(dir.Path().string() + "\\file.txt\\", "*.*").empty());
}

}  // namespace
}  // namespace tamrisk::platform
