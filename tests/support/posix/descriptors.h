#pragma once

// Counting the process's open descriptors, for tests that check that none is left open.

#include <cstddef>
#include <filesystem>

namespace tamrisk::testing {

// The number of descriptors the process holds open (with the one that counts them).
inline std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace tamrisk::testing
