// The read-ahead against a stand-in for the disk whose folders are byte strings, or real folders
// read as the disk reads them: every folder of a plan, read through its take as the directory
// search reads it (ReadFolder), must give exactly what a plain read of it gives, whatever the
// reader has done by then, and each entry as what it is.

#include "platform/posix/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <thread>

#include "support/model_rounds.h"
#include "support/posix/descriptors.h"
#include "support/temp_dir.h"

namespace tamrisk::platform::posix {
namespace {

using TPiece = TReadAhead::TPiece;

// One folder of the stand-in: bytes, or a real folder.
struct TFakeFolder {
  std::string bytes;
  std::size_t failAt = std::string::npos;  // reads stop here, then fail with EIO
  std::string disk = {};                   // a real folder to read as the disk does instead
};

// Folders held in memory, opened as descriptors of /dev/null so that a descriptor left open
// shows, or real folders opened and read as the disk's are. The reader can be held: its opens
// and reads wait until it is let go.
class TFakeFolders final : public TFolderSource {
 public:
  std::map<std::string, TFakeFolder, std::less<>> folders;
  int reads = 0;  // reads of the reader that found the end of a folder

  int Open(std::string_view folder, TFd& fd) override {
    std::unique_lock lock(mutex_);
    WaitUnlessTheTest(lock);
    const auto found = folders.find(folder);
    if (found == folders.end()) {
      return ENOENT;
    }
    if (OnReader() && emfileAt_ > 0 && --emfileAt_ == 0) {
      return EMFILE;
    }
    RunOutOfMemoryHere();
    fd.Reset(open(found->second.disk.empty() ? "/dev/null" : found->second.disk.c_str(),
                  O_RDONLY | O_CLOEXEC));
    positions_[fd.Get()] = TPosition{&found->second, 0};
    return 0;
  }

  long Read(int fd, char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    WaitUnlessTheTest(lock);
    RunOutOfMemoryHere();
    const long got = ReadFrom(positions_.at(fd), fd, buffer, size);
    if (got == 0 && OnReader()) {
      ++reads;
      ended_.notify_all();
    }
    return got;
  }

  // Holds the reader at its next open or read, or lets it go.
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    held_ = hold;
    letGo_.notify_all();
  }
  // Has the `n`th open made by the reader from now on fail with EMFILE; 0 for none.
  void FailOpenWithEmfile(int n) {
    std::lock_guard lock(mutex_);
    emfileAt_ = n;
  }
  // Has the `n`th open or read made by the reader from now on throw std::bad_alloc, as memory
  // running out on its thread would; 0 for none.
  void RunOutOfMemoryAt(int n) {
    std::lock_guard lock(mutex_);
    badAllocAt_ = n;
  }
  // Waits until the reader has read `n` folders to their end.
  void WaitForEnds(int n) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return reads >= n; });
  }

 private:
  struct TPosition {
    const TFakeFolder* folder;
    std::size_t offset;
  };
  static long ReadFrom(TPosition& at, int fd, char* buffer, std::size_t size) {
    const TFakeFolder& folder = *at.folder;
    if (!folder.disk.empty()) {
      return ReadBatch(fd, buffer, size);
    }
    const std::size_t end = std::min(folder.bytes.size(), folder.failAt);
    if (at.offset >= end && end == folder.failAt) {
      return -EIO;
    }
    const std::size_t count = std::min(size, end - at.offset);
    folder.bytes.copy(buffer, count, at.offset);
    at.offset += count;
    return static_cast<long>(count);
  }
  bool OnReader() const { return std::this_thread::get_id() != test_; }
  void RunOutOfMemoryHere() {
    if (OnReader() && badAllocAt_ > 0 && --badAllocAt_ == 0) {
      throw std::bad_alloc();
    }
  }
  void WaitUnlessTheTest(std::unique_lock<std::mutex>& lock) {
    letGo_.wait(lock, [&] { return !held_ || !OnReader(); });
  }

  const std::thread::id test_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable letGo_;
  std::condition_variable ended_;
  std::map<int, TPosition> positions_;
  bool held_ = false;
  int emfileAt_ = 0;
  int badAllocAt_ = 0;
};

// What reading a folder came to: its bytes, and how it ended ("end", "failed 5", "open 2").
struct TOutcome {
  std::string bytes;
  std::string end;
  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TOutcome& outcome) {
  return out << '"' << outcome.bytes << "\" " << outcome.end;
}

// Reads `folder` from `source` without any reading ahead, `size` bytes at a time.
TOutcome PlainRead(TFolderSource& source, std::string_view folder, std::size_t size) {
  TOutcome outcome;
  TFd fd;
  if (const int err = source.Open(folder, fd); err != 0) {
    outcome.end = "open " + std::to_string(err);
    return outcome;
  }
  std::string buffer(size, '\0');
  for (long got; (got = source.Read(fd.Get(), buffer.data(), size)) != 0;) {
    if (got < 0) {
      outcome.end = "failed " + std::to_string(-got);
      return outcome;
    }
    outcome.bytes.append(buffer, 0, static_cast<std::size_t>(got));
  }
  outcome.end = "end";
  return outcome;
}

// Thrown by a feed that gives up midway, as a sink that runs out of memory does.
struct TGiveUp {};

// Reads `folder` through `take` as the directory search does (ReadFolder); one that the caller
// reads itself is read `size` bytes at a time. The feed gives up at the batch with index
// `giveUpAt`, if it comes.
TOutcome ReadThrough(TReadAhead::TTake& take, TFolderSource& source, std::string_view folder,
                     std::size_t size = 3, std::size_t giveUpAt = std::string::npos) {
  TOutcome outcome;
  std::string buffer(size, '\0');
  std::size_t batches = 0;
  const TFolderRead read =
      ReadFolder(take, source, folder, std::span(buffer), [&](std::span<const char> batch) {
        if (batches++ == giveUpAt) {
          throw TGiveUp();
        }
        EXPECT_FALSE(batch.empty());
        outcome.bytes.append(batch.data(), batch.size());
      });
  EXPECT_EQ(read.delivered, !outcome.bytes.empty());
  switch (read.end) {
    case TFolderRead::kEnd:
      outcome.end = "end";
      break;
    case TFolderRead::kOpenFailed:
      outcome.end = "open " + std::to_string(read.error);
      break;
    case TFolderRead::kReadFailed:
      outcome.end = "failed " + std::to_string(read.error);
      break;
  }
  return outcome;
}

using testing::OpenDescriptors;

// Runs round(below) `rounds` times, each with a seed of its own (tamrisk::testing::ForEachSeed,
// which names the seed of a round that fails or hangs); below(n) is a random number under n,
// drawn from the round's seed.
template <typename Round>
void ForRandomRounds(std::uint32_t rounds, Round&& round) {
  tamrisk::testing::ForEachSeed(rounds, [&](std::uint32_t seed) {
    std::mt19937 random(seed);
    round([&](std::size_t n) { return static_cast<std::size_t>(random() % n); });
  });
}

// The case the reader's state once decided wrongly: it has read the first folders and waits,
// and another one is added; each take must still get its own folder.
TEST(ReadAhead, AFolderAddedAfterTheReaderHasCaughtUpIsStillItsTakesOwn) {
  const std::size_t descriptors = OpenDescriptors();
  TFakeFolders source;
  source.folders = {{"a", {"aaaa"}}, {"b", {"bb"}}, {"c", {"ccc"}}};
  {
    TReadAhead readAhead(source, {4, 8});
    readAhead.Add("a");
    readAhead.Add("b");
    source.WaitForEnds(2);
    readAhead.Add("c");
    for (const char* folder : {"a", "b", "c"}) {
      TReadAhead::TTake take = readAhead.Take();
      EXPECT_EQ(ReadThrough(take, source, folder), PlainRead(source, folder, 8)) << folder;
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Memory that runs out on the reader's thread, at its open or at any read of a folder, fails
// that folder with ENOMEM after the batches it handed on, and ends reading ahead: the folders
// after it are read by their takes' callers, and none is left open.
TEST(ReadAhead, MemoryRunningOutOnTheReaderFailsItsFolderAndEndsReadingAhead) {
  const std::size_t descriptors = OpenDescriptors();
  TFakeFolders source;
  source.folders = {{"a", {"aaaa"}}, {"b", {"bb"}}, {"c", {"ccc"}}};
  const std::string failed = "failed " + std::to_string(ENOMEM);
  // The reader's opens and reads, in order, with 2 bytes a chunk: a's open, "aa", "aa", its
  // end, b's open, "bb", its end, c's open, "cc", "c", its end.
  const struct {
    int at;
    std::vector<TOutcome> outcomes;  // of a, b and c
  } cases[] = {
      {1, {{"", failed}, {"bb", "end"}, {"ccc", "end"}}},
      {3, {{"aa", failed}, {"bb", "end"}, {"ccc", "end"}}},
      {4, {{"aaaa", failed}, {"bb", "end"}, {"ccc", "end"}}},
      {5, {{"aaaa", "end"}, {"", failed}, {"ccc", "end"}}},
      {10, {{"aaaa", "end"}, {"bb", "end"}, {"cc", failed}}},
      {12, {{"aaaa", "end"}, {"bb", "end"}, {"ccc", "end"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    source.RunOutOfMemoryAt(c.at);
    {
      TReadAhead readAhead(source, {4, 2});
      for (const char* folder : {"a", "b", "c"}) {
        readAhead.Add(folder);
      }
      std::vector<TOutcome> outcomes;
      for (const char* folder : {"a", "b", "c"}) {
        TReadAhead::TTake take = readAhead.Take();
        outcomes.push_back(ReadThrough(take, source, folder));
      }
      EXPECT_EQ(outcomes, c.outcomes);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  source.RunOutOfMemoryAt(0);
}

// Thousands of random plans (folders that are there, missing or failing midway, some more than
// once) read in random schedules: folders added ahead of their takes at random moments, or none
// added, reads that fail and opens that run out of descriptors, takes that give up midway and
// plans abandoned partway, random chunk sizes and counts, and the reader held and let go at
// random points.
TEST(ReadAhead, EveryFolderOfAPlanGetsWhatAPlainReadGives) {
  const std::size_t descriptors = OpenDescriptors();
  ForRandomRounds(3000, [&](auto below) {
    TFakeFolders source;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
      names.push_back("f" + std::to_string(i));
      if (below(6) == 0) {
        continue;  // a folder that is not there
      }
      TFakeFolder folder;
      for (std::size_t n = below(40); n > 0; --n) {
        folder.bytes += static_cast<char>('a' + below(26));
      }
      if (below(5) == 0) {
        folder.failAt = below(folder.bytes.size() + 1);
      }
      source.folders[names.back()] = folder;
    }
    if (below(4) == 0) {
      source.FailOpenWithEmfile(static_cast<int>(1 + below(4)));
    }
    std::vector<std::string> plan(below(9));
    for (std::string& folder : plan) {
      folder = names[below(names.size())];
    }
    const bool readAhead = below(8) != 0;
    const std::size_t abandonAt = below(6) == 0 ? below(plan.size() + 1) : plan.size();
    {
      TReadAhead reader(source, {1 + below(4), 1 + below(16)});
      std::size_t added = 0;
      std::size_t taken = 0;
      while (taken < abandonAt) {
        switch (below(6)) {
          case 0:
          case 1:
            if (readAhead && added < plan.size()) {
              reader.Add(plan[added++]);
            }
            break;
          case 2:
          case 3: {
            if (readAhead && taken == added) {
              break;  // a folder is added before its take
            }
            const std::string& folder = plan[taken++];
            source.Hold(false);
            TReadAhead::TTake take = reader.Take();
            const TOutcome plain = PlainRead(source, folder, 5);
            // Now and then a take gives up at some batch: the next takes are still their own
            // folders'.
            const std::size_t giveUpAt = below(6) == 0 ? below(4) : std::string::npos;
            try {
              EXPECT_EQ(ReadThrough(take, source, folder, 5, giveUpAt), plain) << folder;
            } catch (const TGiveUp&) {
            }
            break;
          }
          case 4:
            source.Hold(below(2) == 0);
            break;
          case 5:
            if (below(2) == 0) {
              std::this_thread::yield();
            }
            // The reader holds at most one folder open.
            EXPECT_LE(OpenDescriptors(), descriptors + 1);
            break;
        }
      }
      source.Hold(false);
    }
    ASSERT_EQ(OpenDescriptors(), descriptors);
  });
}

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
    std::string kind = entry.type == DT_DIR ? "D:" : "F:";
    if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
      kind = "?" + std::to_string(UnseenError(entry)) + ":";
    }
    entries.push_back(kind + entry.name);
  });
  return entries;
}

// Real folders with entries of every kind (files, folders, links to either, links dangling, in
// a loop or through a file), in random plans read ahead or not, with random chunk sizes and
// counts and the reader held and let go at random: each entry comes as what a plain read with
// fstatat says it is, whether the reader or the take's caller read it.
TEST(ReadAhead, EachEntryComesAsWhatItIs) {
  namespace fs = std::filesystem;
  const std::size_t descriptors = OpenDescriptors();
  tamrisk::testing::TTempDir dir;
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
    TReadAhead readAhead(source, {1 + below(4), 8 * (40 + below(400))});
    const bool ahead = below(4) != 0;
    for (const std::string& name : plan) {
      if (ahead) {
        readAhead.Add(name);
      }
      source.Hold(below(2) == 0);
    }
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
