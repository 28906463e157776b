#include "scan/dir_listing.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"

namespace tamrisk {

namespace {

// Whether the byte `c` cannot stand in a list line: CR or LF, "|", or (unless `folder`) "\\".
bool Unfit(char c, bool folder) {
  return c == '\r' || c == '\n' || c == '|' || (!folder && c == '\\');
}

// Whether `text` is free of the bytes a list file cannot hold in a name: CR, LF, "|" and "\\".
// Of a folder path, which the list holds with its "\\", only the first three count.
bool ListFileCanHold(std::string_view text, bool folder = false) {
  auto fits = [&] {
    return std::none_of(text.begin(), text.end(), [folder](char c) { return Unfit(c, folder); });
  };
  if (text.size() < sizeof(std::uint64_t)) {
    return fits();
  }
  // Eight bytes at a time, the last word overlapping the one before, looking for a byte below
  // 0x0E (CR and LF among them), a "|" or a "\\"; only when one of the words may hold one are
  // the bytes looked at one by one. "|" and "\\" differ in one bit only: with it set, both are
  // "|".
  constexpr std::uint64_t kBit = 0x2020202020202020ull;
  const std::uint64_t fold = folder ? 0 : kBit;
  auto suspect = [fold](const char* at) {
    const std::uint64_t word = LoadWord(at);
    return HoldsByteBelow(word, 0x0E) | HoldsByte(word | fold, '|');
  };
  const std::size_t last = text.size() - sizeof(std::uint64_t);
  std::uint64_t suspects = suspect(text.data() + last);
  for (std::size_t at = 0; at < last; at += sizeof(std::uint64_t)) {
    suspects |= suspect(text.data() + at);
  }
  return suspects == 0 || fits();
}

// The warning about `path`, left out because a list file cannot hold `why`.
std::string SkippedWarning(std::string_view path, std::string_view why) {
  std::string warning = "tamrisk: skipped \"";
  warning.append(EscapeForDisplay(path)).append("\": a list file cannot hold ");
  warning.append(why).append(kLineEnd);
  return warning;
}

// `folder` with the "\\" the listing appends when its last byte is not one.
std::string WithSeparator(std::string_view folder) {
  std::string path(folder);
  if (path.empty() || path.back() != '\\') {
    path += '\\';
  }
  return path;
}

// Whether a list file can hold the lines of the folder `path` (with its separator). The
// folder's path begins every line it would give: it must fit a line as well, and must not make
// its entries look like section headers.
bool CanList(std::string_view path) {
  return ListFileCanHold(path, true) && path.front() != ':';
}

// The folders of a call that are scanned: those a list can hold, with their separators.
struct TPlan {
  TStringList paths;
  std::vector<std::string_view> folders;  // the paths, as the search takes them
  std::vector<std::size_t> asked;         // each one's index among the folders of the call
};

// Takes the entries of a scan: every plain file, or every folder, that a list file can hold
// goes to the target with the index of its mask; a warning about each other one is kept, by
// mask, until its folder's turn.
class TCollector final : public platform::TEntrySink {
 public:
  TCollector(std::span<const std::string_view> asked, const TPlan& plan, std::size_t masks,
             TFileTarget& target, bool directories, TProgramConsole& warnings,
             std::string_view leftOut)
      : leftOut_(leftOut),
        asked_(asked),
        plan_(plan),
        target_(target),
        directories_(directories),
        warnings_(warnings),
        maskWarnings_(masks) {}

  void Entry(std::size_t folder, std::string_view name, bool directory, std::size_t mask) override {
    TakeTurnsBefore(plan_.asked[folder]);
    if (name == "." || name == ".." || directory != directories_ || name == leftOut_) {
      return;
    }
    if (!ListFileCanHold(name)) {
      maskWarnings_[mask] +=
          SkippedWarning(PathOf(folder, name), "CR, LF, \"|\" or \"\\\" in a name");
      return;
    }
    target_.File(mask, plan_.folders[folder], name);
  }

  void Unseen(std::size_t folder, std::string_view name, std::string_view why) override {
    TakeTurnsBefore(plan_.asked[folder]);
    // Said whatever the scan is for: as a file, a link to a folder would drop out of folder
    // mode without a word.
    unseen_ += "tamrisk: cannot tell whether \"" + EscapeForDisplay(PathOf(folder, name)) +
               "\" is a folder: ";
    unseen_.append(why).append("; taken for a file").append(kLineEnd);
  }

  void Unlisted(std::size_t folder, std::string_view why) override {
    TakeTurnsBefore(plan_.asked[folder]);
    // Said once, as the folder is scanned once: an empty section must not pass unexplained.
    unlisted_ = "tamrisk: cannot list \"" + EscapeForDisplay(plan_.folders[folder]) + "\": ";
    unlisted_.append(why).append(kLineEnd);
  }

  void FolderDone(std::size_t folder) override {
    TakeTurnsBefore(plan_.asked[folder]);
    WriteWarnings();
    target_.FolderDone(next_++);
  }

  // Takes the turn of every folder of the call before the one with index `end` that is not
  // scanned (a list could not hold its path): writes why, and hands on its turn. The scanned
  // folders take theirs as the search ends each.
  void TakeTurnsBefore(std::size_t end) {
    for (; next_ < end; ++next_) {
      warnings_.WriteErr(SkippedWarning(WithSeparator(asked_[next_]),
                                        "a path that begins with \":\" or holds CR, LF or \"|\""));
      target_.FolderDone(next_);
    }
  }

  // Writes the warnings about the folder being scanned.
  void WriteWarnings() {
    std::string all = std::move(unseen_);
    unseen_.clear();
    for (std::string& warnings : maskWarnings_) {
      all += warnings;
      warnings.clear();
    }
    all += unlisted_;
    unlisted_.clear();
    warnings_.WriteErr(all);
  }

 private:
  // The path of the entry `name` of the folder with index `folder` in the plan.
  std::string PathOf(std::size_t folder, std::string_view name) const {
    std::string path(plan_.folders[folder]);
    path.append(name);
    return path;
  }

  std::string_view leftOut_;  // the name never listed, when not empty
  std::span<const std::string_view> asked_;
  const TPlan& plan_;
  TFileTarget& target_;
  bool directories_;
  TProgramConsole& warnings_;
  std::string unseen_;                     // of the folder being scanned: entries taken for files
  std::vector<std::string> maskWarnings_;  // of the folder being scanned, by mask
  std::string unlisted_;                   // why the folder being scanned lists nothing
  std::size_t next_ = 0;                   // the folder of the call whose turn comes next
};

}  // namespace

void TDirListing::Collect(std::span<const std::string_view> folders,
                          std::span<const std::string_view> masks, TFileTarget& target,
                          bool directories) try {
  TPlan plan;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string path = WithSeparator(folders[i]);
    if (CanList(path)) {
      plan.paths.Add(path);
      plan.asked.push_back(i);
    }
  }
  plan.folders.reserve(plan.paths.Count());
  for (const std::string_view path : plan.paths) {
    plan.folders.push_back(path);
  }
  TCollector collector(folders, plan, masks.size(), target, directories, warnings_, leftOut_);
  TResult<std::size_t> end;
  try {
    if (!plan.folders.empty()) {
      end = search_.Scan(plan.folders, masks, collector);
    }
  } catch (...) {
    // The target failed (a write of the list): what was found wrong in the folder is still
    // said, before the failure's report.
    collector.WriteWarnings();
    throw;
  }
  if (Failed(end.code)) {
    collector.TakeTurnsBefore(plan.asked[end.value]);
    collector.WriteWarnings();
    RaiseIoFailure(end.code, plan.folders[end.value]);
  }
  collector.TakeTurnsBefore(folders.size());
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

void TDirListing::CollectFiles(std::span<const std::string_view> folders,
                               std::span<const std::string_view> masks, TFileTarget& target) {
  Collect(folders, masks, target, false);
}

void TDirListing::CollectSubdirs(std::string_view folder, TStringList& target) {
  // Each subfolder's path, as a file's would be.
  class TPaths final : public TFileTarget {
   public:
    explicit TPaths(TStringList& paths) : paths_(paths) {}
    void File(std::size_t, std::string_view folder, std::string_view name) override {
      paths_.Add({folder, name});
    }
    void FolderDone(std::size_t) override {}

   private:
    TStringList& paths_;
  } paths(target);
  static constexpr std::string_view kAll[] = {"*.*"};
  Collect(std::span(&folder, 1), kAll, paths, true);
}

}  // namespace tamrisk
