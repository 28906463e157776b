#pragma once

#include <cstddef>
#include <string_view>

namespace tamrisk {

// The longest resource name, in bytes.
inline constexpr std::size_t kResNameMax = 16;

// The last component of `path` without its extension: the bytes between the last "\" and the
// last "." of the whole path. Empty when that "." lies before the "\" or right after it, and
// when the path is empty or ends with "\".
std::string_view BaseName(std::string_view path);

// A resource name: at most 16 bytes, held in place so that making one allocates nothing.
class TResName {
 public:
  TResName() = default;
  // The first 16 bytes of `bytes`, with a to z upper-cased.
  explicit TResName(std::string_view bytes);

  std::string_view View() const { return std::string_view(bytes_, size_); }
  operator std::string_view() const { return View(); }

 private:
  char bytes_[kResNameMax] = {};
  std::size_t size_ = 0;
};

// The resource name of `path`: its BaseName with a to z upper-cased (no other byte changes),
// cut to its first 16 bytes.
TResName ResName(std::string_view path);

// The resource name of the file `name` (which holds no "\") of the folder whose path, ending
// with "\", is `folder`: ResName of the two joined, without joining them.
TResName ResName(std::string_view folder, std::string_view name);

}  // namespace tamrisk
