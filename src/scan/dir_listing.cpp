#include "scan/dir_listing.h"

#include <string>

#include "common/bytes.h"

namespace tamrisk {

namespace {

bool ListFileCanHold(std::string_view name) {
  return name.find_first_of("\r\n|\\") == std::string_view::npos;
}

class TCollector final : public platform::TEntrySink {
 public:
  TCollector(std::string_view folder, TStringList& target, bool directories,
             platform::TConsole& warnings)
      : folder_(folder), target_(target), directories_(directories), warnings_(warnings) {}

  void Entry(std::string_view name, bool directory) override {
    if (name == "." || name == ".." || directory != directories_) {
      return;
    }
    if (!ListFileCanHold(name)) {
      std::string path(folder_);
      path.append(name);
      warnings_.WriteErr("tamrisk: skipped \"" + EscapeForDisplay(path) +
                         "\": a list file cannot hold CR, LF, \"|\" or \"\\\" in a name\r\n");
      return;
    }
    target_.Add({folder_, name});
  }

 private:
  std::string_view folder_;
  TStringList& target_;
  bool directories_;
  platform::TConsole& warnings_;
};

}  // namespace

void TDirListing::Collect(std::string_view folder, TStringList& target, std::string_view mask,
                          bool directories) {
  std::string path(folder);
  if (path.empty() || path.back() != '\\') {
    path += '\\';
  }
  TCollector collector(path, target, directories, warnings_);
  search_.Search(path, mask, collector);
}

void TDirListing::CollectFiles(std::string_view folder, TStringList& target,
                               std::string_view mask) {
  Collect(folder, target, mask, false);
}

void TDirListing::CollectSubdirs(std::string_view folder, TStringList& target) {
  Collect(folder, target, "*.*", true);
}

}  // namespace tamrisk
