// The Win32 file system side: replacing list files on a real disk, and a writer killed midway.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tamrisk::platform {
namespace {

using testing::Names;
using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

TEST(DiskFiles, ACommittedFileReplacesTheOldOneAndADroppedOneLeavesItAlone) {
  TTempDir dir;
  const std::string list = (dir / "out.lst").string();
  WriteFile(list, "old");
  {
    TIoCode code = TIoCode::kOk;
    auto file = DiskFiles().Create(list, code);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Write("dropped"), TIoCode::kOk);
  }
  EXPECT_EQ(ReadFile(list), "old");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.lst"});

  TIoCode code = TIoCode::kOk;
  auto file = DiskFiles().Create(list, code);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Write("new"), TIoCode::kOk);
  ASSERT_EQ(file->Commit(), TIoCode::kOk);
  EXPECT_EQ(ReadFile(list), "new");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.lst"});
}

// The system removes an unfinished list of a process that is killed: nothing the process
// could still do is needed for it.
TEST(DiskFiles, AWriterKilledMidwayLeavesOnlyTheOldList) {
  TTempDir dir;
  const std::string list = (dir / "out.lst").string();
  WriteFile(list, "old");
  std::string commandLine = "slow_writer \"" + list + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessA(TAMRISK_SLOW_WRITER, commandLine.data(), nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process));
  const auto ready = dir / "out.lst.ready";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(ready) &&
         WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<std::string> during = Names(dir.Path());
  TerminateProcess(process.hProcess, 9);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  ASSERT_TRUE(std::filesystem::exists(ready)) << "the writer did not get to write";
  EXPECT_EQ(during.size(), 3u) << "the unfinished list was not there to be removed";
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"out.lst", "out.lst.ready"}));
  EXPECT_EQ(ReadFile(list), "old");
}

}  // namespace
}  // namespace tamrisk::platform
