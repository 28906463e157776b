#include "scan/dir_listing.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/errors.h"

namespace tamrisk {

namespace {

// Whether the byte `c` cannot stand in a list line: CR or LF, "|", or (unless `folder`) "\\".
bool Unfit(char c, bool folder) {
  return c == '\r' || c == '\n' || c == '|' || (!folder && c == '\\');
}

// Whether `text` is free of the bytes a list file cannot hold in a name: CR, LF, "|" and "\\".
// Of a folder path, which the list holds with its "\\", only the first three count.
bool ListFileCanHold(std::string_view text, bool folder = false) {
  auto fits = [&] {
    return std::none_of(text.begin(), text.end(), [folder](char c) { return Unfit(c, folder); });
  };
  if (text.size() < sizeof(std::uint64_t)) {
    return fits();
  }
  // Eight bytes at a time, the last word overlapping the one before, looking for a byte below
  // 0x0E (CR and LF among them), a "|" or a "\\"; only when one of the words may hold one are
  // the bytes looked at one by one. "|" and "\\" differ in one bit only: with it set, both are
  // "|".
  constexpr std::uint64_t kBit = 0x2020202020202020ull;
  const std::uint64_t fold = folder ? 0 : kBit;
  auto suspect = [fold](const char* at) {
    const std::uint64_t word = LoadWord(at);
    return HoldsByteBelow(word, 0x0E) | HoldsByte(word | fold, '|');
  };
  const std::size_t last = text.size() - sizeof(std::uint64_t);
  std::uint64_t suspects = suspect(text.data() + last);
  for (std::size_t at = 0; at < last; at += sizeof(std::uint64_t)) {
    suspects |= suspect(text.data() + at);
  }
  return suspects == 0 || fits();
}

void WarnSkipped(platform::TConsole& warnings, std::string_view path, std::string_view why) {
  warnings.WriteErr("tamrisk: skipped \"" + EscapeForDisplay(path) +
                    "\": a list file cannot hold " + std::string(why) + std::string(kLineEnd));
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
  if (!CanList(path, true)) {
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
  const std::string path = WithSeparator(folder);
  if (CanList(path, false)) {
    search_.Expect(path, masks);
  }
}

bool TDirListing::CanList(std::string_view path, bool warn) {
  // The folder's path begins every line it would give: it must fit a line as well, and must
  // not make its entries look like section headers.
  if (ListFileCanHold(path, true) && path.front() != ':') {
    return true;
  }
  if (warn) {
    WarnSkipped(warnings_, path, "a path that begins with \":\" or holds CR, LF or \"|\"");
  }
  return false;
}

void TDirListing::CollectSubdirs(std::string_view folder, TStringList& target) {
  Collect(folder, target, "*.*", true);
}

}  // namespace tamrisk
