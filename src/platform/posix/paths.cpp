// POSIX: paths of the program's form ("\" separators, letter case as Windows ignores it) turned
// into paths the system finds.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "common/bytes.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The entry of `folder` ("" for the current folder) whose name equals `name` ignoring the case
// of A to Z, the first in byte order; empty when there is none.
std::string FindIgnoringCase(const std::string& folder, std::string_view name) {
  DirHandle dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) {
    return {};
  }
  std::string best;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view candidate = entry->d_name;
    if (EqualsIgnoringAsciiCase(candidate, name) && (best.empty() || candidate < best)) {
      best = candidate;
    }
  }
  return best;
}

}  // namespace

std::string SlashPath(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

std::string SystemPath(std::string_view path) {
  std::string system = SlashPath(path);

  // Components are checked left to right; `end` is where the current one ends.
  std::size_t begin = 0;
  while (begin < system.size()) {
    std::size_t end = system.find('/', begin);
    if (end == std::string::npos) {
      end = system.size();
    }
    const std::string_view component = std::string_view(system).substr(begin, end - begin);
    if (!component.empty() && component != "." && component != "..") {
      const std::string upToHere = system.substr(0, end);
      struct stat info;
      if (lstat(upToHere.c_str(), &info) != 0) {
        const std::string found = FindIgnoringCase(system.substr(0, begin), component);
        if (found.empty()) {
          break;  // nothing further down can exist either
        }
        system.replace(begin, end - begin, found);
      }
    }
    begin = end + 1;
  }
  return system;
}

}  // namespace tamrisk::platform::posix
