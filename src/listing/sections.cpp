#include "listing/sections.h"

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
constexpr std::string_view kKindMasks[] = {kKinds[0].mask, kKinds[1].mask, kKinds[2].mask};

// Appends the entry line of every path in `files`: the path, "|" and its resource name. The
// paths are drained as their lines are made, so that the lines fill the memory the paths held.
void AddEntryLines(TStringList& files, TStringList& lines) {
  files.Drain([&lines](std::string_view path) { lines.Add({path, "|", ResName(path)}); });
}

}  // namespace

void BuildFlatSections(TDirListing& listing, std::string_view directory, TStringList& lines,
                       TStringList& files) {
  listing.ExpectFiles(directory, kKindMasks);
  for (const TResourceKind& kind : kKinds) {
    files.Clear();
    listing.CollectFiles(directory, files, kind.mask);
    if (files.Count() > 0) {
      lines.Add(kind.header);
      AddEntryLines(files, lines);
    }
  }
}

void BuildFolderSections(TDirListing& listing, std::string_view directory, TStringList& lines,
                         TStringList& files, TStringList& dirs) {
  listing.CollectSubdirs(directory, dirs);
  static constexpr std::string_view kAllFiles[] = {"*.*"};
  for (const std::string_view dir : dirs) {
    listing.ExpectFiles(dir, kAllFiles);
  }
  for (const std::string_view dir : dirs) {
    lines.Add({":", ResName(dir)});
    files.Clear();
    listing.CollectFiles(dir, files, kAllFiles[0]);
    AddEntryLines(files, lines);
  }
}

}  // namespace tamrisk
