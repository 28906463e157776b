#pragma once

// POSIX (Linux): the process's large blocks of memory.

#include "common/large_block.h"

namespace tamrisk::platform::posix {

// Blocks mapped from the system, aligned so that it can back each 2 MiB of them with one large
// page, and made ready for writing with MADV_POPULATE_WRITE where the kernel has it (5.14).
const TLargeBlockSource& LargePageBlocks();

}  // namespace tamrisk::platform::posix
