// Win32: the directory search through FindFirstFileA, FindNextFileA and FindClose. The mask
// goes to the system inside the search pattern, and the system decides which names match
// (short names included). Hidden and system entries are delivered like any other.

#include <windows.h>

#include <memory>

#include "platform/platform.h"

namespace tamrisk::platform {

namespace {

struct TFindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};
using TFindHandle = std::unique_ptr<void, TFindCloser>;

class TWin32DirSearch final : public TDirSearch {
 public:
  int Search(std::string_view folder, std::string_view mask, TEntrySink& sink) override {
    std::string pattern(folder);
    pattern.append(mask);
    WIN32_FIND_DATAA data;
    const HANDLE first = FindFirstFileA(pattern.c_str(), &data);
    if (first == INVALID_HANDLE_VALUE) {
      // Nothing matches, or the folder is missing or refused: all the same here. Out of handles
      // or memory, the folder could not even be looked at: a failure of the run.
      const DWORD error = GetLastError();
      return (error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY ||
              error == ERROR_OUTOFMEMORY)
                 ? static_cast<int>(error)
                 : 0;
    }
    const TFindHandle search(first);
    do {
      sink.Entry(data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(search.get(), &data));
    return 0;
  }
};

}  // namespace

TDirSearch& DiskSearch() {
  static TWin32DirSearch search;
  return search;
}

}  // namespace tamrisk::platform
