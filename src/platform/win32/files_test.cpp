// The Win32 file system side: replacing list files on a real disk, and a writer killed midway.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::platform {
namespace {

using testing::Names;
using testing::ReadFile;
using testing::RunProcess;
using testing::TTempFolder;
using testing::UnderWine;
using testing::WriteFile;

TEST(DiskFiles, ACommittedFileReplacesTheOldOneAndADroppedOneLeavesItAlone) {
  TTempFolder dir;
  const std::string list = (dir / "out.lst").string();
  WriteFile(list, "old");
  {
    auto file = DiskFiles().Create(list).value;
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Write("dropped"), TIoCode::kOk);
  }
  EXPECT_EQ(ReadFile(list), "old");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.lst"});

  auto file = DiskFiles().Create(list).value;
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Write("new"), TIoCode::kOk);
  ASSERT_EQ(file->Commit({}).code, TIoCode::kOk);
  EXPECT_EQ(ReadFile(list), "new");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.lst"});
}

// The system removes an unfinished list of a process that is killed: nothing the process
// could still do is needed for it.
TEST(DiskFiles, AWriterKilledMidwayLeavesOnlyTheOldList) {
  TTempFolder dir;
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

// Writes `content` as a whole list through the disk file system (to the commit, for a file
// written in place); returns the first failure.
TIoCode WriteList(const std::filesystem::path& name, std::string_view content) {
  auto [file, code] = DiskFiles().Create(name.string());
  if (Failed(code)) {
    return code;
  }
  if (file->InPlace()) {
    return file->Commit(std::span(&content, 1)).code;
  }
  code = file->Write(content);
  return Failed(code) ? code : file->Commit({}).code;
}

// A list with a second name (a hard link) is written in place, over the whole of the old one:
// both names show the new list. A new file would have taken only the one name.
TEST(DiskFiles, AListWithASecondNameIsWrittenInPlaceForBoth) {
  TTempFolder dir;
  WriteFile(dir / "out.lst", "the old list, longer than the new");
  ASSERT_TRUE(CreateHardLinkW((dir / "copy.lst").c_str(), (dir / "out.lst").c_str(), nullptr));
  ASSERT_EQ(WriteList(dir / "out.lst", "new"), TIoCode::kOk);
  EXPECT_EQ(ReadFile(dir / "out.lst"), "new");
  EXPECT_EQ(ReadFile(dir / "copy.lst"), "new");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"copy.lst", "out.lst"}));
}

// What stands in the way of a list is told by the code that the failure report names: a
// missing folder of the name gives the system's "path not found", whose number the message
// table calls an invalid filename. Nothing is made on the way.
TEST(DiskFiles, WhatKeepsAListFromBeingMadeIsToldByItsCode) {
  const struct {
    const char* name;
    TIoCode code;
  } cases[] = {
      {"nofolder\\out.lst", TIoCode::kInvalidFilename},
      {"nofolder\\deeper\\out.lst", TIoCode::kInvalidFilename},
      {"afile\\out.lst", TIoCode::kInvalidFilename},  // a file where a folder should be
      {"afolder.lst", TIoCode::kAccessDenied},
  };
  for (const auto& c : cases) {
    TTempFolder dir;
    WriteFile(dir / "afile", "kept");
    std::filesystem::create_directories(dir / "afolder.lst");
    EXPECT_EQ(WriteList(dir / c.name, "new"), c.code) << c.name;
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"afile", "afolder.lst"})) << c.name;
    EXPECT_EQ(ReadFile(dir / "afile"), "kept") << c.name;
  }
}

// The name of an earlier list that is given in another letter case, or as its short name,
// still names that file: the new list takes the file's own name, not the one given.
TEST(DiskFiles, AReplacedListKeepsTheNameItsFileHad) {
  const struct {
    const char* file;
    bool shortName;  // given by its short name, else in lower case
  } cases[] = {
      {"OUT.LST", false},
      {"a list of a long name.lst", true},
  };
  for (const auto& c : cases) {
    TTempFolder dir;
    WriteFile(dir / c.file, "old");
    std::filesystem::path given = dir / c.file;
    if (c.shortName) {
      wchar_t shortPath[MAX_PATH];
      const DWORD size = GetShortPathNameW(given.c_str(), shortPath, MAX_PATH);
      if (size == 0 || size >= MAX_PATH ||
          given.filename() == std::filesystem::path(shortPath).filename()) {
        continue;  // the volume keeps no short names
      }
      given = shortPath;
    } else {
      std::string lower = c.file;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      given = dir / lower;
    }
    ASSERT_EQ(WriteList(given, "new"), TIoCode::kOk) << c.file;
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{c.file});
    EXPECT_EQ(ReadFile(dir / c.file), "new");
  }
}

// Makes the file `link` a link to "..\\packer\\<file>", which must exist, `file` being the
// link's own name unless given; false when the system lets this process make no link. Wine
// takes the system's call for a link but makes none: there the host's own ln makes it, and
// Wine follows it as Windows follows a link.
bool MakeLink(const std::filesystem::path& link, std::string file = {}) {
  const std::string name = link.filename().string();
  if (file.empty()) {
    file = name;
  }
  const std::wstring target = L"..\\packer\\" + std::filesystem::path(file).wstring();
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  if (UnderWine()) {
    // Wine may tell that a host program ended before it has run: wait for the link to show.
    RunProcess("Z:\\bin\\ln", {"-s", "../packer/" + file, name}, link.parent_path());
    for (int wait = 0; wait < 1000 && GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES;
         ++wait) {
      Sleep(10);
    }
  }
  return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A link at the list's name is followed as opening the name follows it: the file it leads to
// takes the new list, replaced beside itself, and the link stays a link.
TEST(DiskFiles, AListAtALinkGoesWhereTheLinkLeads) {
  TTempFolder dir;
  WriteFile(dir / "packer" / "pak.lst", "old");
  std::filesystem::create_directories(dir / "out");
  const auto link = dir / "out" / "pak.lst";
  if (!MakeLink(link)) {
    GTEST_SKIP() << "the system lets this process make no link";
  }
  ASSERT_EQ(WriteList(link, "new"), TIoCode::kOk);
  EXPECT_EQ(ReadFile(dir / "packer" / "pak.lst"), "new");
  EXPECT_EQ(Names(dir / "packer"), std::vector<std::string>{"pak.lst"});
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"pak.lst"});
  WriteFile(dir / "packer" / "pak.lst", "changed");
  EXPECT_EQ(ReadFile(link), "changed") << "the link was replaced";
}

// A link of another name than the file it leads to: the new list takes the file's name in
// the file's folder, and nothing of the link's name is made there.
TEST(DiskFiles, AListAtALinkOfAnotherNameTakesTheNameOfTheFile) {
  TTempFolder dir;
  WriteFile(dir / "packer" / "base.lst", "old");
  std::filesystem::create_directories(dir / "out");
  const auto link = dir / "out" / "pak.lst";
  if (!MakeLink(link, "base.lst")) {
    GTEST_SKIP() << "the system lets this process make no link";
  }
  ASSERT_EQ(WriteList(link, "new"), TIoCode::kOk);
  EXPECT_EQ(ReadFile(dir / "packer" / "base.lst"), "new");
  EXPECT_EQ(Names(dir / "packer"), std::vector<std::string>{"base.lst"});
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"pak.lst"});
}

// A link that leads nowhere creates the file it names, as opening the name would.
TEST(DiskFiles, AListAtALinkThatLeadsNowhereCreatesTheFileItNames) {
  TTempFolder dir;
  std::filesystem::create_directories(dir / "packer");
  std::filesystem::create_directories(dir / "out");
  const auto link = dir / "out" / "pak.lst";
  // Only a link of the system's own: Wine shows a host's link that leads nowhere as nothing.
  CreateSymbolicLinkW(link.c_str(), L"..\\packer\\pak.lst",
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "the system lets this process make no link";
  }
  ASSERT_EQ(WriteList(link, "new"), TIoCode::kOk);
  EXPECT_EQ(ReadFile(dir / "packer" / "pak.lst"), "new");
  EXPECT_EQ(Names(dir / "packer"), std::vector<std::string>{"pak.lst"});
  EXPECT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

}  // namespace
}  // namespace tamrisk::platform
