// The read-ahead against a stand-in for the disk whose folders are byte strings: every search
// must get exactly what a plain read of its folder gives, whatever the reader has done by then.

#include "platform/posix/read_ahead.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "support/posix/descriptors.h"

namespace tamrisk::platform::posix {
namespace {

using TPiece = TReadAhead::TPiece;

// One folder of the stand-in.
struct TFakeFolder {
  std::string bytes;
  std::size_t failAt = std::string::npos;  // reads stop here, then fail with EIO
};

// Folders held in memory, opened as descriptors of /dev/null so that a descriptor left open
// shows. The reader can be held: its opens and reads wait until it is let go.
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
    fd.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    positions_[fd.Get()] = TPosition{&found->second, 0};
    return 0;
  }

  long Read(int fd, char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    WaitUnlessTheTest(lock);
    TPosition& at = positions_.at(fd);
    const TFakeFolder& folder = *at.folder;
    const std::size_t end = std::min(folder.bytes.size(), folder.failAt);
    if (at.offset >= end && end == folder.failAt) {
      return -EIO;
    }
    const std::size_t count = std::min(size, end - at.offset);
    folder.bytes.copy(buffer, count, at.offset);
    at.offset += count;
    if (count == 0 && OnReader()) {
      ++reads;
      ended_.notify_all();
    }
    return static_cast<long>(count);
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
  bool OnReader() const { return std::this_thread::get_id() != test_; }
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
};

// What a search of a folder came to: its bytes, and how it ended ("end", "failed 5", "open 2").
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

// A search of `folder`, as the directory search makes it.
TOutcome Search(TReadAhead& readAhead, TFolderSource& source, std::string_view folder) {
  TOutcome outcome;
  TReadAhead::TTake take = readAhead.Take(folder);
  for (;;) {
    const TPiece piece = take.Next();
    switch (piece.kind) {
      case TPiece::kEntries:
        EXPECT_FALSE(piece.bytes.empty());
        outcome.bytes.append(piece.bytes.data(), piece.bytes.size());
        break;
      case TPiece::kEnd:
        outcome.end = "end";
        return outcome;
      case TPiece::kFailed:
        outcome.end = "failed " + std::to_string(piece.error);
        return outcome;
      case TPiece::kReadItYourself:
        EXPECT_EQ(outcome.bytes, "") << "told to read a folder after part of it was delivered";
        return PlainRead(source, folder, 3);
    }
  }
}

using testing::OpenDescriptors;

// Ends the process, naming the seed, when a case has not finished in time: a hang shows as
// the case that hung, not as the test runner's time-out.
class TWatchdog {
 public:
  TWatchdog() : thread_([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Start(unsigned seed) {
    std::lock_guard lock(mutex_);
    seed_ = seed;
    started_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      const auto deadline = started_ + std::chrono::seconds(60);
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !done_ &&
          std::chrono::steady_clock::now() >= started_ + std::chrono::seconds(60)) {
        std::fprintf(stderr, "read-ahead case with seed %u hangs\n", seed_);
        std::abort();
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned seed_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool done_ = false;
  std::thread thread_;
};

// The case the reader's state once decided wrongly: it has read the first folders and waits,
// and another one is announced; each search must still get its own folder.
TEST(ReadAhead, AFolderAnnouncedAfterTheReaderHasCaughtUpIsStillEachSearchsOwn) {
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
      EXPECT_EQ(Search(readAhead, source, folder), PlainRead(source, folder, 8)) << folder;
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Thousands of random sequences of announcements and searches (in order, skipping ahead, of
// folders never announced), of reads that fail and opens that run out of descriptors, with
// random chunk sizes and counts and the reader held and let go at random points.
TEST(ReadAhead, EverySearchGetsWhatAPlainReadGives) {
  const std::size_t descriptors = OpenDescriptors();
  TWatchdog watchdog;
  const unsigned firstSeed = std::random_device()();
  for (unsigned round = 0; round < 3000; ++round) {
    const unsigned seed = firstSeed + round;
    SCOPED_TRACE("seed " + std::to_string(seed));
    watchdog.Start(seed);
    std::mt19937 random(seed);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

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
    std::deque<std::string> announced;  // as the test knows them: not yet searched
    {
      TReadAhead readAhead(source, {1 + below(4), 1 + below(16)});
      for (int step = 0; step < 30; ++step) {
        switch (below(6)) {
          case 0:
          case 1: {
            const std::string& folder = names[below(names.size())];
            readAhead.Add(folder);
            announced.push_back(folder);
            break;
          }
          case 2:
          case 3: {
            // The next folder announced, one further on, or any folder at all.
            std::string folder = names[below(names.size())];
            if (!announced.empty() && below(3) != 0) {
              folder =
                  announced[std::min(announced.size() - 1, below(3) == 0 ? 1 : std::size_t{0})];
            }
            source.Hold(false);
            EXPECT_EQ(Search(readAhead, source, folder), PlainRead(source, folder, 5)) << folder;
            const auto at = std::find(announced.begin(), announced.end(), folder);
            announced.erase(announced.begin(), at == announced.end() ? at : at + 1);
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
  }
}

}  // namespace
}  // namespace tamrisk::platform::posix
