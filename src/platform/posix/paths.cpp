// POSIX: paths of the program's form ("\" separators, letter case as Windows ignores it) turned
// into paths the system finds, and the entries of a folder that may be trusted.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "platform/posix/paths.h"

#include "platform/posix/errors.h"

namespace tamrisk::platform::posix {

namespace {

struct TFolderStreamCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using TFolderStream = std::unique_ptr<DIR, TFolderStreamCloser>;

}  // namespace

bool Shared(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

bool Trusted(const struct stat& folder, const struct stat& entry, bool exposed) {
  if (exposed) {
    return entry.st_uid == geteuid();
  }
  return !Shared(folder) || entry.st_uid == folder.st_uid || entry.st_uid == geteuid();
}

TSysResult<std::vector<std::string>> FindIgnoringCase(TFd folder, std::string_view name) {
  TFolderStream dir(fdopendir(folder.Get()));
  if (!dir) {
    return {.code = errno};
  }
  folder.Release();  // the stream owns it now
  std::vector<std::string> found;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      std::sort(found.begin(), found.end());
      return {std::move(found), errno};  // 0 at the end
    }
    if (const std::string_view candidate = entry->d_name;
        EqualsIgnoringAsciiCase(candidate, name)) {
      found.emplace_back(candidate);
    }
  }
}

TSysResult<TFoundEntry> FindTrustedCase(int folder, const struct stat& in, bool exposed,
                                        std::string_view name) {
  TFd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) {
    return {.code = errno == EACCES || errno == EPERM ? 0 : errno};
  }
  auto [found, err] = FindIgnoringCase(std::move(readable), name);
  if (err != 0) {
    return {.code = err};
  }
  for (std::string& other : found) {
    if (other == name) {
      continue;
    }
    TFd candidate(openat(folder, other.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat seen;
    if (!candidate || fstat(candidate.Get(), &seen) != 0) {
      if (errno == ENOENT) {
        continue;  // gone since the folder was read
      }
      return {.code = errno};
    }
    if (Trusted(in, seen, exposed)) {
      return {TFoundEntry{std::move(other), std::move(candidate), seen}};
    }
  }
  return {};
}

std::string PathForSystem(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const bool absolute = slashed.starts_with('/');
  // What names a folder (a "/", "." or ".." at the end) keeps its "/" at the end.
  const bool folder = slashed.ends_with('/') || slashed.ends_with("/.") ||
                      slashed.ends_with("/..") || slashed == "." || slashed == "..";
  std::vector<std::string_view> kept;
  for (std::size_t at = 0; at <= slashed.size();) {
    const std::size_t slash = std::min(slashed.find('/', at), slashed.size());
    const std::string_view part = std::string_view(slashed).substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    if (part != "..") {
      kept.push_back(part);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();  // the component before it, by the text, whatever it is
    } else if (!absolute) {
      kept.push_back(part);  // above the current folder: the system takes it from there
    }
  }
  std::string resolved = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    resolved.append(i == 0 ? "" : "/").append(kept[i]);
  }
  if (resolved.empty()) {
    resolved.assign(1, '.');  // not = ".", of which GCC 12 warns falsely (-Wrestrict)
  }
  if (folder && !resolved.ends_with('/')) {
    resolved += '/';
  }
  return resolved;
}

TSysResult<std::string> FindSystemPath(std::string_view path) {
  std::string system = PathForSystem(path);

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
        if (errno != ENOENT) {
          // Nothing further down can be looked at either.
          return {std::move(system), IsPathFault(errno) ? 0 : errno};
        }
        const std::string folder = begin == 0 ? std::string(".") : system.substr(0, begin);
        // Opened as a path: the lookup opens it for reading itself.
        TFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat in;
        if (!fd || fstat(fd.Get(), &in) != 0) {
          return {std::move(system), IsPathFault(errno) ? 0 : errno};
        }
        const TSysResult<TFoundEntry> found = FindTrustedCase(fd.Get(), in, false, component);
        if (found.code != 0) {
          return {.code = found.code};
        }
        if (!found.value.entry) {
          return {std::move(system)};  // when none is found, nothing further down can exist
        }
        system.replace(begin, end - begin, found.value.name);
      }
    }
    begin = end + 1;
  }
  return {std::move(system)};
}

}  // namespace tamrisk::platform::posix
