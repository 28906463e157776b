#pragma once

// The resource names that a packer cannot tell apart. A packer stores each entry of a section
// under its resource name: two entries of one section with the same name (cut to the same 16
// bytes, or differing only in letter case), an entry whose name is empty, or two sections of
// one header, leave it to chance which file a game gets. The list keeps them all, as it must;
// the user is told of them once the list is written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/string_list.h"
#include "listing/repeated_names.h"
#include "scan/res_name.h"

namespace tamrisk {

// Gathers the warnings of a run about names a packer cannot tell apart, section by section in
// the list's order, and says them once the list is written (Warnings). A warning names the
// resource name, the section and the files as they stand in the list; past kShown warnings only
// their number is said, and a warning names at most kFilesShown files.
class TNameCheck {
 public:
  static constexpr std::size_t kShown = 30;
  static constexpr std::size_t kFilesShown = 10;

  // Hands on one entry: its resource name and its path, `folder` followed by `name`.
  using TTake =
      std::function<void(const TResName& resName, std::string_view folder, std::string_view name)>;

  // Looks at the names of the section headed `header`, whose digests are `digests`. Only for a
  // section whose names may clash, `walk(take)` is then called, twice, to hand every entry to
  // `take` in the list's order, as take(resName, folder, name). Throws std::bad_alloc when
  // memory runs out.
  template <typename TWalk>
  void Section(std::string_view header, const TNameDigests& digests, TWalk&& walk) {
    Check(header, false, digests, walk, entries_);
  }

  // Folder mode: the sections' headers, one for each folder of `folders` (their paths, in the
  // list's order), named after it. Warns of every header that two or more sections share, and
  // of sections without a name.
  void Headers(const TStringList& folders);

  // The warnings gathered, each a line ending with CR LF, the headers' first; empty when there
  // are none.
  std::string Warnings() const;

 private:
  // The warnings of one kind: the first kShown, each a line, and how many there were.
  struct TWarnings {
    std::vector<std::string> shown;
    std::size_t count = 0;
  };

  // Looks at the names of a section (see Section), or at the sections' headers when
  // `headers`, and adds the warnings to `to`.
  template <typename TWalk>
  void Check(std::string_view header, bool headers, const TNameDigests& digests, TWalk& walk,
             TWarnings& to) {
    const TRepeatedNames repeated = digests.Repeated();
    if (digests.Empty() || !repeated.None()) {
      Look(
          header, headers, repeated, [&](const TTake& take) { walk(take); }, to);
    }
  }

  // Finds the names that entries of a section share, or that sections share as their header
  // when `headers`, among the empty one and those `repeated` may hold, and adds their warnings
  // to `to`.
  void Look(std::string_view header, bool headers, const TRepeatedNames& repeated,
            const std::function<void(const TTake&)>& walk, TWarnings& to);

  TWarnings entries_;
  TWarnings headers_;
};

}  // namespace tamrisk
