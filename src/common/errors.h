#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/io_code.h"

namespace tamrisk {

// A failure that ends the run. It knows the name of its class, its message and the code
// address that raised it, which is all that the failure report shows.
class Exception : public std::exception {
 public:
  Exception(std::string className, std::string message, const void* address);

  const std::string& ClassName() const { return className_; }
  const std::string& Message() const { return message_; }
  // Where in the program the failure was raised.
  const void* Address() const { return address_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string className_;
  std::string message_;
  const void* address_;
};

// A failed file or console operation, with its I/O error code.
class EInOutError : public Exception {
 public:
  EInOutError(TIoCode code, std::string message, const void* address);

  TIoCode Code() const { return code_; }

 private:
  TIoCode code_;
};

// Memory ran out; its message is the table's for kOutOfMemory, or `message`, which names what
// ran out of it.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const void* address);
  EOutOfMemory(std::string message, const void* address);
};

// The code address of the call of CallSite in the function that calls it: a way for that
// function to name the place where it raises a failure.
[[gnu::noinline]] const void* CallSite();

// The message for an I/O error code: "File not found" for 2, "Invalid filename" for 3, "Too
// many open files" for 4, "File access denied" for 5, "Disk full" for 101, "Out of memory" for
// kOutOfMemory, "I/O error N: <the system's words>" for a system error N, "I/O error N" for any
// other code N.
std::string InOutErrorMessage(TIoCode code);

// Has the failure messages take the system's words for a system error number from `words`.
// The platform sets it once, at the start of the process.
void SetSystemWords(std::string (*words)(int number));

// Raises the failure of `code` about `subject`: EOutOfMemory for kOutOfMemory (its message
// naming `subject` when there is one), EInOutError otherwise. The failure's address is the place of
// the call, in the function that calls this. A function that allocates in bulk, or a step of the
// run, turns a std::bad_alloc into EOutOfMemory with RaiseIoFailure(kOutOfMemory) in a catch of its
// own, so that the report names where memory ran out rather than where it is reported.
[[noreturn, gnu::noinline]] void RaiseIoFailure(TIoCode code, std::string_view subject = {});

// Raises the failure of `code` about `subject` when `code` is one (see RaiseIoFailure); returns
// when it is kOk. The check stands where the code arrives, in the function that made the step
// that gave it. Always inline, unoptimised builds included, so that the failure's address is
// the place of the check in that function, even where it is the function's last call.
[[gnu::always_inline]] inline void IoCheck(TIoCode code, std::string_view subject) {
  if (Failed(code)) {
    RaiseIoFailure(code, subject);
  }
}

}  // namespace tamrisk
