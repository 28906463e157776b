#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "common/errors.h"
#include "platform/platform.h"

namespace tamrisk::platform {
namespace {

TEST(LowerCase, ChangesOnlyAToZSoThatUtf8NamesSurvive) {
  std::string text = "D\xC3\x89J\xC3\x80 Caf\xC3\xA9 AZ az @[`{";
  LowerCase(text);
  EXPECT_EQ(text, "d\xC3\x89j\xC3\x80 caf\xC3\xA9 az az @[`{");
}

TEST(ProgramArguments, AreTheArgumentsAfterTheNameWithEmptyOnesSkipped) {
  char name[] = "tamrisk", empty[] = "", a[] = "Data dir", b[] = "\"q\"";
  char* argv[] = {name, empty, a, empty, b, nullptr};
  EXPECT_EQ(ProgramArguments(5, argv), (std::vector<std::string>{"Data dir", "\"q\""}));
}

// A mapping of this process as the kernel lists it in /proc/self/maps.
struct TMapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool executable = false;
  std::string file;
};

std::vector<TMapping> Mappings() {
  std::vector<TMapping> mappings;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // "start-end perms offset device inode [file]"
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, file;
    fields >> range >> perms >> offset >> device >> inode >> file;
    const std::size_t dash = range.find('-');
    mappings.push_back({std::stoull(range.substr(0, dash), nullptr, 16),
                        std::stoull(range.substr(dash + 1), nullptr, 16), perms[2] == 'x', file});
  }
  return mappings;
}

// The mapping that holds `address`, or none.
std::optional<TMapping> MappingOf(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (const TMapping& mapping : Mappings()) {
    if (mapping.start <= at && at < mapping.end) {
      return mapping;
    }
  }
  return std::nullopt;
}

// Where the kernel loaded this program: the lowest mapping of its file, which begins with the
// file's first byte.
std::uintptr_t ImageStart() {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::uintptr_t start = UINTPTR_MAX;
  for (const TMapping& mapping : Mappings()) {
    if (mapping.file == self) {
      start = std::min(start, mapping.start);
    }
  }
  return start;
}

[[gnu::noinline]] const void* HereInTheTest() {
  return CallSite();
}

// Whatever the build (position-independent and linked dynamically, or static at a fixed
// address), an address in the program's code is counted from the start of its image as the
// kernel mapped it, and an address in no code of the program counts as 0.
TEST(CodeOffset, IsTheAddressLessTheImagesStartInTheProgramsCodeAndZeroElsewhere) {
  const std::uintptr_t start = ImageStart();
  ASSERT_NE(start, UINTPTR_MAX);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  int onTheStack = 0;
  const auto onTheHeap = std::make_unique<int>(0);
  const struct {
    const char* what;
    const void* address;
  } cases[] = {
      {"a place in the test", HereInTheTest()},
      {"a place in the program's logic", reinterpret_cast<const void*>(&CodeOffset)},
      {"the C library, in the program only when linked statically",
       reinterpret_cast<const void*>(&getpid)},
      {"the stack", &onTheStack},
      {"the heap", onTheHeap.get()},
      {"no address", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<TMapping> mapping = MappingOf(c.address);
    const bool inProgramCode = mapping && mapping->file == self && mapping->executable;
    const auto at = reinterpret_cast<std::uintptr_t>(c.address);
    EXPECT_EQ(CodeOffset(c.address), inProgramCode ? at - start : 0);
  }
  // The program's own code is where it counts: the offsets differ from 0.
  EXPECT_NE(CodeOffset(HereInTheTest()), 0u);
}

}  // namespace
}  // namespace tamrisk::platform
