#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/string_list.h"
#include "platform/platform.h"

namespace tamrisk {

// Lists one level of one folder into a line list, as paths of the program's form: the folder
// path, a "\" when it does not already end with one, and the entry's name.
//
// A name that holds CR, LF, "|" or "\" cannot stand in a list file (it would break a line,
// split an entry or turn into a folder): such an entry is left out, and a warning naming it is
// written to `warnings`. So is a folder that cannot be listed (missing, refused, ...): it lists
// nothing, with one warning that says why.
class TDirListing {
 public:
  TDirListing(platform::TDirSearch& search, platform::TConsole& warnings)
      : search_(search), warnings_(warnings) {}

  // Appends the path of every plain file of `folder` whose name matches `mask` to `target`.
  // A folder that is missing or cannot be read appends nothing and reports nothing; a failure
  // of the system (a read that fails, no descriptors or memory left) raises EInOutError.
  void CollectFiles(std::string_view folder, TStringList& target, std::string_view mask);

  // Announces that CollectFiles will be called on `folder` with each of `masks`, in this
  // order, after the calls announced before: the folder may then be read ahead of time, and
  // once for all the masks. The first call then collects the files of every mask; the later
  // ones hand on what it kept for them, and its warnings about them.
  void ExpectFiles(std::string_view folder, std::span<const std::string_view> masks);

  // Appends the path of every immediate subdirectory of `folder` to `target`.
  void CollectSubdirs(std::string_view folder, TStringList& target);

 private:
  // `folder` with the "\\" the listing appends when its last byte is not one.
  static std::string WithSeparator(std::string_view folder);
  // Whether a list file can hold the lines of folder `path` (with its separator); warns when
  // it cannot and `warn` is set.
  bool CanList(std::string_view path, bool warn);
  void Collect(std::string_view folder, TStringList& target, std::string_view mask,
               bool directories);
  // Searches `path` for every mask of `masks`: the entries of the first go to `target`, those
  // of the others are kept for the calls that follow.
  void Search(const std::string& path, const std::vector<std::string>& masks, TStringList& target,
              bool directories);

  // The files of an announced mask, collected with those of the first.
  struct TKept {
    std::string mask;
    TStringList paths;
    std::string warnings;  // the warnings about its files, not yet written
  };

  platform::TDirSearch& search_;
  platform::TConsole& warnings_;
  std::string announcedFolder_;              // the folder of the announced masks, with "\"
  std::vector<std::string> announcedMasks_;  // empty once the first call has been made
  std::deque<TKept> kept_;                   // the masks after the first, not yet collected
  std::string unfitWarned_;                  // the folder last warned of as unfit for a list
};

}  // namespace tamrisk
