#pragma once

// The fixture of the POSIX end-to-end tests: a scratch folder, with `Data` for the folder that
// tamrisk scans.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace tamrisk::testing {

class PosixEndToEnd : public ::testing::Test {
 protected:
  std::filesystem::path Data() const { return dir / "Data"; }
  TTempFolder dir;
};

}  // namespace tamrisk::testing
