#include "common/errors.h"

#include <utility>

namespace tamrisk {

namespace {

thread_local TIoCode inOutRes = kOk;
std::string (*systemWords)(int) = nullptr;

std::string WithSubject(TIoCode code, std::string_view subject) {
  std::string message;
  if (!subject.empty()) {
    message.append(subject).append(": ");
  }
  return message + InOutErrorMessage(code);
}

}  // namespace

Exception::Exception(std::string className, std::string message, const void* address)
    : className_(std::move(className)), message_(std::move(message)), address_(address) {}

EInOutError::EInOutError(TIoCode code, std::string_view subject)
    : Exception("EInOutError", WithSubject(code, subject), __builtin_return_address(0)),
      code_(code) {}

EInOutError::EInOutError(TIoCode code, std::string message, const void* address)
    : Exception("EInOutError", std::move(message), address), code_(code) {}

EOutOfMemory::EOutOfMemory(const void* address)
    : Exception("EOutOfMemory", "Out of memory", address) {}

const void* CallSite() {
  return __builtin_return_address(0);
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
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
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

[[gnu::noinline]] void RaiseIoFailure(TIoCode code, std::string_view subject) {
  if (code == kOutOfMemory) {
    throw EOutOfMemory(CallSite());
  }
  throw EInOutError(code, subject);
}

void SetInOutRes(TIoCode code) {
  if (Failed(code)) {
    inOutRes = code;
  }
}

[[gnu::noinline]] void IoCheck(std::string_view subject) {
  if (Failed(inOutRes)) {
    const TIoCode code = inOutRes;
    inOutRes = kOk;
    RaiseIoFailure(code, subject);
  }
}

}  // namespace tamrisk
