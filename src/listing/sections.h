#pragma once

#include <string_view>

#include "common/string_list.h"
#include "listing/list_file.h"
#include "listing/name_check.h"
#include "scan/dir_listing.h"

namespace tamrisk {

// A kind of file that flat mode lists: the files whose names match `mask`, in a section headed
// `header`.
struct TResourceKind {
  std::string_view mask;
  std::string_view header;
};

// Flat mode's kinds, in the list's order. The benchmark's references (bench/best_lister.c,
// bench/peer.py) hold their own copies, which the tests check against this one.
inline constexpr TResourceKind kFlatKinds[] = {
    {"*.txt", ":TEXT"},
    {"*.wav", ":SOUNDS"},
    {"*.tga", ":TEXTURES"},
};

// Both modes write their lines to the open list file `list` as they make them, a line for each
// file as it is found; a failed write raises EInOutError naming the list file. Memory that runs
// out here, and not in a step that names itself, raises EOutOfMemory naming the builder. Both
// tell `check` of the resource names that the entries of a section share, and of the empty
// ones.

// Flat mode: writes a section for each of kFlatKinds, in that order (":TEXT", ":SOUNDS" and
// ":TEXTURES" for the "*.txt", "*.wav" and "*.tga" files), of the files that lie directly in
// `directory`; each entry line is the file's path, "|" and its resource name. A kind with no
// file gives no line, not even its header. The folder is scanned once for all the kinds: the
// first kind's lines go to the list as they come, the others' are held until the scan ends.
void BuildFlatSections(TDirListing& listing, std::string_view directory, TListFile& list,
                       TNameCheck& check);

// Folder mode: writes, for each immediate subdirectory of `directory` in the order the search
// delivers them, the header ":" + its resource name and then an entry line for each of its
// plain files; a subdirectory without files still gets its header. Nothing deeper is visited,
// and files that lie in `directory` itself are not listed. The subfolders are scanned as one
// plan, each one's section written at its turn. `dirs` is scratch space and must be empty on
// entry. `check` also hears of the headers that two sections share, and of empty ones.
void BuildFolderSections(TDirListing& listing, std::string_view directory, TListFile& list,
                         TStringList& dirs, TNameCheck& check);

}  // namespace tamrisk
