#pragma once

#include <string_view>

#include "common/string_list.h"
#include "listing/list_file.h"
#include "scan/dir_listing.h"

namespace tamrisk {

// Both modes write their lines to the open list file `list` as they make them, a line for each
// file as it is found; a failed write raises EInOutError naming the list file. Memory that runs
// out here, and not in a step that names itself, raises EOutOfMemory naming the builder.

// Flat mode: writes a ":TEXT", ":SOUNDS" and ":TEXTURES" section, in that order, for the
// "*.txt", "*.wav" and "*.tga" files that lie directly in `directory`; each entry line is the
// file's path, "|" and its resource name. A kind with no file gives no line, not even its
// header. The folder is scanned once for the three kinds: the first kind's lines go to the list
// as they come, the others' are held until the scan ends.
void BuildFlatSections(TDirListing& listing, std::string_view directory, TListFile& list);

// Folder mode: writes, for each immediate subdirectory of `directory` in the order the search
// delivers them, the header ":" + its resource name and then an entry line for each of its
// plain files; a subdirectory without files still gets its header. Nothing deeper is visited,
// and files that lie in `directory` itself are not listed. The subfolders are scanned as one
// plan, each one's section written at its turn. `dirs` is scratch space and must be empty on
// entry.
void BuildFolderSections(TDirListing& listing, std::string_view directory, TListFile& list,
                         TStringList& dirs);

}  // namespace tamrisk
