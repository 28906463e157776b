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

// The kinds' masks, in the kinds' order: a kind added to kFlatKinds is scanned for too.
constexpr auto kKindMasks = [] {
  std::array<std::string_view, std::size(kFlatKinds)> masks{};
  for (std::size_t i = 0; i < masks.size(); ++i) {
    masks[i] = kFlatKinds[i].mask;
  }
  return masks;
}();

// The flat mode's files, all of one folder: the first kind's lines go to the list file at once,
// under its header; the other kinds' files wait for their sections as their names alone, a third
// of their lines' bytes, and each becomes its line as its section is written. Fresh memory
// costs a small run more than making a line does.
class TFlatTarget final : public TFileTarget {
 public:
  explicit TFlatTarget(TListFile& list) : list_(list) { held_.resize(std::size(kFlatKinds) - 1); }

  void File(std::size_t mask, std::string_view folder, std::string_view name) override {
    if (mask > 0) {
      if (folder_.empty()) {
        folder_ = folder;
      }
      held_[mask - 1].Add(name);
      return;
    }
    if (!started_) {
      IoCheck(list_.WriteLine(kFlatKinds[0].header), list_.Name());
      started_ = true;
    }
    IoCheck(list_.WriteLine({folder, name, "|", ResName(folder, name)}), list_.Name());
  }
  void FolderDone(std::size_t) override {}

  // Writes the sections of the kinds after the first.
  void WriteLater() {
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (held_[i].Count() > 0) {
        IoCheck(list_.WriteLine(kFlatKinds[i + 1].header), list_.Name());
        for (const std::string_view name : held_[i]) {
          IoCheck(list_.WriteLine({folder_, name, "|", ResName(folder_, name)}), list_.Name());
        }
        held_[i].Clear();
      }
    }
  }

 private:
  TListFile& list_;
  bool started_ = false;
  std::string folder_;             // the folder's path, as its lines begin
  std::vector<TStringList> held_;  // the names of the files of the kinds after the first
};

}  // namespace

void BuildFlatSections(TDirListing& listing, std::string_view directory, TListFile& list) try {
  TFlatTarget target(list);
  listing.CollectFiles(std::span(&directory, 1), kKindMasks, target);
  target.WriteLater();
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

void BuildFolderSections(TDirListing& listing, std::string_view directory, TListFile& list,
                         TStringList& dirs) try {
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
    TFolderTarget(TListFile& list, std::span<const std::string_view> folders)
        : list_(list), folders_(folders) {}
    void File(std::size_t, std::string_view folder, std::string_view name) override {
      lines_.Add({folder, name, "|", ResName(folder, name)});
    }
    void FolderDone(std::size_t folder) override {
      IoCheck(list_.WriteLine({":", ResName(folders_[folder])}), list_.Name());
      WriteListLines(list_, lines_);
      lines_.Clear();
    }

   private:
    TListFile& list_;
    std::span<const std::string_view> folders_;
    TStringList lines_{kLineEnd};
  } target(list, folders);
  static constexpr std::string_view kAllFiles[] = {"*.*"};
  listing.CollectFiles(folders, kAllFiles, target);
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

}  // namespace tamrisk
