#pragma once

namespace tamrisk {

// The result of a file or console operation of the program: kOk, one of the codes that the
// message table names (InOutErrorMessage), kNameTooLong (whose failure says the name's length
// in words of its own), kOutOfMemory, or a system error that the table has no words for
// (SystemIoCode). A type of its own, so that a system's raw error number can never be passed
// where the program's code is meant: the platform layer converts the one into the other where
// an operation of its interface returns.
enum class TIoCode : int {
  kOk = 0,
  kFileNotFound = 2,
  kInvalidFilename = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kDiskFull = 101,
  kNameTooLong = 206,
  kOutOfMemory = 0x3FFFFFFF,
};
using enum TIoCode;

// The mark of a system error number inside a TIoCode.
inline constexpr int kSystemMark = 0x40000000;

// The code of the system error `number` (an errno value, a GetLastError code) that means
// nothing the message table says: it cannot be mistaken for one of the table's codes.
constexpr TIoCode SystemIoCode(int number) {
  return static_cast<TIoCode>(kSystemMark | number);
}

// Whether `code` is a system error number made by SystemIoCode.
constexpr bool IsSystemCode(TIoCode code) {
  return (static_cast<int>(code) & kSystemMark) != 0;
}

// Whether `code` reports a failure.
constexpr bool Failed(TIoCode code) {
  return code != kOk;
}

// The number of `code`, as the failure report shows it: a system error's own number.
constexpr int CodeNumber(TIoCode code) {
  return static_cast<int>(code) & ~kSystemMark;
}

}  // namespace tamrisk
