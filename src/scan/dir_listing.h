#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/string_list.h"
#include "console.h"
#include "platform/platform.h"

namespace tamrisk {

// Receives the files a listing finds, folder by folder in the order of the call.
class TFileTarget {
 public:
  virtual ~TFileTarget() = default;
  // A file that matches the mask with index `mask`: `folder` is its folder's path with the "\"
  // the listing appends, `name` its name, which a list line can hold.
  virtual void File(std::size_t mask, std::string_view folder, std::string_view name) = 0;
  // The turn of the folder with index `folder` among those of the call: every file of it has
  // come, and its warnings are written. Comes for every folder in turn, one that lists nothing
  // too, before anything of the next.
  virtual void FolderDone(std::size_t folder) = 0;
};

// Lists one level of folders: each file found is handed on with its folder's path in the
// program's form (the folder path, and a "\" when it does not already end with one) and its
// name. Each call hands the directory search its whole plan at once: the folders, in order,
// and the masks.
//
// A name that holds CR, LF, "|" or "\" cannot stand in a list file (it would break a line,
// split an entry or turn into a folder): such an entry is left out, and a warning naming it is
// written to the standard error through the program's console `warnings`. So is a folder that
// cannot be listed (missing, refused, ...): it lists nothing, with one warning that says why.
// An entry that the search could not tell from a folder (a link whose target is refused, say)
// is taken for a file, with one warning that names it. A folder's warnings come at its turn:
// those about the entries taken for files in the order the system delivers them, then those
// about its names mask by mask.
class TDirListing {
 public:
  TDirListing(platform::TDirSearch& search, TProgramConsole& warnings)
      : search_(search), warnings_(warnings) {}

  // Collects the plain files of `folders`, in order, whose names match `masks`: each file that
  // matches masks[i] goes to `target` with i, in the order the system delivers them, and each
  // folder's turn comes once its files are in. A folder that is missing or cannot be read gives
  // nothing but its turn; a failure of the system (a read that fails, no descriptors or memory
  // left) raises EInOutError naming the folder, after the turns of the folders before it.
  // Memory that runs out while collecting, and not in a step that names itself, raises
  // EOutOfMemory naming the listing.
  void CollectFiles(std::span<const std::string_view> folders,
                    std::span<const std::string_view> masks, TFileTarget& target);

  // Appends the path of every immediate subdirectory of `folder` to `target`.
  void CollectSubdirs(std::string_view folder, TStringList& target);

  // Leaves out every entry named `name` from now on (none when empty): the list file's own
  // unfinished file, which a folder of the scan may hold while the list is written.
  void LeaveOut(std::string name) { leftOut_ = std::move(name); }

 private:
  void Collect(std::span<const std::string_view> folders, std::span<const std::string_view> masks,
               TFileTarget& target, bool directories);

  platform::TDirSearch& search_;
  TProgramConsole& warnings_;
  std::string leftOut_;
};

}  // namespace tamrisk
