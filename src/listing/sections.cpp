#include "listing/sections.h"

#include <array>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/errors.h"
#include "scan/res_name.h"

namespace tamrisk {

namespace {

// Hands the entry of `line`, an entry line, to `take`: its path is all before the "|", which
// neither a folder's path nor a name in the list holds.
template <typename TTake>
void TakeLine(const TTake& take, std::string_view line) {
  const std::size_t bar = line.rfind('|');
  take(TResName(line.substr(bar + 1)), line.substr(0, bar), {});
}

// The kinds' masks, in the kinds' order: a kind added to kFlatKinds is scanned for too.
constexpr auto kKindMasks = [] {
  std::array<std::string_view, std::size(kFlatKinds)> masks{};
  for (std::size_t i = 0; i < masks.size(); ++i) {
    masks[i] = kFlatKinds[i].mask;
  }
  return masks;
}();

// The flat mode's files, all of one folder: the first kind's lines go to the list file at once,
// under its header; the other kinds' lines are made at once too, while the folder is still being
// read, and wait for their sections.
class TFlatTarget final : public TFileTarget {
 public:
  explicit TFlatTarget(TListFile& list) : list_(list) {}

  void File(std::size_t mask, std::string_view folder, std::string_view name) override {
    if (folder_.empty()) {
      folder_ = folder;
    }
    const TResName resName = ResName(folder, name);
    digests_[mask].Add(resName.Digest());
    if (mask > 0) {
      held_[mask - 1].lines.Add({folder, name, "|", resName});
      return;
    }
    if (!started_) {
      IoCheck(list_.WriteLine(kFlatKinds[0].header), list_.Name());
      started_ = true;
    }
    firstNames_.Add(name);
    IoCheck(list_.WriteLine({folder, name, "|", resName}), list_.Name());
  }
  void FolderDone(std::size_t) override {}

  // Writes the sections of the kinds after the first, and has `check` look at every section's
  // names.
  void WriteLater(TNameCheck& check) {
    check.Section(kFlatKinds[0].header, digests_[0], [&](const auto& take) {
      for (const std::string_view name : firstNames_) {
        take(ResName(folder_, name), folder_, name);
      }
    });
    for (std::size_t i = 0; i < held_.size(); ++i) {
      TStringList& lines = held_[i].lines;
      if (lines.Count() > 0) {
        IoCheck(list_.WriteLine(kFlatKinds[i + 1].header), list_.Name());
        WriteListLines(list_, lines);
      }
      check.Section(kFlatKinds[i + 1].header, digests_[i + 1], [&](const auto& take) {
        for (const std::string_view line : lines) {
          TakeLine(take, line);
        }
      });
      lines.Clear();
    }
  }

 private:
  // The lines of a kind after the first, in the order its files came.
  struct THeld {
    TStringList lines{kLineEnd};
  };

  TListFile& list_;
  bool started_ = false;
  std::string folder_;  // the folder's path, as its lines begin
  std::array<THeld, std::size(kFlatKinds) - 1> held_;
  TStringList firstNames_;  // the first kind's files, whose lines are gone to the list
  // Each kind's names' digests, taken as their lines are made.
  std::array<TNameDigests, std::size(kFlatKinds)> digests_;
};

}  // namespace

void BuildFlatSections(TDirListing& listing, std::string_view directory, TListFile& list,
                       TNameCheck& check) try {
  TFlatTarget target(list);
  listing.CollectFiles(std::span(&directory, 1), kKindMasks, target);
  target.WriteLater(check);
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

void BuildFolderSections(TDirListing& listing, std::string_view directory, TListFile& list,
                         TStringList& dirs, TNameCheck& check) try {
  listing.CollectSubdirs(directory, dirs);
  std::vector<std::string_view> folders;
  folders.reserve(dirs.Count());
  for (const std::string_view dir : dirs) {
    folders.push_back(dir);
  }
  // One scan of every subfolder; a folder's lines are held until its turn, then written under
  // its header, and their blocks serve the next folder.
  class TFolderTarget final : public TFileTarget {
   public:
    TFolderTarget(TListFile& list, std::span<const std::string_view> folders, TNameCheck& check)
        : list_(list), folders_(folders), check_(check) {}
    void File(std::size_t, std::string_view folder, std::string_view name) override {
      const TResName resName = ResName(folder, name);
      lines_.Add({folder, name, "|", resName});
      digests_.Add(resName.Digest());
    }
    void FolderDone(std::size_t folder) override {
      std::string header = ":";
      header.append(ResName(folders_[folder]).View());
      IoCheck(list_.WriteLine(header), list_.Name());
      WriteListLines(list_, lines_);
      check_.Section(header, digests_, [&](const auto& take) {
        for (const std::string_view line : lines_) {
          TakeLine(take, line);
        }
      });
      lines_.Clear();
      digests_.Clear();
    }

   private:
    TListFile& list_;
    std::span<const std::string_view> folders_;
    TNameCheck& check_;
    TStringList lines_{kLineEnd};
    TNameDigests digests_;  // of the lines' resource names
  } target(list, folders, check);
  static constexpr std::string_view kAllFiles[] = {"*.*"};
  listing.CollectFiles(folders, kAllFiles, target);
  check.Headers(dirs);
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

}  // namespace tamrisk
