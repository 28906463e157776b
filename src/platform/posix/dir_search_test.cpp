// The POSIX directory search on real folders: searches of several masks, served from one
// read, and searches of folders read ahead give what separate reads give.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>

#include "common/errors.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tamrisk::platform {
namespace {

using testing::TTempDir;
using testing::WriteFile;

class TRecorder final : public TEntrySink {
 public:
  void Entry(std::string_view name, bool directory) override {
    entries.push_back(std::string(directory ? "D:" : "F:") + std::string(name));
  }
  std::vector<std::string> entries;
};

std::vector<std::string> Search(const std::string& folder, std::string_view mask) {
  TRecorder recorder;
  DiskSearch().Search(folder, mask, recorder);
  return recorder.entries;
}

// Records what a search of several masks delivers, each mask's entries apart.
class TMaskedRecorder final : public TMaskedEntrySink {
 public:
  void Entry(std::string_view name, bool directory, std::size_t mask) override {
    entries.resize(std::max(entries.size(), mask + 1));
    entries[mask].push_back(std::string(directory ? "D:" : "F:") + std::string(name));
  }
  std::vector<std::vector<std::string>> entries;
};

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
    TMaskedRecorder recorder;
    EXPECT_EQ(DiskSearch().SearchMasks(folder, masks, recorder), 0);
    EXPECT_EQ(recorder.entries, separate) << announced;
  }
}

// The number of descriptors the process holds open.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A sink that gives up, as memory running out would, at its `limit`th entry.
class TFailingSink final : public TEntrySink {
 public:
  explicit TFailingSink(std::size_t limit) : limit_(limit) {}
  void Entry(std::string_view, bool) override {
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
      EXPECT_THROW(DiskSearch().Search(big, "*.*", failing), std::bad_alloc);
      EXPECT_EQ(Search(top + "one\\", "*.*"), separate[top + "one\\"]);
    }
  }
  announceAll();
  EXPECT_EQ(Search(big, "*.*"), separate[big]);
  // Announcements that are never searched.
  announceAll();
  EXPECT_EQ(Search(top, "*.none"), std::vector<std::string>{});
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(DiskSearch, RunningOutOfFileDescriptorsIsAFailureNotAnEmptyFolder) {
  TTempDir dir;
  WriteFile(dir / "a.txt");
  const std::string folder = dir.Path().string() + "\\";
  TRecorder recorder;
  // A first search before the descriptors run out: a sanitizer's runtime may need one of its
  // own for its first look at the search.
  ASSERT_EQ(DiskSearch().Search(folder, "*.none", recorder), 0);
  std::vector<int> held;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
    held.push_back(fd);
  }
  const int code = DiskSearch().Search(folder, "*.*", recorder);
  for (int fd : held) {
    close(fd);
  }
  EXPECT_EQ(code, kTooManyOpenFiles);
  EXPECT_TRUE(recorder.entries.empty());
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
