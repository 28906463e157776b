#pragma once

// Stand-ins for the platform layer, for tests that choose what the system delivers and where
// it fails.

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/string_list.h"
#include "platform/platform.h"

namespace tamrisk::testing {

// The lines of `list`, in order.
inline std::vector<std::string> LinesOf(const TStringList& list) {
  std::vector<std::string> lines;
  for (const std::string_view line : list) {
    lines.emplace_back(line);
  }
  return lines;
}

// Standard streams kept in strings: the output and the error as written, the input as a given
// text.
class TFakeConsole final : public platform::TConsole {
 public:
  std::string out;          // what was written to the standard output
  std::string err;          // what was written to the standard error
  std::string input;        // what the standard input still holds
  TIoCode failWrite = kOk;  // the code WriteOut fails with, kOk for none
  TIoCode failRead = kOk;   // the code ReadIn fails with, kOk for none
  std::string outAtRead;    // what the standard output held at the last read of the input

  TResult<std::size_t> ReadIn(std::span<char> into) override {
    outAtRead = out;
    if (Failed(failRead)) {
      return {.code = failRead};
    }
    const std::size_t got = std::min(into.size(), input.size());
    std::copy_n(input.begin(), got, into.begin());
    input.erase(0, got);
    return {got};
  }
  TIoCode WriteOut(std::string_view bytes) override {
    if (Failed(failWrite)) {
      return failWrite;
    }
    out.append(bytes);
    return kOk;
  }
  void WriteErr(std::string_view bytes) override { err.append(bytes); }
};

// One entry of a fake folder.
struct TFakeEntry {
  std::string name;
  bool directory = false;
  // Why its kind cannot be learnt, empty when it can: it then comes after the sink's Unseen.
  std::string unseen = {};
};

// A directory search over folders given as lists of entries: a scan delivers each folder's
// entries in the order given, folder by folder in the order of the plan. A folder not given is
// missing. Folders are keyed by their path in the program's form, with the final "\".
class TFakeDirSearch final : public platform::TDirSearch {
 public:
  std::map<std::string, std::vector<TFakeEntry>, std::less<>> folders;
  // "folder+folder+...|mask+mask+..." for every scan made.
  std::vector<std::string> scanned;
  // A scan that reaches the folder with index `failAt` of its plan fails there, before any of
  // its entries, as memory running out would (`runOutOfMemory`) or with the code `failWith`
  // (unless kOk).
  bool runOutOfMemory = false;
  TIoCode failWith = kOk;
  std::size_t failAt = 0;
  // Whether a folder's entries come in one pass, those of all masks interleaved as one read
  // gives them, or mask by mask, as a search for each mask gives them.
  bool oneRead = false;

  TResult<std::size_t> Scan(std::span<const std::string_view> plan,
                            std::span<const std::string_view> masks,
                            platform::TEntrySink& sink) override {
    std::string record;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      record.append(i == 0 ? "" : "+").append(plan[i]);
    }
    for (std::size_t i = 0; i < masks.size(); ++i) {
      record.append(i == 0 ? "|" : "+").append(masks[i]);
    }
    scanned.push_back(record);
    for (std::size_t folder = 0; folder < plan.size(); ++folder) {
      if (folder == failAt && runOutOfMemory) {
        throw std::bad_alloc();
      }
      if (folder == failAt && Failed(failWith)) {
        return {folder, failWith};
      }
      const auto found = folders.find(plan[folder]);
      if (found == folders.end()) {
        sink.Unlisted(folder, "No such file or directory");
        sink.FolderDone(folder);
        continue;
      }
      // One pass over the entries for all the masks, or one for each mask.
      const std::size_t step = oneRead ? std::max<std::size_t>(masks.size(), 1) : 1;
      std::vector<bool> told(found->second.size());  // whether an entry's Unseen has come
      for (std::size_t first = 0; first < masks.size(); first += step) {
        for (std::size_t e = 0; e < found->second.size(); ++e) {
          const TFakeEntry& entry = found->second[e];
          for (std::size_t i = first; i < std::min(first + step, masks.size()); ++i) {
            if (!MaskMatches(entry.name, masks[i])) {
              continue;
            }
            if (!entry.unseen.empty() && !told[e]) {
              sink.Unseen(folder, entry.name, entry.unseen);
              told[e] = true;
            }
            sink.Entry(folder, entry.name, entry.directory, i);
          }
        }
      }
      sink.FolderDone(folder);
    }
    return {plan.size()};
  }
};

// A file system that keeps committed files in memory and fails where it is told to.
class TFakeFileSystem final : public platform::TFileSystem {
 public:
  std::map<std::string, std::string, std::less<>> committed;  // name -> content
  TIoCode failCreate = kOk;     // the code Create fails with, kOk for none
  int failWriteAt = 0;          // the 1-based Write call that fails, 0 for none
  TIoCode failWrite = kOk;      // the code of that failure
  TIoCode failCommit = kOk;     // the code Commit fails with, kOk for none
  bool failNamed = false;       // that failure comes once the file has its name
  bool runOutOfMemory = false;  // Create throws std::bad_alloc, as memory running out would
  bool inPlace = false;         // the files are written in place
  int writes = 0;               // Write calls made so far
  int openFiles = 0;            // files created and neither committed nor dropped

  class TFile final : public platform::TListOutput {
   public:
    TFile(TFakeFileSystem& owner, std::string name) : owner_(owner), name_(std::move(name)) {
      ++owner_.openFiles;
    }
    ~TFile() override { --owner_.openFiles; }
    TIoCode Write(std::string_view bytes) override {
      if (++owner_.writes == owner_.failWriteAt) {
        return owner_.failWrite;
      }
      content_.append(bytes);
      return kOk;
    }
    bool InPlace() const override { return owner_.inPlace; }
    TResult<platform::TCommitted> Commit(std::span<const std::string_view> rest) override {
      using TLeft = platform::TCommitted::TLeft;
      for (const std::string_view piece : rest) {
        if (const TIoCode code = Write(piece); Failed(code)) {
          return {.code = code};
        }
      }
      if (Failed(owner_.failCommit) && !owner_.failNamed) {
        return {.code = owner_.failCommit};
      }
      owner_.committed[name_] = content_;
      return {platform::TCommitted{owner_.failNamed ? TLeft::kNamed : TLeft::kEarlier},
              owner_.failCommit};
    }

   private:
    TFakeFileSystem& owner_;
    std::string name_;
    std::string content_;
  };

  TResult<std::unique_ptr<platform::TListOutput>> Create(std::string_view name) override {
    if (runOutOfMemory) {
      throw std::bad_alloc();
    }
    if (Failed(failCreate)) {
      return {.code = failCreate};
    }
    return {std::make_unique<TFile>(*this, std::string(name))};
  }
};

// The three fakes together, for a whole run.
struct TFakeSystem {
  TFakeConsole console;
  TFakeDirSearch search;
  TFakeFileSystem files;
};

}  // namespace tamrisk::testing
