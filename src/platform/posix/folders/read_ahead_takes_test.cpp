// The read-ahead's takes in set cases, against a stand-in for the disk whose folders are byte
// strings (read_ahead_fakes.h): takes made before the readers have read or once they have
// finished, the other readers joining in once a read comes from the disk, and memory running
// out on a reader, which ends reading ahead.

#include "platform/posix/folders/read_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/folders/read_ahead_fakes.h"
#include "platform/posix/folders/read_ahead_reads.h"
#include "support/posix/descriptors.h"

namespace tamrisk::platform::posix {
namespace {

using TPiece = TReadAhead::TPiece;
using testing::OpenDescriptors;

// Takes made once the readers have read every folder of the plan and have nothing left to
// claim, or before any is read, by one reader or several: each take gets its own folder, a
// folder twice in the plan each time, and no reader is left holding one.
TEST(ReadAhead, EachTakeGetsItsOwnFolderWhetherTheReadersHaveFinishedOrNot) {
  const std::size_t descriptors = OpenDescriptors();
  TFakeFolders source;
  source.folders = {{"a", {"aaaa"}}, {"b", {"bb"}}, {"c", {"ccc"}}};
  const std::vector<std::string> names = {"a", "b", "c", "b"};
  const std::vector<TFolderPart> plan = Views(names);
  for (const std::size_t readers : {1, 2, 3, 8}) {
    for (const bool finished : {true, false}) {
      SCOPED_TRACE(std::to_string(readers) + (finished ? " readers, finished" : " readers"));
      source.reads = 0;
      source.Hold(!finished);
      {
        TReadAhead readAhead(source, plan, {8, 8}, readers);
        if (finished) {
          source.WaitForEnds(4);
        }
        source.Hold(false);
        for (const TFolderPart& part : plan) {
          const std::string_view folder = part.folder;
          TReadAhead::TTake take = readAhead.Take();
          EXPECT_EQ(ReadThrough(take, source, folder), PlainRead(source, folder, 8)) << folder;
        }
        // Past the plan, the caller reads a folder itself.
        TReadAhead::TTake past = readAhead.Take();
        EXPECT_EQ(past.Next().value.kind, TPiece::kReadItYourself);
      }
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
  }
}

// Readers past the first few read only once a read has come from the disk: from the cache, only
// the first reads; from the disk, the others join in.
TEST(ReadAhead, TheOtherReadersJoinInOnlyOnceAReadComesFromTheDisk) {
  TFakeFolders source;
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    names.push_back(std::to_string(i));
    source.folders[names.back()] = TFakeFolder{std::string(8, 'x')};
  }
  const std::vector<TFolderPart> plan = Views(names);
  source.SlowReaders(1);
  for (const bool disk : {false, true}) {
    SCOPED_TRACE(disk);
    source.FromTheDisk(disk);
    source.TakeOpeners();
    {
      TReadAhead readAhead(source, plan, {2, 4}, 4, TWidening{1, 1});
      for (const std::string& folder : names) {
        TReadAhead::TTake take = readAhead.Take();
        EXPECT_EQ(ReadThrough(take, source, folder), PlainRead(source, folder, 4)) << folder;
      }
    }
    if (disk) {
      EXPECT_GT(source.TakeOpeners(), 1u);
    } else {
      EXPECT_EQ(source.TakeOpeners(), 1u);
    }
  }
  source.FromTheDisk(false);
  source.SlowReaders(0);
}

// Memory that runs out on the reader's thread, at its open or at any read of a folder, fails
// that folder with ENOMEM after the batches it handed on, and ends reading ahead: the folders
// after it are read by their takes' callers, and none is left open.
TEST(ReadAhead, MemoryRunningOutOnTheReaderFailsItsFolderAndEndsReadingAhead) {
  const std::size_t descriptors = OpenDescriptors();
  TFakeFolders source;
  source.folders = {{"a", {"aaaa"}}, {"b", {"bb"}}, {"c", {"ccc"}}};
  const std::vector<std::string> names = {"a", "b", "c"};
  const std::vector<TFolderPart> plan = Views(names);
  const std::string failed = "failed " + std::to_string(ENOMEM);
  // One reader's opens and reads, in order, with 2 bytes a chunk: a's open, "aa", "aa", its
  // end, b's open, "bb", its end, c's open, "cc", "c", its end.
  const struct {
    int at;
    std::vector<TOutcome> outcomes;  // of a, b and c
  } cases[] = {
      {1, {{"", failed}, {"bb", "end"}, {"ccc", "end"}}},
      {3, {{"aa", failed}, {"bb", "end"}, {"ccc", "end"}}},
      {4, {{"aaaa", failed}, {"bb", "end"}, {"ccc", "end"}}},
      {5, {{"aaaa", "end"}, {"", failed}, {"ccc", "end"}}},
      {10, {{"aaaa", "end"}, {"bb", "end"}, {"cc", failed}}},
      {12, {{"aaaa", "end"}, {"bb", "end"}, {"ccc", "end"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    source.RunOutOfMemoryAt(c.at);
    {
      TReadAhead readAhead(source, plan, {4, 2}, 1);
      std::vector<TOutcome> outcomes;
      for (const std::string& folder : names) {
        TReadAhead::TTake take = readAhead.Take();
        outcomes.push_back(ReadThrough(take, source, folder));
      }
      EXPECT_EQ(outcomes, c.outcomes);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  source.RunOutOfMemoryAt(0);
}

}  // namespace
}  // namespace tamrisk::platform::posix
