#include "common/errors.h"

#include <utility>

namespace tamrisk {

namespace {

std::string (*systemWords)(int) = nullptr;

std::string WithSubject(TIoCode code, std::string_view subject) {
  std::string message;
  if (!subject.empty()) {
    message.append(subject).append(": ");
  }
  return message + InOutErrorMessage(code);
}

// The place of the call that returns to `returnAddress`: a byte back, inside the call
// instruction itself. The return address alone could name the wrong function: a call of a
// function that never returns may be the last instruction of its caller, and what follows it
// is then the next function's first.
const void* CallAt(const void* returnAddress) {
  return static_cast<const char*>(returnAddress) - 1;
}

[[noreturn]] void Raise(TIoCode code, std::string_view subject, const void* address) {
  if (code == kOutOfMemory) {
    // What ran out of memory is named where it is known: a step of the list says what stands
    // at the list's name after it.
    throw subject.empty() ? EOutOfMemory(address)
                          : EOutOfMemory(WithSubject(code, subject), address);
  }
  throw EInOutError(code, WithSubject(code, subject), address);
}

}  // namespace

Exception::Exception(std::string className, std::string message, const void* address)
    : className_(std::move(className)), message_(std::move(message)), address_(address) {}

EInOutError::EInOutError(TIoCode code, std::string message, const void* address)
    : Exception("EInOutError", std::move(message), address), code_(code) {}

EOutOfMemory::EOutOfMemory(const void* address)
    : Exception("EOutOfMemory", InOutErrorMessage(kOutOfMemory), address) {}

EOutOfMemory::EOutOfMemory(std::string message, const void* address)
    : Exception("EOutOfMemory", std::move(message), address) {}

const void* CallSite() {
  return CallAt(__builtin_return_address(0));
}

std::string InOutErrorMessage(TIoCode code) {
  // A system error never takes the table's words, whatever its number.
  switch (static_cast<int>(code)) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 101:
      return "Disk full";
    case static_cast<int>(kOutOfMemory):
      return "Out of memory";
    default:
      break;
  }
  std::string message = "I/O error " + std::to_string(CodeNumber(code));
  if (IsSystemCode(code) && systemWords != nullptr) {
    if (const std::string words = systemWords(CodeNumber(code)); !words.empty()) {
      message.append(": ").append(words);
    }
  }
  return message;
}

void SetSystemWords(std::string (*words)(int number)) {
  systemWords = words;
}

void RaiseIoFailure(TIoCode code, std::string_view subject) {
  Raise(code, subject, CallAt(__builtin_return_address(0)));
}

}  // namespace tamrisk
