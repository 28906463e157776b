#include "scan/dir_listing.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/errors.h"

namespace tamrisk {

namespace {

// Whether `text` is free of the bytes a list file cannot hold in a name: CR, LF, "|" and "\\".
// Of a folder path, which the list holds with its "\\", only the first three count.
bool ListFileCanHold(std::string_view text, bool folder = false) {
  // Eight bytes at a time: a word holds byte b when the word XOR eight copies of b holds a
  // zero byte.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  auto holds = [](std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (kOnes * byte);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (holds(word, '\r') || holds(word, '\n') || holds(word, '|') ||
        (!folder && holds(word, '\\'))) {
      return false;
    }
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '|' || (!folder && c == '\\')) {
      return false;
    }
  }
  return true;
}

void WarnSkipped(platform::TConsole& warnings, std::string_view path, std::string_view why) {
  warnings.WriteErr("tamrisk: skipped \"" + EscapeForDisplay(path) +
                    "\": a list file cannot hold " + std::string(why) + "\r\n");
}

class TCollector final : public platform::TEntrySink {
 public:
  TCollector(std::string_view folder, TStringList& target, bool directories,
             platform::TConsole& warnings)
      : folder_(folder), target_(target), directories_(directories), warnings_(warnings) {}

  void Entry(std::string_view name, bool directory) override {
    if (name == "." || name == ".." || directory != directories_) {
      return;
    }
    if (!ListFileCanHold(name)) {
      std::string path(folder_);
      path.append(name);
      WarnSkipped(warnings_, path, "CR, LF, \"|\" or \"\\\" in a name");
      return;
    }
    target_.Add({folder_, name});
  }

 private:
  std::string_view folder_;
  TStringList& target_;
  bool directories_;
  platform::TConsole& warnings_;
};

}  // namespace

std::string TDirListing::WithSeparator(std::string_view folder) {
  std::string path(folder);
  if (path.empty() || path.back() != '\\') {
    path += '\\';
  }
  return path;
}

void TDirListing::Collect(std::string_view folder, TStringList& target, std::string_view mask,
                          bool directories) {
  const std::string path = WithSeparator(folder);
  // The folder's path begins every line it would give: it must fit a line as well, and must
  // not make its entries look like section headers.
  if (!ListFileCanHold(path, true) || path.front() == ':') {
    WarnSkipped(warnings_, path, "a path that begins with \":\" or holds CR, LF or \"|\"");
    return;
  }
  TCollector collector(path, target, directories, warnings_);
  if (const int code = search_.Search(path, mask, collector); code != 0) {
    throw EInOutError(code, path);
  }
}

void TDirListing::CollectFiles(std::string_view folder, TStringList& target,
                               std::string_view mask) {
  Collect(folder, target, mask, false);
}

void TDirListing::ExpectFiles(std::string_view folder, std::span<const std::string_view> masks) {
  search_.Expect(WithSeparator(folder), masks);
}

void TDirListing::CollectSubdirs(std::string_view folder, TStringList& target) {
  Collect(folder, target, "*.*", true);
}

}  // namespace tamrisk
