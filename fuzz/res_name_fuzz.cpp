// Fuzzes BaseName and ResName: the base name lies inside the last component and holds no "\";
// the resource name is its first 16 bytes with only a to z upper-cased.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/bytes.h"
#include "scan/res_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string_view base = tamrisk::BaseName(path);
  if (!base.empty()) {
    const std::size_t at = static_cast<std::size_t>(base.data() - path.data());
    if (at > size || base.size() > size - at || base.find('\\') != std::string_view::npos) {
      std::abort();
    }
    // It ends at the last dot of the path, or at the path's end when the path has no dot.
    const std::size_t end = at + base.size();
    if (end != (path.rfind('.') == std::string_view::npos ? size : path.rfind('.'))) {
      std::abort();
    }
  }
  const tamrisk::TResName name = tamrisk::ResName(path);
  if (name.View().size() != (base.size() < 16 ? base.size() : 16)) {
    std::abort();
  }
  for (std::size_t i = 0; i < name.View().size(); ++i) {
    if (name.View()[i] != tamrisk::UpperAscii(base[i])) {
      std::abort();
    }
  }
  return 0;
}
