#include "listing/sections.h"

#include <array>
#include <iterator>
#include <new>
#include <span>
#include <vector>

#include "common/errors.h"
#include "scan/res_name.h"

namespace tamrisk {

namespace {

struct TResourceKind {
  std::string_view mask;
  std::string_view header;
};

constexpr TResourceKind kKinds[] = {
    {"*.txt", ":TEXT"},
    {"*.wav", ":SOUNDS"},
    {"*.tga", ":TEXTURES"},
};
// The kinds' masks, in the kinds' order: a kind added above is scanned for too.
constexpr auto kKindMasks = [] {
  std::array<std::string_view, std::size(kKinds)> masks{};
  for (std::size_t i = 0; i < masks.size(); ++i) {
    masks[i] = kKinds[i].mask;
  }
  return masks;
}();

// Appends the entry line of every path in `files`: the path, "|" and its resource name. The
// paths are drained as their lines are made, so that the lines fill the memory the paths held.
void AddEntryLines(TStringList& files, TStringList& lines) {
  files.Drain([&lines](std::string_view path) { lines.Add({path, "|", ResName(path)}); });
}

}  // namespace

void BuildFlatSections(TDirListing& listing, std::string_view directory, TStringList& lines,
                       TStringList& files) {
  // Each kind's paths in a list of its own, `files` the first kind's: one scan of the folder
  // finds them all.
  std::array<TStringList, std::size(kKinds) - 1> others;
  std::array<TStringList*, std::size(kKinds)> targets{&files};
  for (std::size_t i = 1; i < targets.size(); ++i) {
    targets[i] = &others[i - 1];
  }
  listing.CollectFiles(std::span(&directory, 1), kKindMasks, targets);
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (targets[i]->Count() > 0) {
      lines.Add(kKinds[i].header);
      AddEntryLines(*targets[i], lines);
    }
  }
}

void BuildFolderSections(TDirListing& listing, std::string_view directory, TStringList& lines,
                         TStringList& files, TStringList& dirs) try {
  listing.CollectSubdirs(directory, dirs);
  std::vector<std::string_view> folders;
  folders.reserve(dirs.Count());
  for (const std::string_view dir : dirs) {
    folders.push_back(dir);
  }
  // One scan of every subfolder; each one's section is made at its turn, once its files are in.
  static constexpr std::string_view kAllFiles[] = {"*.*"};
  TStringList* const targets[] = {&files};
  listing.CollectFiles(folders, kAllFiles, targets, [&](std::size_t folder) {
    lines.Add({":", ResName(folders[folder])});
    AddEntryLines(files, lines);
  });
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

}  // namespace tamrisk
