#pragma once

// POSIX (Linux): directory searches of the disk beside the program's own (DiskSearch).

#include <cstddef>
#include <memory>

#include "platform/platform.h"

namespace tamrisk::platform::posix {

// A search of the disk as DiskSearch's, but for where a folder scanned alone begins to be read
// in ranges (where its positions allow): once its directory file is larger than `rangedLeast`
// bytes.
std::unique_ptr<TDirSearch> NewDiskSearch(std::size_t rangedLeast);

}  // namespace tamrisk::platform::posix
