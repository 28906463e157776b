#pragma once

// A stand-in for the disk for the read-ahead's tests, whose folders are byte strings or real
// folders: its readers can be held, slowed, refused and made to run out of memory where a test
// says.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "platform/posix/folders/read_ahead.h"
#include "support/posix/descriptors.h"

namespace tamrisk::platform::posix {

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
      EXPECT_EQ(testing::OpenDescriptors(), descriptors_) << folder;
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

}  // namespace tamrisk::platform::posix
