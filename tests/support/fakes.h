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
  std::string out;           // what was written to the standard output
  std::string err;           // what was written to the standard error
  std::string input;         // what the standard input still holds
  TIoCode failWrite = kOk;   // the code WriteOut fails with, kOk for none
  TIoCode failRead = kOk;    // the code ReadIn fails with, kOk for none
  bool brokenInput = false;  // whether that failure is a broken pipe's
  std::string outAtRead;     // what the standard output held at the last read of the input

  platform::TInputRead ReadIn(std::span<char> into) override {
    outAtRead = out;
    if (Failed(failRead)) {
      return platform::TInputRead{0, failRead, brokenInput};
    }
    const std::size_t got = std::min(into.size(), input.size());
    std::copy_n(input.begin(), got, into.begin());
    input.erase(0, got);
    return platform::TInputRead{got};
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
};

// A directory search over folders given as lists of entries, delivered in the order given. A
// folder not given is missing.
// Folders are keyed by their path in the program's form, with the final "\".
class TFakeDirSearch final : public platform::TDirSearch {
 public:
  std::map<std::string, std::vector<TFakeEntry>, std::less<>> folders;
  std::vector<std::string> searched;  // "folder|mask" for every search made
  bool runOutOfMemory = false;        // every search fails as memory running out would
  TIoCode failWith = kOk;             // the code every search fails with, kOk for none
  // Whether a search of several masks reads the folder once, delivering the entries of all
  // masks interleaved ("folder|mask+mask+..." in `searched`), or searches each mask in turn.
  bool oneRead = false;

  TIoCode Search(std::string_view folder, std::span<const std::string_view> masks,
                 platform::TEntrySink& sink) override {
    if (oneRead) {
      std::string record = std::string(folder) + "|";
      for (std::size_t i = 0; i < masks.size(); ++i) {
        record.append(i == 0 ? "" : "+").append(masks[i]);
      }
      return Deliver(folder, masks, 0, masks.size(), record, sink);
    }
    for (std::size_t i = 0; i < masks.size(); ++i) {
      const std::string record = std::string(folder) + "|" + std::string(masks[i]);
      if (const TIoCode code = Deliver(folder, masks, i, i + 1, record, sink); Failed(code)) {
        return code;
      }
    }
    return kOk;
  }

 private:
  // Records the search `record`, then delivers the entries of `folder` that match the masks
  // from `first` up to `last`, entry by entry.
  TIoCode Deliver(std::string_view folder, std::span<const std::string_view> masks,
                  std::size_t first, std::size_t last, const std::string& record,
                  platform::TEntrySink& sink) {
    searched.push_back(record);
    if (runOutOfMemory) {
      throw std::bad_alloc();
    }
    if (Failed(failWith)) {
      return failWith;
    }
    const auto found = folders.find(folder);
    if (found == folders.end()) {
      sink.Unlisted("No such file or directory");
      return kOk;
    }
    for (const TFakeEntry& entry : found->second) {
      for (std::size_t i = first; i < last; ++i) {
        if (MaskMatches(entry.name, masks[i])) {
          sink.Entry(entry.name, entry.directory, i);
        }
      }
    }
    return kOk;
  }
};

// A file system that keeps committed files in memory and fails where it is told to.
class TFakeFileSystem final : public platform::TFileSystem {
 public:
  std::map<std::string, std::string, std::less<>> committed;  // name -> content
  TIoCode failCreate = kOk;  // the code Create fails with, kOk for none
  int failWriteAt = 0;       // the 1-based Write call that fails, 0 for none
  TIoCode failWrite = kOk;   // the code of that failure
  TIoCode failCommit = kOk;  // the code Commit fails with, kOk for none
  int writes = 0;            // Write calls made so far
  int openFiles = 0;         // files created and neither committed nor dropped

  class TFile final : public platform::TNewFile {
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
    TIoCode Commit() override {
      if (Failed(owner_.failCommit)) {
        return owner_.failCommit;
      }
      owner_.committed[name_] = content_;
      return kOk;
    }

   private:
    TFakeFileSystem& owner_;
    std::string name_;
    std::string content_;
  };

  std::unique_ptr<platform::TNewFile> Create(std::string_view name, TIoCode& code) override {
    if (Failed(failCreate)) {
      code = failCreate;
      return nullptr;
    }
    return std::make_unique<TFile>(*this, std::string(name));
  }
};

// The three fakes together, for a whole run.
struct TFakeSystem {
  TFakeConsole console;
  TFakeDirSearch search;
  TFakeFileSystem files;
};

}  // namespace tamrisk::testing
