#pragma once

namespace tamrisk {

// The result of a file or console operation of the program: kOk, one of the codes that the
// message table names, or another code of the system in use. A type of its own, so that a
// system's raw error number can never be passed where the program's code is meant: the
// platform layer converts the one into the other where the error is read.
enum class TIoCode : int {
  kOk = 0,
  kFileNotFound = 2,
  kInvalidFilename = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kDiskFull = 101,
  kFileNotOpen = 103,
  kNameTooLong = 206,
};
using enum TIoCode;

// Whether `code` reports a failure.
constexpr bool Failed(TIoCode code) {
  return code != kOk;
}

// The number of `code`, as the failure report shows it.
constexpr int CodeNumber(TIoCode code) {
  return static_cast<int>(code);
}

}  // namespace tamrisk
