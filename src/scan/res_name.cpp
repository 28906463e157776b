#include "scan/res_name.h"

#include <algorithm>

#include "common/bytes.h"

namespace tamrisk {

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = FindLast(path, '\\');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view last = path.substr(start);
  const std::size_t dot = FindLast(last, '.');
  if (dot != std::string_view::npos) {
    return last.substr(0, dot);
  }
  // Without a dot of its own, the last component ends where the path's last dot is: in a
  // folder before it, which leaves it empty, or nowhere.
  if (path.substr(0, start).find('.') != std::string_view::npos) {
    return {};
  }
  return last;
}

TResName::TResName(std::string_view bytes) : size_(std::min(bytes.size(), kResNameMax)) {
  for (std::size_t i = 0; i < size_; ++i) {
    bytes_[i] = UpperAscii(bytes[i]);
  }
}

TResName ResName(std::string_view path) {
  return TResName(BaseName(path));
}

TResName ResName(std::string_view folder, std::string_view name) {
  // The name is the last component; without a dot of its own, it ends where the folder's last
  // dot is, before it: empty (see BaseName).
  const std::size_t dot = FindLast(name, '.');
  if (dot != std::string_view::npos) {
    return TResName(name.substr(0, dot));
  }
  return TResName(folder.find('.') == std::string_view::npos ? name : std::string_view());
}

}  // namespace tamrisk
