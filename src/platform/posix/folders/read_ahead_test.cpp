// The read-ahead against a stand-in for the disk whose folders are byte strings, or real folders
// read as the disk reads them: every folder of a plan, read through its take as the directory
// search reads it (ReadFolder), must give exactly what a plain read of it gives, whatever the
// readers have done by then, and each entry as what it is.

#include "platform/posix/folders/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <set>
#include <thread>

#include "support/model_rounds.h"
#include "support/posix/descriptors.h"
#include "support/temp_dir.h"

namespace tamrisk::platform::posix {
namespace {

using TPiece = TReadAhead::TPiece;
using testing::OpenDescriptors;

// One folder of the stand-in: bytes, or a real folder.
struct TFakeFolder {
  std::string bytes;
  std::size_t failAt = std::string::npos;  // reads stop here, then fail with EIO
  std::string disk = {};                   // a real folder to read as the disk does instead
  int readerOpenError = 0;  // a reader's open fails with this (EMFILE, ENFILE, ENOMEM); 0 not
  // A reader's read from this offset on throws std::bad_alloc, as memory running out on its
  // thread would; npos for none.
  std::size_t readerOutOfMemoryAt = std::string::npos;
};

// Folders held in memory, opened as descriptors of /dev/null so that a descriptor left open
// shows, or real folders opened and read as the disk's are. The readers can be held: their opens
// and reads wait until they are let go; and slowed: each open and read of theirs may yield or
// sleep a while first, as a hash of the delay seed, the folder and the offset says.
class TFakeFolders final : public TFolderSource {
 public:
  std::map<std::string, TFakeFolder, std::less<>> folders;
  int reads = 0;  // reads of the readers that found the end of a folder

  TSysResult<TFd> Open(const TFolderPart& part) override {
    const std::string_view folder = part.folder;
    Delay(folder, 0);
    std::unique_lock lock(mutex_);
    if (OnReader()) {
      openers_.insert(std::this_thread::get_id());
    }
    WaitUnlessTheTest(lock);
    const auto found = folders.find(folder);
    if (found == folders.end()) {
      return {.code = ENOENT};
    }
    if (OnReader() && emfileAt_ > 0 && --emfileAt_ == 0) {
      return {.code = EMFILE};
    }
    if (OnReader() && found->second.readerOpenError != 0) {
      wanted_ = true;
      return {.code = found->second.readerOpenError};
    }
    if (!OnReader() && wanted_ && descriptors_ != 0) {
      // Reading ahead has stopped for want of descriptors or memory, and the caller reads a
      // folder itself: no reader holds one.
      EXPECT_EQ(OpenDescriptors(), descriptors_) << folder;
    }
    RunOutOfMemoryHere();
    TFd fd(open(found->second.disk.empty() ? "/dev/null" : found->second.disk.c_str(),
                O_RDONLY | O_CLOEXEC));
    if (!found->second.disk.empty() && part.range.start != 0) {
      lseek(fd.Get(), static_cast<off_t>(part.range.start), SEEK_SET);
    }
    positions_[fd.Get()] = TPosition{found->first, &found->second, part.range.start};
    return {std::move(fd)};
  }

  // A range of a folder of bytes is a range of its bytes.
  TSysResult<std::size_t> Read(int fd, TReadPlace& place, std::span<char> buffer) override {
    std::unique_lock lock(mutex_);
    TPosition& at = positions_.at(fd);
    if (delays_ != 0 && OnReader()) {
      const TPosition copy = at;
      lock.unlock();
      Delay(copy.name, copy.offset + 1);
      lock.lock();
    }
    WaitUnlessTheTest(lock);
    RunOutOfMemoryHere();
    if (OnReader() && at.offset >= at.folder->readerOutOfMemoryAt) {
      wanted_ = true;
      throw std::bad_alloc();
    }
    const TSysResult<std::size_t> read = ReadFrom(at, place, fd, buffer);
    if (read.code == 0 && read.value == 0 && OnReader()) {
      ++reads;
      ended_.notify_all();
    }
    return read;
  }

  // Warming a range reads nothing that is kept: the read goes on where it stood.
  int Warm(int fd, const TReadPlace&) override {
    std::unique_lock lock(mutex_);
    ++warmed;
    const TPosition& at = positions_.at(fd);
    if (delays_ != 0) {
      const TPosition copy = at;
      lock.unlock();
      Delay(copy.name, copy.offset + 7);
    }
    return 0;
  }
  // As many blocks as reads, where the folders are to come from the disk; none otherwise.
  std::uint64_t BlocksRead() override { return fromTheDisk_ ? ++blocks_ : 0; }
  // Has the folders come from the disk, or from the cache.
  void FromTheDisk(bool disk) { fromTheDisk_ = disk; }
  int warmed = 0;  // ranges warmed

  // How many readers have opened a folder since the last call.
  std::size_t TakeOpeners() {
    std::lock_guard lock(mutex_);
    return std::exchange(openers_, {}).size();
  }

  // Slows the readers as `seed` says; 0 for not at all.
  void SlowReaders(std::size_t seed) { delays_ = seed; }
  // Has the caller's opens check, once a reader has been refused for want of descriptors or
  // memory or has run out of memory, that the process holds `descriptors` open, none of them a
  // reader's; 0 for no check.
  void ExpectNoReaderHoldsAFolder(std::size_t descriptors) {
    std::lock_guard lock(mutex_);
    descriptors_ = descriptors;
  }

  // Holds the readers at their next open or read, or lets them go.
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    held_ = hold;
    letGo_.notify_all();
  }
  // Has the `n`th open made by a reader from now on fail with EMFILE; 0 for none.
  void FailOpenWithEmfile(int n) {
    std::lock_guard lock(mutex_);
    emfileAt_ = n;
  }
  // Has the `n`th open or read made by a reader from now on throw std::bad_alloc, as memory
  // running out on its thread would; 0 for none.
  void RunOutOfMemoryAt(int n) {
    std::lock_guard lock(mutex_);
    badAllocAt_ = n;
  }
  // Waits until the readers have read `n` folders to their end.
  void WaitForEnds(int n) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return reads >= n; });
  }

 private:
  struct TPosition {
    std::string_view name;
    const TFakeFolder* folder;
    std::size_t offset;
  };
  static TSysResult<std::size_t> ReadFrom(TPosition& at, TReadPlace& place, int fd,
                                          std::span<char> buffer) {
    const TFakeFolder& folder = *at.folder;
    if (!folder.disk.empty()) {
      return ReadBatch(fd, place, buffer);
    }
    // The read fails at `failAt`, unless the range ends there first (the next one then fails
    // at once), or the folder's end.
    const std::size_t size = folder.bytes.size();
    const auto stop = static_cast<std::size_t>(std::min<std::uint64_t>(place.end, size));
    const std::size_t limit = std::min(stop, folder.failAt);
    if (at.offset >= limit) {
      return {.code =
                  folder.failAt < stop || (folder.failAt == size && at.offset >= size) ? EIO : 0};
    }
    const std::size_t got =
        folder.bytes.copy(buffer.data(), std::min(buffer.size(), limit - at.offset), at.offset);
    at.offset += got;
    return {got};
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
  // On a reader, where the readers are slowed: nothing, a yield or a short sleep, as the hash
  // of the seed, `folder` and `offset` says. Not under the lock.
  void Delay(std::string_view folder, std::size_t offset) const {
    if (delays_ == 0 || !OnReader()) {
      return;
    }
    const std::size_t hash =
        std::hash<std::string_view>()(folder) ^ (delays_ * 0x9e3779b97f4a7c15u) ^ (offset * 31);
    switch (hash % 16) {
      case 0:
      case 1:
      case 2:
        std::this_thread::yield();
        break;
      case 3:
        std::this_thread::sleep_for(std::chrono::microseconds(hash % 50));
        break;
      default:
        break;
    }
  }

  const std::thread::id test_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable letGo_;
  std::condition_variable ended_;
  std::map<int, TPosition> positions_;
  std::set<std::thread::id> openers_;
  bool held_ = false;
  int emfileAt_ = 0;
  int badAllocAt_ = 0;
  std::size_t delays_ = 0;  // set before the readers start
  std::atomic<bool> fromTheDisk_ = false;
  std::atomic<std::uint64_t> blocks_ = 0;
  bool wanted_ = false;          // a reader was refused for want, or ran out of memory
  std::size_t descriptors_ = 0;  // see ExpectNoReaderHoldsAFolder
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
  const auto [fd, err] = source.Open(TFolderPart{folder});
  if (err != 0) {
    outcome.end = "open " + std::to_string(err);
    return outcome;
  }
  std::string buffer(size, '\0');
  TReadPlace place(TRange{});
  for (;;) {
    const auto [got, readErr] = source.Read(fd.Get(), place, std::span(buffer));
    if (readErr != 0) {
      outcome.end = "failed " + std::to_string(readErr);
      return outcome;
    }
    if (got == 0) {
      outcome.end = "end";
      return outcome;
    }
    outcome.bytes.append(buffer, 0, got);
  }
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
  const TSysResult<TFolderRead> read =
      ReadFolder(take, source, folder, std::span(buffer), [&](std::span<const char> batch) {
        if (batches++ == giveUpAt) {
          throw TGiveUp();
        }
        EXPECT_FALSE(batch.empty());
        outcome.bytes.append(batch.data(), batch.size());
      });
  EXPECT_EQ(read.value.delivered, !outcome.bytes.empty());
  if (read.code == 0) {
    outcome.end = "end";
  } else {
    outcome.end = (read.value.opened ? "failed " : "open ") + std::to_string(read.code);
  }
  return outcome;
}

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

// The plan's folders as the read-ahead takes them, each a whole part.
std::vector<TFolderPart> Views(const std::vector<std::string>& plan) {
  std::vector<TFolderPart> parts;
  for (const std::string& folder : plan) {
    parts.push_back(TFolderPart{folder});
  }
  return parts;
}

// The plan's folders, each cut at random into up to `most` ranges (some empty) of the positions
// up to `size`, the last reaching the folder's end.
template <typename Below>
std::vector<TFolderPart> Ranges(const std::vector<std::string>& plan, std::size_t most,
                                std::size_t size, Below&& below) {
  std::vector<TFolderPart> parts;
  for (const std::string& folder : plan) {
    std::vector<std::uint64_t> cuts;
    for (std::size_t n = below(most); n > 0; --n) {
      cuts.push_back(below(size + 1));
    }
    std::sort(cuts.begin(), cuts.end());
    std::uint64_t start = 0;
    for (const std::uint64_t cut : cuts) {
      parts.push_back(TFolderPart{folder, -1, TRange{start, cut}});
      start = cut;
    }
    parts.push_back(TFolderPart{folder, -1, TRange{start, TRange::kToTheEnd}});
  }
  return parts;
}

// Takes made once the readers have read every folder of the plan and have nothing left to
// claim, or before any is read, by one reader or several: each take gets its own folder, a
// folder twice in the plan each time, and no reader is left holding one.
TEST(ReadAhead, EachTakeGetsItsOwnFolderWhetherTheReadersHaveFinishedOrNot) {
  const std::size_t descriptors = OpenDescriptors();
  TFakeFolders source;
  source.folders = {{"a", {"aaaa"}}, {"b", {"bb"}}, {"c", {"ccc"}}};
  const std::vector<std::string> names = {"a", "b", "c", "b"};
  const std::vector<TFolderPart> plan = Views(names);
  for (const std::size_t readers : {1, 2, 3, 8}) {
    for (const bool finished : {true, false}) {
      SCOPED_TRACE(std::to_string(readers) + (finished ? " readers, finished" : " readers"));
      source.reads = 0;
      source.Hold(!finished);
      {
        TReadAhead readAhead(source, plan, {8, 8}, readers);
        if (finished) {
          source.WaitForEnds(4);
        }
        source.Hold(false);
        for (const TFolderPart& part : plan) {
          const std::string_view folder = part.folder;
          TReadAhead::TTake take = readAhead.Take();
          EXPECT_EQ(ReadThrough(take, source, folder), PlainRead(source, folder, 8)) << folder;
        }
        // Past the plan, the caller reads a folder itself.
        TReadAhead::TTake past = readAhead.Take();
        EXPECT_EQ(past.Next().value.kind, TPiece::kReadItYourself);
      }
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
  }
}

// Readers past the first few read only once a read has come from the disk: from the cache, only
// the first reads; from the disk, the others join in.
TEST(ReadAhead, TheOtherReadersJoinInOnlyOnceAReadComesFromTheDisk) {
  TFakeFolders source;
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    names.push_back(std::to_string(i));
    source.folders[names.back()] = TFakeFolder{std::string(8, 'x')};
  }
  const std::vector<TFolderPart> plan = Views(names);
  source.SlowReaders(1);
  for (const bool disk : {false, true}) {
    SCOPED_TRACE(disk);
    source.FromTheDisk(disk);
    source.TakeOpeners();
    {
      TReadAhead readAhead(source, plan, {2, 4}, 4, TWidening{1, 1});
      for (const std::string& folder : names) {
        TReadAhead::TTake take = readAhead.Take();
        EXPECT_EQ(ReadThrough(take, source, folder), PlainRead(source, folder, 4)) << folder;
      }
    }
    if (disk) {
      EXPECT_GT(source.TakeOpeners(), 1u);
    } else {
      EXPECT_EQ(source.TakeOpeners(), 1u);
    }
  }
  source.FromTheDisk(false);
  source.SlowReaders(0);
}

// Memory that runs out on the reader's thread, at its open or at any read of a folder, fails
// that folder with ENOMEM after the batches it handed on, and ends reading ahead: the folders
// after it are read by their takes' callers, and none is left open.
TEST(ReadAhead, MemoryRunningOutOnTheReaderFailsItsFolderAndEndsReadingAhead) {
  const std::size_t descriptors = OpenDescriptors();
  TFakeFolders source;
  source.folders = {{"a", {"aaaa"}}, {"b", {"bb"}}, {"c", {"ccc"}}};
  const std::vector<std::string> names = {"a", "b", "c"};
  const std::vector<TFolderPart> plan = Views(names);
  const std::string failed = "failed " + std::to_string(ENOMEM);
  // One reader's opens and reads, in order, with 2 bytes a chunk: a's open, "aa", "aa", its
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
      TReadAhead readAhead(source, plan, {4, 2}, 1);
      std::vector<TOutcome> outcomes;
      for (const std::string& folder : names) {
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
// once) read in random schedules by one to eight readers, or by the caller alone: random chunk
// sizes and counts (one chunk among them), readers held and let go and slowed at random points,
// reads that fail, opens refused for want of descriptors or memory, memory running out on a
// reader, takes that give up midway and plans abandoned partway. Each folder gives what a plain
// read gives (the one where memory ran out: a beginning of it, failed with ENOMEM), the readers
// hold at most one folder each, and once reading ahead has stopped for want, the caller reads
// its folders while no reader holds one.
TEST(ReadAhead, EveryFolderOfAPlanGetsWhatAPlainReadGives) {
  const std::size_t descriptors = OpenDescriptors();
  const std::string outOfMemory = "failed " + std::to_string(ENOMEM);
  int warmed = 0;  // ranges read through by a reader waiting for memory, in all the rounds
  ForRandomRounds(3000, [&](auto below) {
    TFakeFolders source;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
      names.push_back("f" + std::to_string(i));
      if (below(6) == 0) {
        continue;  // a folder that is not there
      }
      TFakeFolder folder;
      for (std::size_t n = below(below(5) == 0 ? 200 : 40); n > 0; --n) {
        folder.bytes += static_cast<char>('a' + below(26));
      }
      if (below(5) == 0) {
        folder.failAt = below(folder.bytes.size() + 1);
      }
      source.folders[names.back()] = folder;
    }
    if (below(4) == 0) {
      const int wants[] = {EMFILE, ENFILE, ENOMEM};
      const auto refused = source.folders.find(names[below(names.size())]);
      if (refused != source.folders.end()) {
        refused->second.readerOpenError = wants[below(3)];
      }
    }
    std::string outOfMemoryIn;
    if (below(6) == 0) {
      const auto failing = source.folders.find(names[below(names.size())]);
      if (failing != source.folders.end()) {
        failing->second.readerOutOfMemoryAt = below(failing->second.bytes.size() + 1);
        outOfMemoryIn = failing->first;
      }
    }
    std::vector<std::string> plan(below(20));
    for (std::string& folder : plan) {
      folder = names[below(names.size())];
    }
    std::vector<TOutcome> plain;
    for (const std::string& folder : plan) {
      plain.push_back(PlainRead(source, folder, 5));
    }
    const bool readAhead = below(8) != 0;
    const std::size_t readers = 1 + below(16);
    // Few chunks a reader, so that readers wait for them, or as many as the program gives one.
    const std::size_t chunks = 1 + below(below(2) == 0 ? 4 : 16);
    const std::size_t abandonAt = below(6) == 0 ? below(plan.size() + 1) : plan.size();
    source.SlowReaders(below(2) == 0 ? 1 + below(1000) : 0);
    source.FromTheDisk(below(2) == 0);
    source.ExpectNoReaderHoldsAFolder(descriptors);
    source.Hold(below(2) == 0);
    {
      // Now and then each folder is read as ranges of its bytes.
      const std::vector<TFolderPart> views = !readAhead      ? Views({})
                                             : below(3) == 0 ? Ranges(plan, 4, 220, below)
                                                             : Views(plan);
      // The readers past the first few, with rings of their own size, join in once a read comes
      // from the disk.
      const TWidening widening{1 + below(readers), 1 + below(4)};
      TReadAhead reader(source, views, {chunks, 1 + below(16)}, readers, widening);
      std::size_t taken = 0;
      while (taken < abandonAt) {
        switch (below(4)) {
          case 0:
          case 1: {
            const std::size_t i = taken++;
            source.Hold(false);
            TReadAhead::TTake take = reader.Take();
            // Now and then a take gives up at some batch: the next takes are still their own
            // folders'; its reader may still hold the folder a while.
            const std::size_t giveUpAt = below(6) == 0 ? below(4) : std::string::npos;
            try {
              const TOutcome outcome = ReadThrough(take, source, plan[i], 5, giveUpAt);
              if (plan[i] == outOfMemoryIn && outcome.end == outOfMemory) {
                EXPECT_TRUE(plain[i].bytes.starts_with(outcome.bytes)) << plan[i];
              } else {
                EXPECT_EQ(outcome, plain[i]) << plan[i];
              }
            } catch (const TGiveUp&) {
              source.ExpectNoReaderHoldsAFolder(0);
            }
            break;
          }
          case 2:
            source.Hold(below(2) == 0);
            break;
          case 3:
            if (below(2) == 0) {
              std::this_thread::yield();
            }
            // Each reader holds at most one folder open.
            EXPECT_LE(OpenDescriptors(), descriptors + readers);
            break;
        }
      }
      source.Hold(false);
    }
    ASSERT_EQ(OpenDescriptors(), descriptors);
    warmed += source.warmed;
  });
  EXPECT_GT(warmed, 0);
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
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) of a string joined in one go.
    std::string kind = entry.type == kFolder ? "D:" : "F:";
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
