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
// under its header; the other kinds' files wait for their sections. The first few thousand of
// each kind wait as their names alone, a third of their lines' bytes, and become lines as their
// section is written: most folders that small are read by the program's own thread, to which
// fresh memory costs more than making the lines later does. The files past them wait as their
// lines, made at once: most folders that large are read by a thread of their own, so the
// program's thread makes the lines while it waits for the read, and only writing them is left
// for after it. (Which thread reads a folder goes by the size of its entries, not their count:
// the cut is only where the cheaper way usually changes, and the list is the same either way.)
class TFlatTarget final : public TFileTarget {
 public:
  explicit TFlatTarget(TListFile& list) : list_(list) {}

  void File(std::size_t mask, std::string_view folder, std::string_view name) override {
    if (folder_.empty()) {
      folder_ = folder;
    }
    if (mask > 0) {
      THeld& held = held_[mask - 1];
      if (held.names.Count() < kNamesFirst) {
        held.names.Add(name);
      } else {
        const TResName resName = ResName(folder, name);
        held.lines.Add({folder, name, "|", resName});
        digests_[mask].Add(resName.Digest());
      }
      return;
    }
    if (!started_) {
      IoCheck(list_.WriteLine(kFlatKinds[0].header), list_.Name());
      started_ = true;
    }
    const TResName resName = ResName(folder, name);
    digests_[0].Add(resName.Digest());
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
      THeld& held = held_[i];
      TNameDigests& digests = digests_[i + 1];
      if (held.names.Count() > 0) {
        IoCheck(list_.WriteLine(kFlatKinds[i + 1].header), list_.Name());
        for (const std::string_view name : held.names) {
          const TResName resName = ResName(folder_, name);
          digests.Add(resName.Digest());
          IoCheck(list_.WriteLine({folder_, name, "|", resName}), list_.Name());
        }
        WriteListLines(list_, held.lines);
      }
      check.Section(kFlatKinds[i + 1].header, digests, [&](const auto& take) {
        for (const std::string_view name : held.names) {
          take(ResName(folder_, name), folder_, name);
        }
        for (const std::string_view line : held.lines) {
          TakeLine(take, line);
        }
      });
      held.names.Clear();
      held.lines.Clear();
    }
  }

 private:
  // The files of each kind held as their names, the first of them: every file of its kind in
  // most folders read without a second thread (up to 1 MiB of entries, on Linux).
  static constexpr std::size_t kNamesFirst = 8192;

  // The files of a kind after the first, in the order they came.
  struct THeld {
    TStringList names;            // the first kNamesFirst files' names
    TStringList lines{kLineEnd};  // the lines of the files after them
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
