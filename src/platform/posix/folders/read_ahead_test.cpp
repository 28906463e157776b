// The read-ahead's model test, against a stand-in for the disk whose folders are byte strings
// (read_ahead_fakes.h): every folder of a random plan, read through its take as the directory
// search reads it (ReadFolder), must give exactly what a plain read of it gives, whatever the
// readers have done by then.

#include "platform/posix/folders/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/folders/read_ahead_fakes.h"
#include "platform/posix/folders/read_ahead_reads.h"
#include "support/posix/descriptors.h"

namespace tamrisk::platform::posix {
namespace {

using testing::OpenDescriptors;

// The plan's folders, each cut at random into up to `most` ranges (some empty) of the positions
// up to `size`, the last reaching the folder's end.
template <typename Below>
std::vector<TFolderPart> Ranges(const std::vector<std::string>& plan, std::size_t most,
                                std::size_t size, Below&& below) {
  std::vector<TFolderPart> parts;
  for (const std::string& folder : plan) {
    std::vector<std::uint64_t> cuts;
    for (std::size_t n = below(most); n > 0; --n) {
      cuts.push_back(below(size + 1));
    }
    std::sort(cuts.begin(), cuts.end());
    std::uint64_t start = 0;
    for (const std::uint64_t cut : cuts) {
      parts.push_back(TFolderPart{folder, -1, TRange{start, cut}});
      start = cut;
    }
    parts.push_back(TFolderPart{folder, -1, TRange{start, TRange::kToTheEnd}});
  }
  return parts;
}

// Thousands of random plans (folders that are there, missing or failing midway, some more than
// once) read in random schedules by one to eight readers, or by the caller alone: random chunk
// sizes and counts (one chunk among them), readers held and let go and slowed at random points,
// reads that fail, opens refused for want of descriptors or memory, memory running out on a
// reader, takes that give up midway and plans abandoned partway. Each folder gives what a plain
// read gives (the one where memory ran out: a beginning of it, failed with ENOMEM), the readers
// hold at most one folder each, and once reading ahead has stopped for want, the caller reads
// its folders while no reader holds one.
TEST(ReadAhead, EveryFolderOfAPlanGetsWhatAPlainReadGives) {
  const std::size_t descriptors = OpenDescriptors();
  const std::string outOfMemory = "failed " + std::to_string(ENOMEM);
  int warmed = 0;  // ranges read through by a reader waiting for memory, in all the rounds
  ForRandomRounds(3000, [&](auto below) {
    TFakeFolders source;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
      names.push_back("f" + std::to_string(i));
      if (below(6) == 0) {
        continue;  // a folder that is not there
      }
      TFakeFolder folder;
      for (std::size_t n = below(below(5) == 0 ? 200 : 40); n > 0; --n) {
        folder.bytes += static_cast<char>('a' + below(26));
      }
      if (below(5) == 0) {
        folder.failAt = below(folder.bytes.size() + 1);
      }
      source.folders[names.back()] = folder;
    }
    if (below(4) == 0) {
      const int wants[] = {EMFILE, ENFILE, ENOMEM};
      const auto refused = source.folders.find(names[below(names.size())]);
      if (refused != source.folders.end()) {
        refused->second.readerOpenError = wants[below(3)];
      }
    }
    std::string outOfMemoryIn;
    if (below(6) == 0) {
      const auto failing = source.folders.find(names[below(names.size())]);
      if (failing != source.folders.end()) {
        failing->second.readerOutOfMemoryAt = below(failing->second.bytes.size() + 1);
        outOfMemoryIn = failing->first;
      }
    }
    std::vector<std::string> plan(below(20));
    for (std::string& folder : plan) {
      folder = names[below(names.size())];
    }
    std::vector<TOutcome> plain;
    for (const std::string& folder : plan) {
      plain.push_back(PlainRead(source, folder, 5));
    }
    const bool readAhead = below(8) != 0;
    const std::size_t readers = 1 + below(16);
    // Few chunks a reader, so that readers wait for them, or as many as the program gives one.
    const std::size_t chunks = 1 + below(below(2) == 0 ? 4 : 16);
    const std::size_t abandonAt = below(6) == 0 ? below(plan.size() + 1) : plan.size();
    source.SlowReaders(below(2) == 0 ? 1 + below(1000) : 0);
    source.FromTheDisk(below(2) == 0);
    source.ExpectNoReaderHoldsAFolder(descriptors);
    source.Hold(below(2) == 0);
    {
      // Now and then each folder is read as ranges of its bytes.
      const std::vector<TFolderPart> views = !readAhead      ? Views({})
                                             : below(3) == 0 ? Ranges(plan, 4, 220, below)
                                                             : Views(plan);
      // The readers past the first few, with rings of their own size, join in once a read comes
      // from the disk.
      const TWidening widening{1 + below(readers), 1 + below(4)};
      TReadAhead reader(source, views, {chunks, 1 + below(16)}, readers, widening);
      std::size_t taken = 0;
      while (taken < abandonAt) {
        switch (below(4)) {
          case 0:
          case 1: {
            const std::size_t i = taken++;
            source.Hold(false);
            TReadAhead::TTake take = reader.Take();
            // Now and then a take gives up at some batch: the next takes are still their own
            // folders'; its reader may still hold the folder a while.
            const std::size_t giveUpAt = below(6) == 0 ? below(4) : std::string::npos;
            try {
              const TOutcome outcome = ReadThrough(take, source, plan[i], 5, giveUpAt);
              if (plan[i] == outOfMemoryIn && outcome.end == outOfMemory) {
                EXPECT_TRUE(plain[i].bytes.starts_with(outcome.bytes)) << plan[i];
              } else {
                EXPECT_EQ(outcome, plain[i]) << plan[i];
              }
            } catch (const TGiveUp&) {
              source.ExpectNoReaderHoldsAFolder(0);
            }
            break;
          }
          case 2:
            source.Hold(below(2) == 0);
            break;
          case 3:
            if (below(2) == 0) {
              std::this_thread::yield();
            }
            // Each reader holds at most one folder open.
            EXPECT_LE(OpenDescriptors(), descriptors + readers);
            break;
        }
      }
      source.Hold(false);
    }
    ASSERT_EQ(OpenDescriptors(), descriptors);
    warmed += source.warmed;
  });
  EXPECT_GT(warmed, 0);
}

}  // namespace
}  // namespace tamrisk::platform::posix
