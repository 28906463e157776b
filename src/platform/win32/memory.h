#pragma once

// Win32: the process's large blocks of memory.

#include "common/large_block.h"

namespace tamrisk::platform::win32 {

// Plain committed memory (large pages need a privilege that a console tool does not have),
// aligned as the system's allocation granularity aligns it.
const TLargeBlockSource& CommittedBlocks();

}  // namespace tamrisk::platform::win32
