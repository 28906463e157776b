// Reading a folder in ranges of its positions, on the file system and kernel at hand: where a
// folder's positions are judged to be hashes, its ranges, read one after another, give exactly
// the entries of one read of the whole folder, in its order, however many ranges and however
// small the batches, and whether or not a range was read through midway.

#include "platform/posix/folders/folder.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tamrisk::platform::posix {
namespace {

TEST(HashRange, TheRangesFollowOneAnotherFromTheFirstPositionToTheEnd) {
  for (const std::size_t count : {1u, 2u, 3u, 7u, 16u, 1000u}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(HashRange(0, count).start, 0u);
    EXPECT_EQ(HashRange(count - 1, count).end, TRange::kToTheEnd);
    for (std::size_t i = 0; i + 1 < count; ++i) {
      EXPECT_LT(HashRange(i, count).start, HashRange(i, count).end);
      EXPECT_EQ(HashRange(i, count).end, HashRange(i + 1, count).start);
      EXPECT_EQ(HashRange(i, count).end & 0xffffffffu, 0u);  // a major hash, minor 0
    }
  }
  EXPECT_EQ(HashRange(1, 2).start, std::uint64_t{1} << 62);
}

// The names of the entries read as `parts` one after another, `size` bytes a read; with `warm`,
// each range read through (WarmRange) after its first read and before its second.
std::vector<std::string> ReadParts(const std::vector<TFolderPart>& parts, std::size_t size,
                                   bool warm = false) {
  std::vector<std::string> names;
  std::vector<char> buffer(size);
  for (const TFolderPart& part : parts) {
    const auto [fd, err] = OpenPart(part);
    EXPECT_EQ(err, 0);
    TReadPlace place(part.range);
    for (std::size_t got = 1, reads = 0; got != 0; ++reads) {
      if (warm && reads == 1) {
        EXPECT_EQ(WarmRange(fd.Get(), place), 0);
      }
      const TSysResult<std::size_t> read = ReadBatch(fd.Get(), place, buffer);
      EXPECT_EQ(read.code, 0);
      got = read.value;
      ForEachBatchEntry(std::span<const char>(buffer.data(), got),
                        [&](const TBatchEntry& entry) { names.emplace_back(entry.name); });
    }
  }
  return names;
}

// Folders of many sizes with a third of their names removed, leaving holes: read whole, and in
// 2 to 300 ranges (many of them empty or of a single entry in the smaller folders) with batches
// of one entry's room up to 64 KiB.
TEST(FolderRanges, AFolderReadInRangesGivesWhatOneReadGives) {
  std::mt19937 random(7);
  bool anyHashed = false;
  for (const int size : {3, 150, 2000, 20000}) {
    SCOPED_TRACE(size);
    testing::TTempFolder dir;
    const std::filesystem::path folder = dir / "f";
    std::filesystem::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 0; i < size; ++i) {
      names.push_back("entry " + std::to_string(i) + std::string(random() % 40, 'n'));
      testing::WriteFile(folder / names.back());
    }
    for (int i = 0; i < size; i += 3) {
      std::filesystem::remove(folder / names[i]);
    }
    const std::string name = dir.Path().string() + "\\f";  // the program's form
    const auto [at, err] = OpenFolder(name);
    ASSERT_EQ(err, 0);
    const TFolderPart whole{name};
    const std::vector<std::string> expected = ReadParts({whole}, 1 << 16);
    ASSERT_EQ(expected.size(), size - (size + 2) / 3 + 2u);
    if (!PositionsAreHashes(at.Get())) {
      continue;  // read whole: nothing to compare
    }
    // A folder of a few entries has no index: its positions are not hashes.
    EXPECT_GT(size, 3);
    anyHashed = true;
    for (const std::size_t ranges : {2u, 3u, 7u, 16u, 300u}) {
      std::vector<TFolderPart> parts;
      for (std::size_t i = 0; i < ranges; ++i) {
        parts.push_back(TFolderPart{name, at.Get(), HashRange(i, ranges)});
      }
      for (const std::size_t bytes : {300u, 4096u, 1u << 16}) {
        EXPECT_EQ(ReadParts(parts, bytes), expected) << ranges << " ranges, " << bytes;
      }
      EXPECT_EQ(ReadParts(parts, 300, true), expected) << ranges << " ranges, warmed";
    }
  }
  if (!anyHashed) {
    GTEST_SKIP() << "no folder here has hash positions: every folder is read whole";
  }
}

}  // namespace
}  // namespace tamrisk::platform::posix
