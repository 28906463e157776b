// Fuzzes mask matching against a plain reference matcher. The input is a mask and a name
// separated by the first byte 0x00; the fast paths ("*.*", "*.ext" compared a word at a time)
// must agree with the reference everywhere.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace {

// Wildcard matching by dynamic programming over (mask, name) positions.
bool Reference(std::string_view name, std::string_view mask) {
  if (mask == "*" || mask == "*.*") {
    return true;
  }
  std::vector<char> row(name.size() + 1, 0);
  row[0] = 1;
  for (char m : mask) {
    std::vector<char> next(name.size() + 1, 0);
    for (std::size_t n = 0; n <= name.size(); ++n) {
      if (m == '*') {
        next[n] = row[n] || (n > 0 && next[n - 1]);
      } else if (n > 0 && row[n - 1] &&
                 (m == '?' || tamrisk::LowerAscii(m) == tamrisk::LowerAscii(name[n - 1]))) {
        next[n] = 1;
      }
    }
    row.swap(next);
  }
  return row[name.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos || size > 4096) {
    return 0;
  }
  const std::string_view mask = input.substr(0, split);
  const std::string_view name = input.substr(split + 1);
  if (tamrisk::TMask(mask).Matches(name) != Reference(name, mask)) {
    std::abort();
  }
  return 0;
}
