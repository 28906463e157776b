#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/string_list.h"
#include "platform/platform.h"

namespace tamrisk {

// Lists one level of folders into line lists, as paths of the program's form: the folder path,
// a "\" when it does not already end with one, and the entry's name. Each call hands the
// directory search its whole plan at once: the folders, in order, and the masks.
//
// A name that holds CR, LF, "|" or "\" cannot stand in a list file (it would break a line,
// split an entry or turn into a folder): such an entry is left out, and a warning naming it is
// written to `warnings`. So is a folder that cannot be listed (missing, refused, ...): it lists
// nothing, with one warning that says why. An entry that the search could not tell from a folder
// (a link whose target is refused, say) is taken for a file, with one warning that names it. A
// folder's warnings come at its turn: those about the entries taken for files in the order the
// system delivers them, then those about its names mask by mask.
class TDirListing {
 public:
  TDirListing(platform::TDirSearch& search, platform::TConsole& warnings)
      : search_(search), warnings_(warnings) {}

  // Called at each folder's turn, with its index among the folders of a call, once all its
  // paths are in.
  using TFolderDone = std::function<void(std::size_t folder)>;

  // Collects the plain files of `folders`, in order, whose names match `masks`: the path of each
  // file that matches masks[i] is appended to *targets[i], in the order the system delivers
  // them. Once a folder's paths are in, its warnings are written and done(its index) is called,
  // for every folder in turn (one that lists nothing too), before anything of the next folder is
  // collected. A folder that is missing or cannot be read appends nothing; a failure of the
  // system (a read that fails, no descriptors or memory left) raises EInOutError naming the
  // folder, after the turns of the folders before it. Memory that runs out while collecting,
  // and not in a step that names itself, raises EOutOfMemory naming the listing.
  void CollectFiles(std::span<const std::string_view> folders,
                    std::span<const std::string_view> masks, std::span<TStringList* const> targets,
                    const TFolderDone& done = {});

  // Appends the path of every immediate subdirectory of `folder` to `target`.
  void CollectSubdirs(std::string_view folder, TStringList& target);

 private:
  void Collect(std::span<const std::string_view> folders, std::span<const std::string_view> masks,
               std::span<TStringList* const> targets, bool directories, const TFolderDone& done);

  platform::TDirSearch& search_;
  platform::TConsole& warnings_;
};

}  // namespace tamrisk
