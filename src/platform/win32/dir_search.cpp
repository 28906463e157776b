// Win32: the directory search through FindFirstFileA, FindNextFileA and FindClose, one search
// for each mask of each folder of a plan, in turn; nothing is read ahead. The mask goes to the
// system inside the search pattern, and the system decides which names match (short names
// included). Hidden and system entries are delivered like any other.

#include <windows.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace tamrisk::platform {

namespace {

struct TFindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};
using TFindHandle = std::unique_ptr<void, TFindCloser>;

// Whether a search that could not start with `error` lists nothing because of what the folder
// or the pattern is: the folder is missing, refused or not a folder, or its name cannot be a
// name. (Nothing matching the pattern is ERROR_FILE_NOT_FOUND, a folder listed empty.)
// Anything else is a failure of the system.
bool ListsNothing(DWORD error) {
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

class TWin32DirSearch final : public TDirSearch {
 public:
  TResult<std::size_t> Scan(std::span<const std::string_view> folders,
                            std::span<const std::string_view> masks, TEntrySink& sink) override {
    for (std::size_t folder = 0; folder < folders.size(); ++folder) {
      for (std::size_t i = 0; i < masks.size(); ++i) {
        const auto [unlisted, error] = SearchMask(folders[folder], folder, masks[i], i, sink);
        if (error != 0) {
          return {folder, win32::IoCodeFromWin32(error)};
        }
        if (unlisted) {
          break;  // a folder that cannot be listed for one mask cannot for any
        }
      }
      sink.FolderDone(folder);
    }
    return {folders.size()};
  }

 private:
  // Hands `sink` the entries of `path`, the folder with index `folder`, that the system finds
  // for `mask`, the mask with index `index`. Returns whether the folder cannot be listed because
  // of what it is (the sink is told why), or the system's code of a failure.
  static win32::TSysResult<bool> SearchMask(std::string_view path, std::size_t folder,
                                            std::string_view mask, std::size_t index,
                                            TEntrySink& sink) {
    std::string pattern(path);
    pattern.append(mask);
    WIN32_FIND_DATAA data;
    const HANDLE first = FindFirstFileA(pattern.c_str(), &data);
    if (first == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        return {false};
      }
      if (ListsNothing(error)) {
        sink.Unlisted(folder, win32::SystemWords(static_cast<int>(error)));
        return {true};
      }
      return {.code = error};
    }
    const TFindHandle search(first);
    do {
      sink.Entry(folder, data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                 index);
    } while (FindNextFileA(search.get(), &data));
    // Only the end of the folder ends a listing; anything else would pass off part of it as all.
    const DWORD error = GetLastError();
    return {false, error == ERROR_NO_MORE_FILES ? 0 : error};
  }
};

}  // namespace

TDirSearch& DiskSearch() {
  static TWin32DirSearch search;
  return search;
}

}  // namespace tamrisk::platform
