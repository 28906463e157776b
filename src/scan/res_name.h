#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  // A 64-bit digest of the name: equal names give equal digests, and different ones almost
  // never do. Made from the 16 bytes as two words, as the bytes past the name are zero.
  std::uint64_t Digest() const {
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, bytes_, sizeof low);
    std::memcpy(&high, bytes_ + sizeof low, sizeof high);
    std::uint64_t digest = low * 0x9E3779B97F4A7C15ull;
    digest ^= std::rotl(high * 0xC2B2AE3D27D4EB4Full, 31) ^ size_;
    digest = (digest ^ (digest >> 32)) * 0xD6E8FEB86659FD93ull;
    return digest ^ (digest >> 32);
  }

 private:
  char bytes_[kResNameMax] = {};  // zero past the name
  std::size_t size_ = 0;
};

// The resource name of `path`: its BaseName with a to z upper-cased (no other byte changes),
// cut to its first 16 bytes.
TResName ResName(std::string_view path);

// The resource name of the file `name` (which holds no "\") of the folder whose path, ending
// with "\", is `folder`: ResName of the two joined, without joining them.
TResName ResName(std::string_view folder, std::string_view name);

}  // namespace tamrisk
