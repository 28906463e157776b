#pragma once

// POSIX: the ways a list file is made (files.cpp), as tests may choose them.

namespace tamrisk::platform::posix {

// Whether a new file may start unnamed where the file system allows it, as it does unless a
// test turns it off to try the named way.
void AllowUnnamedFiles(bool allow);

}  // namespace tamrisk::platform::posix
