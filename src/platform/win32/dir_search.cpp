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
  void Search(std::string_view folder, std::string_view mask, TEntrySink& sink) override {
    std::string pattern(folder);
    pattern.append(mask);
    WIN32_FIND_DATAA data;
    const HANDLE first = FindFirstFileA(pattern.c_str(), &data);
    if (first == INVALID_HANDLE_VALUE) {
      return;  // nothing matches, or the folder is missing or refused: all the same here
    }
    const TFindHandle search(first);
    do {
      sink.Entry(data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(search.get(), &data));
  }
};

}  // namespace

TDirSearch& DiskSearch() {
  static TWin32DirSearch search;
  return search;
}

}  // namespace tamrisk::platform
