#pragma once

// Stand-ins for the platform layer, for tests that choose what the system delivers and where
// it fails.

#include <map>
#include <memory>
#include <new>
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
  for (std::size_t i = 0; i < list.Count(); ++i) {
    lines.emplace_back(list[i]);
  }
  return lines;
}

// A console whose output is kept in strings and whose input is a given text.
class TFakeConsole final : public platform::TConsole {
 public:
  std::string out;      // what was flushed to the standard output
  std::string pending;  // what is buffered for it
  std::string err;      // what was written to the standard error
  std::string input;    // what the standard input still holds
  int failWrite = 0;    // the code WriteOut and FlushOut fail with, 0 for none
  int failRead = 0;     // the code ReadLine fails with, 0 for none
  bool flushedBeforeRead = false;

  int WriteOut(std::string_view bytes) override {
    if (failWrite != 0) {
      return failWrite;
    }
    pending.append(bytes);
    return 0;
  }
  int FlushOut() override {
    if (failWrite != 0) {
      return failWrite;
    }
    out += pending;
    pending.clear();
    return 0;
  }
  int ReadLine() override {
    flushedBeforeRead = pending.empty() && !out.empty();
    if (failRead != 0) {
      return failRead;
    }
    const std::size_t end = input.find('\n');
    input.erase(0, end == std::string::npos ? input.size() : end + 1);
    return 0;
  }
  void WriteErr(std::string_view bytes) override { err.append(bytes); }
};

// One entry of a fake folder.
struct TFakeEntry {
  std::string name;
  bool directory = false;
};

// A directory search over folders given as lists of entries, delivered in the order given.
// Folders are keyed by their path in the program's form, with the final "\".
class TFakeDirSearch final : public platform::TDirSearch {
 public:
  std::map<std::string, std::vector<TFakeEntry>, std::less<>> folders;
  std::vector<std::string> searched;  // "folder|mask" for every search made
  bool runOutOfMemory = false;        // every search fails as memory running out would
  int failWith = 0;                   // the code every search fails with, 0 for none
  // Whether a search of several masks reads the folder once, delivering the entries of all
  // masks interleaved ("folder|mask+mask+..." in `searched`), or searches each mask in turn.
  bool oneRead = false;

  int SearchMasks(std::string_view folder, std::span<const std::string_view> masks,
                  platform::TMaskedEntrySink& sink) override {
    if (!oneRead) {
      return TDirSearch::SearchMasks(folder, masks, sink);
    }
    std::string record = std::string(folder) + "|";
    for (std::size_t i = 0; i < masks.size(); ++i) {
      record.append(i == 0 ? "" : "+").append(masks[i]);
    }
    searched.push_back(record);
    if (runOutOfMemory) {
      throw std::bad_alloc();
    }
    if (failWith != 0) {
      return failWith;
    }
    const auto found = folders.find(folder);
    if (found != folders.end()) {
      for (const TFakeEntry& entry : found->second) {
        for (std::size_t i = 0; i < masks.size(); ++i) {
          if (MaskMatches(entry.name, masks[i])) {
            sink.Entry(entry.name, entry.directory, i);
          }
        }
      }
    }
    return 0;
  }

  int Search(std::string_view folder, std::string_view mask, platform::TEntrySink& sink) override {
    searched.push_back(std::string(folder) + "|" + std::string(mask));
    if (runOutOfMemory) {
      throw std::bad_alloc();
    }
    if (failWith != 0) {
      return failWith;
    }
    const auto found = folders.find(folder);
    if (found != folders.end()) {
      for (const TFakeEntry& entry : found->second) {
        if (MaskMatches(entry.name, mask)) {
          sink.Entry(entry.name, entry.directory);
        }
      }
    }
    return 0;
  }
};

// A file system that keeps committed files in memory and fails where it is told to.
class TFakeFileSystem final : public platform::TFileSystem {
 public:
  std::map<std::string, std::string, std::less<>> committed;  // name -> content
  int failCreate = 0;   // the code Create fails with, 0 for none
  int failWriteAt = 0;  // the 1-based Write call that fails, 0 for none
  int failWrite = 0;    // the code of that failure
  int failCommit = 0;   // the code Commit fails with, 0 for none
  int writes = 0;       // Write calls made so far
  int openFiles = 0;    // files created and neither committed nor dropped

  class TFile final : public platform::TNewFile {
   public:
    TFile(TFakeFileSystem& owner, std::string name) : owner_(owner), name_(std::move(name)) {
      ++owner_.openFiles;
    }
    ~TFile() override { --owner_.openFiles; }
    int Write(std::string_view bytes) override {
      if (++owner_.writes == owner_.failWriteAt) {
        return owner_.failWrite;
      }
      content_.append(bytes);
      return 0;
    }
    int Commit() override {
      if (owner_.failCommit != 0) {
        return owner_.failCommit;
      }
      owner_.committed[name_] = content_;
      return 0;
    }

   private:
    TFakeFileSystem& owner_;
    std::string name_;
    std::string content_;
  };

  std::unique_ptr<platform::TNewFile> Create(std::string_view name, int& code) override {
    if (failCreate != 0) {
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
