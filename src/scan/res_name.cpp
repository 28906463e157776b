#include "scan/res_name.h"

#include <algorithm>

#include "common/bytes.h"

namespace tamrisk {

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  const std::size_t stop = dot == std::string_view::npos ? path.size() : dot;
  if (stop <= start) {
    return {};
  }
  return path.substr(start, stop - start);
}

TResName::TResName(std::string_view bytes) : size_(std::min(bytes.size(), kResNameMax)) {
  for (std::size_t i = 0; i < size_; ++i) {
    bytes_[i] = UpperAscii(bytes[i]);
  }
}

TResName ResName(std::string_view path) {
  return TResName(BaseName(path));
}

}  // namespace tamrisk
