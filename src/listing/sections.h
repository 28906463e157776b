#pragma once

#include <string_view>

#include "common/string_list.h"
#include "scan/dir_listing.h"

namespace tamrisk {

// Flat mode: appends to `lines` a ":TEXT", ":SOUNDS" and ":TEXTURES" section, in that order,
// for the "*.txt", "*.wav" and "*.tga" files that lie directly in `directory`; each entry line
// is the file's path, "|" and its resource name. A kind with no file leaves no line, not even
// its header. The folder is scanned once for the three kinds; `files` holds the first kind's
// paths meanwhile: it must be empty on entry.
void BuildFlatSections(TDirListing& listing, std::string_view directory, TStringList& lines,
                       TStringList& files);

// Folder mode: appends to `lines`, for each immediate subdirectory of `directory` in the order
// the search delivers them, the header ":" + its resource name and then an entry line for each
// of its plain files; a subdirectory without files still gets its header. Nothing deeper is
// visited, and files that lie in `directory` itself are not listed. The subfolders are scanned
// as one plan, each one's section made at its turn. `files` and `dirs` are scratch space and
// must be empty on entry. Memory that runs out here, and not in a step that names itself,
// raises EOutOfMemory naming this function.
void BuildFolderSections(TDirListing& listing, std::string_view directory, TStringList& lines,
                         TStringList& files, TStringList& dirs);

}  // namespace tamrisk
