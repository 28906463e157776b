#include "listing/list_file.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "support/fakes.h"

namespace tamrisk {
namespace {

using testing::TFakeFileSystem;

// Writes `lines` as a whole list file named after `output` on `files`.
void WriteList(TFakeFileSystem& files, std::string_view output, const TStringList& lines) {
  TListFile file(files);
  OpenListFile(file, output);
  WriteListLines(file, lines);
  FinishListFile(file);
}

// A list of `lines`; with a line end (`ended`), it is written out a block at a time.
TStringList ListOf(std::initializer_list<std::string_view> lines, bool ended = false) {
  TStringList list(ended ? kLineEnd : std::string_view());
  for (std::string_view line : lines) {
    list.Add(line);
  }
  return list;
}

TEST(ListFile, EveryLineEndsWithCrLfAndOneEmptyLineCloses) {
  struct Case {
    std::initializer_list<std::string_view> lines;
    std::string_view bytes;
  } cases[] = {
      {{}, "\r\n"},
      {{":TEXT"}, ":TEXT\r\n\r\n"},
      {{":TEXT", "data\\readme.txt|README"}, ":TEXT\r\ndata\\readme.txt|README\r\n\r\n"},
      {{":", "", "p|"}, ":\r\n\r\np|\r\n\r\n"},
      {{"caf\xE9\x80\xFF|CAF\xE9"}, "caf\xE9\x80\xFF|CAF\xE9\r\n\r\n"},
  };
  for (const Case& c : cases) {
    for (const bool ended : {false, true}) {
      TFakeFileSystem files;
      WriteList(files, "pak", ListOf(c.lines, ended));
      EXPECT_EQ(files.committed["pak.lst"], c.bytes) << ended;
      EXPECT_EQ(files.openFiles, 0);
    }
  }
  TFakeFileSystem files;
  WriteList(files, "data\\readme", ListOf({":TEXT", "data\\readme.txt|README"}));
  EXPECT_EQ(files.committed["data\\readme.lst"].size(), 33u);
}

TEST(ListFile, NameIsOutputWithLstAppendedAndNothingElseChanged) {
  for (std::string_view output : {"pak", "out\\pak", "x.lst", "dir\\", "PaK"}) {
    TFakeFileSystem files;
    WriteList(files, output, {});
    EXPECT_EQ(files.committed.begin()->first, std::string(output) + ".lst");
  }
}

TEST(ListFile, ListsLargerThanTheBufferAreWrittenInBlocksCompleteAndInOrder) {
  for (const bool ended : {false, true}) {
    TStringList lines(ended ? kLineEnd : std::string_view());
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
      const std::string line = "res\\file" + std::to_string(i) + ".txt|FILE" + std::to_string(i);
      lines.Add(line);
      expected += line + "\r\n";
    }
    const std::string huge(200000, 'h');  // one line longer than the buffer
    lines.Add(huge);
    expected += huge + "\r\n\r\n";
    TFakeFileSystem files;
    WriteList(files, "big", lines);
    EXPECT_TRUE(files.committed["big.lst"] == expected) << ended;
    EXPECT_GT(files.writes, ended ? 1 : 20) << ended;  // the buffer's blocks, or the list's
    EXPECT_LT(files.writes, ended ? 5 : 100) << ended;
  }
}

// A new file receives the lines while the list is being made, a block at a time; a file written
// in place receives nothing before the commit, so that a list dropped before it (a failed scan)
// leaves that file as it was. Either way the file gets the same bytes.
TEST(ListFile, OnlyAFileWrittenInPlaceWaitsForTheWholeList) {
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    expected += "res\\file" + std::to_string(i) + ".txt|FILE" + std::to_string(i) + "\r\n";
  }
  for (const bool inPlace : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::to_string(inPlace) + std::to_string(commit));
      TFakeFileSystem files;
      files.inPlace = inPlace;
      TListFile file(files);
      OpenListFile(file, "big");
      for (int i = 0; i < 20000; ++i) {
        const std::string number = std::to_string(i);
        file.WriteLine({"res\\file", number, ".txt|FILE", number});
      }
      EXPECT_EQ(files.writes > 0, !inPlace);
      if (commit) {
        FinishListFile(file);
        EXPECT_TRUE(files.committed["big.lst"] == expected + "\r\n");
      } else {
        CloseListFile(file);
        EXPECT_TRUE(files.committed.empty());
      }
      EXPECT_EQ(files.openFiles, 0);
    }
  }
}

TEST(ListFile, NamesOverTheLimitAreRefusedBeforeAnythingIsCreated) {
  TFakeFileSystem files;
  WriteList(files, std::string(255, 'n'), {});  // 259 bytes with ".lst"
  EXPECT_EQ(files.committed.size(), 1u);

  TListFile file(files);
  try {
    OpenListFile(file, std::string(256, 'n'));
    FAIL() << "a 260-byte name was accepted";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "List file name is 260 bytes long; at most 259 are allowed");
  }
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(files.openFiles, 0);
}

TEST(ListFile, CreateFailuresCarryTheSystemsReasonAndTheName) {
  struct Case {
    TIoCode code;
    std::string_view message;
  } cases[] = {
      {kFileNotFound, "out\\pak.lst: File not found"},
      {kInvalidFilename, "out\\pak.lst: Invalid filename"},
      {kTooManyOpenFiles, "out\\pak.lst: Too many open files"},
      {kAccessDenied, "out\\pak.lst: File access denied"},
      {kDiskFull, "out\\pak.lst: Disk full"},
      {TIoCode{112}, "out\\pak.lst: I/O error 112"},
  };
  for (const Case& c : cases) {
    TFakeFileSystem files;
    files.failCreate = c.code;
    TListFile file(files);
    try {
      OpenListFile(file, "out\\pak");
      ADD_FAILURE() << "create failure " << c.message << " was not raised";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(ListFile, AFailedWriteOrCommitRaisesAndOnlyAListNamedBeforeItKeepsTheName) {
  for (const bool ended : {false, true}) {
    TStringList lines(ended ? kLineEnd : std::string_view());
    for (int i = 0; i < 100000; ++i) {
      lines.Add("res\\some_fairly_long_file_name_" + std::to_string(i) + ".wav|SOME");
    }
    TFakeFileSystem counting;
    WriteList(counting, "pak", lines);
    const int lastWrite = counting.writes;  // the block that the close writes out
    ASSERT_GE(lastWrite, 3);
    // The first block, a block in the middle, the last block, then the commit itself, before
    // the list takes its name or after (its folder's sync).
    const struct {
      int writeAt;
      bool named;
      std::string_view message;
    } failures[] = {
        {1, false, "pak.lst: Disk full"},
        {2, false, "pak.lst: Disk full"},
        {lastWrite, false, "pak.lst: Disk full"},
        {0, false, "pak.lst: File access denied"},
        {0, true,
         "pak.lst (the new list is in place, but its folder could not be synced): File access "
         "denied"},
    };
    for (const auto& f : failures) {
      SCOPED_TRACE(std::to_string(f.writeAt) + (f.named ? " named" : ""));
      TFakeFileSystem files;
      files.failWriteAt = f.writeAt;
      files.failWrite = kDiskFull;
      if (f.writeAt == 0) {
        files.failCommit = kAccessDenied;
        files.failNamed = f.named;
      }
      TListFile file(files);
      try {
        OpenListFile(file, "pak");
        WriteListLines(file, lines);
        FinishListFile(file);
        ADD_FAILURE() << "the failure was not raised";
      } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), f.message);
        CloseListFile(file);
      }
      EXPECT_EQ(files.committed.size(), f.named ? 1u : 0u);
      EXPECT_EQ(files.openFiles, 0);
    }
  }
}

TEST(ListFile, ClosingAFileThatIsNotOpenDoesNothing) {
  TFakeFileSystem files;
  TListFile file(files);
  EXPECT_NO_THROW(CloseListFile(file));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(files.openFiles, 0);
}

}  // namespace
}  // namespace tamrisk
