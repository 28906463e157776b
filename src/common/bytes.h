#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tamrisk {

// The line end of the list file and of the standard output: CR LF.
inline constexpr std::string_view kLineEnd = "\r\n";

// True for the bytes 0x00 to 0x20: space, tab and the other control bytes.
inline bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Returns `text` without the bytes 0x00 to 0x20 at its start and its end.
std::string_view TrimBlanks(std::string_view text);

// Returns `c` with a to z turned into A to Z; every other byte unchanged.
inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Returns `c` with A to Z turned into a to z; every other byte unchanged.
inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The eight bytes at `at` as one word, in the machine's byte order.
inline std::uint64_t LoadWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Nonzero when a byte of `word` is below `limit` (at most 0x80). A word looks at eight bytes in
// one step: searches use it to skip the words that cannot hold what they look for.
inline std::uint64_t HoldsByteBelow(std::uint64_t word, unsigned char limit) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  return (word - kOnes * limit) & ~word & kHighs;
}

// Nonzero when a byte of `word` equals `byte`.
inline std::uint64_t HoldsByte(std::uint64_t word, unsigned char byte) {
  return HoldsByteBelow(word ^ (0x0101010101010101ull * byte), 1);
}

// `word` with the high bit set in exactly the bytes that equal `byte`, all else clear.
inline std::uint64_t MarkBytes(std::uint64_t word, unsigned char byte) {
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = word ^ (0x0101010101010101ull * byte);
  return ~(((x & kLows) + kLows) | x | kLows);
}

// The position in its word of the last byte (the one at the highest address) that `marks`,
// a nonzero result of MarkBytes, marks.
inline std::size_t LastMarked(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(63 - std::countl_zero(marks)) / 8;
  } else {
    return 7 - static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  }
}

// Appends `value` as `digits` upper-case hexadecimal digits, its lowest ones.
void AppendHex(std::string& out, std::uint64_t value, int digits);

// The position of the last `c` in `text`, or std::string_view::npos when there is none.
std::size_t FindLast(std::string_view text, char c);

// True when `a` and `b` are equal once A to Z and a to z are taken as the same letter.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// A wildcard mask as a directory search matches it: "*" stands for any run of bytes, "?" for
// any one byte, letters compare ignoring the case of A to Z, and "*.*" (or "*") matches every
// name, with or without a dot. Made once and matched against many names.
class TMask {
 public:
  explicit TMask(std::string_view mask);

  // True when `name` matches the mask.
  bool Matches(std::string_view name) const;

 private:
  enum class TKind { kAll, kSuffix, kWildcard };
  std::string mask_;  // the suffix (".txt") for kSuffix, the whole mask for kWildcard
  TKind kind_;
  // A suffix of at most 8 bytes is compared as one word holding a name's last 8 bytes: the
  // word, with 0x20 added to the letters' places (fold_), kept to the suffix's places (care_),
  // must equal the lower-cased suffix (want_).
  std::uint64_t fold_ = 0;
  std::uint64_t care_ = 0;
  std::uint64_t want_ = 0;
};

// True when `name` matches the wildcard `mask` (see TMask).
bool MaskMatches(std::string_view name, std::string_view mask);

// Returns `bytes` fit to print on one line: "\" becomes "\\", "|" becomes "\|", CR and LF
// become "\r" and "\n", and every other byte below 0x20 and 0x7F becomes "\xHH".
std::string EscapeForDisplay(std::string_view bytes);

}  // namespace tamrisk
