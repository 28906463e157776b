#pragma once

// POSIX (Linux): directory searches of the disk beside the program's own (DiskSearch).

#include <cstddef>
#include <memory>

#include "platform/platform.h"
#include "platform/posix/folders/scan_plan.h"

namespace tamrisk::platform::posix {

// A search of the disk as DiskSearch's, but for when a folder scanned alone is read in ranges.
std::unique_ptr<TDirSearch> NewDiskSearch(TSplitting splitting);

}  // namespace tamrisk::platform::posix
