#pragma once

#include "common/io_code.h"

namespace tamrisk {

// What an operation that can fail gives: its code, and beside it what it made, which holds
// only when the code says it succeeded (a default value otherwise). Every operation that can
// fail returns one, or its code alone: above the platform's interface the program's code
// (TIoCode), below it the system's own (an errno on POSIX, a Win32 error code on Windows).
template <typename T, typename TCode = TIoCode>
struct [[nodiscard]] TResult {
  T value{};
  TCode code{};
};

}  // namespace tamrisk
