#pragma once

// What the directory search's tests share: a sink that records what a scan delivers and checks
// the order it comes in, scans of a plan or of one folder through it, and a process of root
// acting as nobody.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "platform/platform.h"
#include "support/posix/limits.h"

namespace tamrisk::platform {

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
inline TRecorder ScanPlan(const std::vector<std::string>& folders,
                          std::span<const std::string_view> masks,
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
inline std::vector<std::string> Scan(const std::string& folder, std::string_view mask) {
  return ScanPlan({folder}, std::span(&mask, 1)).entries[0][0];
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

}  // namespace tamrisk::platform
