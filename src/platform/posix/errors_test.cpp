// errno values turned into the program's codes and messages: a code the message table names
// only where the meaning is the same, and the system's own words otherwise.

#include <gtest/gtest.h>

#include <cerrno>

#include "common/errors.h"
#include "platform/posix/errors.h"

namespace tamrisk::platform::posix {
namespace {

TEST(IoCodeFromErrno, GivesTheTablesMessageOnlyWhereTheMeaningIsTheSame) {
  SetSystemWords(SystemWords);
  const struct {
    int err;
    std::string_view message;
  } cases[] = {
      {ENOENT, "File not found"},
      {ENAMETOOLONG, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {ENOSPC, "Disk full"},
      {ENOMEM, "Out of memory"},
      // Numbers that the table gives other words: never theirs.
      {EIO, "I/O error 5: Input/output error"},                // 5, "File access denied"
      {ESRCH, "I/O error 3: No such process"},                 // 3, "Invalid filename"
      {ENETUNREACH, "I/O error 101: Network is unreachable"},  // 101, "Disk full"
      {EINTR, "I/O error 4: Interrupted system call"},         // 4, "Too many open files"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InOutErrorMessage(IoCodeFromErrno(c.err)), c.message) << c.err;
  }
  EXPECT_EQ(IoCodeFromErrno(0), kOk);
  EXPECT_EQ(InOutErrorMessage(TIoCode{112}), "I/O error 112");  // a code that is no system's
}

TEST(IoCodeFromErrno, MemoryRunningOutIsRaisedAsItself) {
  EXPECT_THROW(RaiseIoFailure(IoCodeFromErrno(ENOMEM), "data\\"), EOutOfMemory);
  EXPECT_THROW(RaiseIoFailure(IoCodeFromErrno(EIO), "data\\"), EInOutError);
}

}  // namespace
}  // namespace tamrisk::platform::posix
