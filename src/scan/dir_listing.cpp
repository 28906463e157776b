#include "scan/dir_listing.h"

#include <algorithm>
#include <cstdint>
#include <string>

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

// Takes the entries of one mask of a search: every plain file, or every folder, that a list
// file can hold goes to `target` as a path; a warning about each other one goes to `warnings`.
class TCollector {
 public:
  TCollector(std::string_view folder, TStringList& target, bool directories, std::string& warnings)
      : folder_(folder), target_(target), directories_(directories), warnings_(warnings) {}

  void Entry(std::string_view name, bool directory) {
    if (name == "." || name == ".." || directory != directories_) {
      return;
    }
    if (!ListFileCanHold(name)) {
      std::string path(folder_);
      path.append(name);
      warnings_ += SkippedWarning(path, "CR, LF, \"|\" or \"\\\" in a name");
      return;
    }
    target_.Add({folder_, name});
  }

 private:
  std::string_view folder_;
  TStringList& target_;
  bool directories_;
  std::string& warnings_;
};

// A search's sink: each mask's entries go to the collector of that mask.
class TCollectors final : public platform::TEntrySink {
 public:
  explicit TCollectors(std::vector<TCollector>& collectors) : collectors_(collectors) {}

  void Entry(std::string_view name, bool directory, std::size_t mask) override {
    collectors_[mask].Entry(name, directory);
  }
  void Unlisted(std::string_view why) override { why_ = why; }

  // Why the folder could not be listed; empty when it was.
  const std::string& Why() const { return why_; }

 private:
  std::vector<TCollector>& collectors_;
  std::string why_;
};

}  // namespace

std::string TDirListing::WithSeparator(std::string_view folder) {
  std::string path(folder);
  if (path.empty() || path.back() != '\\') {
    path += '\\';
  }
  return path;
}

void TDirListing::Collect(std::string_view folder, TStringList& target, std::string_view mask,
                          bool directories) {
  const std::string path = WithSeparator(folder);
  if (!CanList(path, true)) {
    return;
  }
  if (!directories && !kept_.empty() && path == announcedFolder_ && kept_.front().mask == mask) {
    warnings_.WriteErr(kept_.front().warnings);
    target.Append(std::move(kept_.front().paths));
    kept_.pop_front();
    return;
  }
  kept_.clear();
  std::vector<std::string> masks;
  if (!directories && !announcedMasks_.empty() && path == announcedFolder_ &&
      announcedMasks_.front() == mask) {
    masks = std::move(announcedMasks_);
  } else {
    masks.emplace_back(mask);
  }
  announcedMasks_.clear();
  Search(path, masks, target, directories);
}

void TDirListing::Search(const std::string& path, const std::vector<std::string>& masks,
                         TStringList& target, bool directories) {
  std::string warnings;  // of the first mask's entries
  std::vector<TCollector> collectors;
  collectors.emplace_back(path, target, directories, warnings);
  for (std::size_t i = 1; i < masks.size(); ++i) {
    kept_.push_back(TKept{masks[i], {}, {}});
  }
  for (TKept& kept : kept_) {
    collectors.emplace_back(path, kept.paths, directories, kept.warnings);
  }
  const std::vector<std::string_view> views(masks.begin(), masks.end());
  TCollectors sink(collectors);
  const TIoCode code = search_.Search(path, views, sink);
  if (!sink.Why().empty()) {
    // Said once, as the folder is searched once: an empty section must not pass unexplained.
    warnings += "tamrisk: cannot list \"" + EscapeForDisplay(path) + "\": " + sink.Why();
    warnings += kLineEnd;
  }
  warnings_.WriteErr(warnings);
  if (Failed(code)) {
    kept_.clear();
    RaiseIoFailure(code, path);
  }
}

void TDirListing::CollectFiles(std::string_view folder, TStringList& target,
                               std::string_view mask) {
  Collect(folder, target, mask, false);
}

void TDirListing::ExpectFiles(std::string_view folder, std::span<const std::string_view> masks) {
  const std::string path = WithSeparator(folder);
  if (!CanList(path, false)) {
    return;
  }
  search_.Expect(path);
  if (masks.size() > 1) {
    announcedFolder_ = path;
    announcedMasks_.assign(masks.begin(), masks.end());
    kept_.clear();
  }
}

bool TDirListing::CanList(std::string_view path, bool warn) {
  // The folder's path begins every line it would give: it must fit a line as well, and must
  // not make its entries look like section headers.
  if (ListFileCanHold(path, true) && path.front() != ':') {
    return true;
  }
  if (warn && path != unfitWarned_) {
    unfitWarned_ = path;  // flat mode asks for the same folder once for each kind
    warnings_.WriteErr(
        SkippedWarning(path, "a path that begins with \":\" or holds CR, LF or \"|\""));
  }
  return false;
}

void TDirListing::CollectSubdirs(std::string_view folder, TStringList& target) {
  Collect(folder, target, "*.*", true);
}

}  // namespace tamrisk
