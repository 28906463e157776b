// The POSIX directory search on a real folder: announced searches served from one read give
// what separate reads give.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST(DiskSearch, AnnouncedSearchesGiveWhatSeparateReadsGive) {
  TTempDir dir;
  for (const char* name : {"a.txt", "B.WAV", "c.tga", "d.TXT", "e.bmp", "f.wav", "g.tga.txt"}) {
    WriteFile(dir / "Res" / name);
  }
  std::filesystem::create_directories(dir / "Res" / "sub.wav");
  const std::string folder = dir.Path().string() + "\\res\\";
  const std::string_view masks[] = {"*.txt", "*.wav", "*.tga"};
  std::vector<std::vector<std::string>> separate;
  for (std::string_view mask : masks) {
    separate.push_back(Search(folder, mask));
  }
  EXPECT_EQ(separate[1].size(), 3u);  // B.WAV, f.wav and the folder sub.wav

  // In the announced order, out of it, and interrupted by a search of another folder.
  DiskSearch().Expect(folder, masks);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Search(folder, masks[i]), separate[i]) << masks[i];
  }
  DiskSearch().Expect(folder, masks);
  EXPECT_EQ(Search(folder, masks[1]), separate[1]);
  EXPECT_EQ(Search(folder, masks[0]), separate[0]);
  EXPECT_EQ(Search(folder, masks[2]), separate[2]);
  DiskSearch().Expect(folder, masks);
  EXPECT_EQ(Search(folder, masks[0]), separate[0]);
  EXPECT_EQ(Search(dir.Path().string() + "\\", "*.*").size(), 3u);  // ".", ".." and Res
  EXPECT_EQ(Search(folder, masks[1]), separate[1]);
  EXPECT_EQ(Search(folder, masks[2]), separate[2]);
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
