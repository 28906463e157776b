#pragma once

#include <string>
#include <string_view>

namespace tamrisk {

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

// True when `a` and `b` are equal once A to Z and a to z are taken as the same letter.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True when `name` matches the wildcard `mask` as a directory search matches it: "*" stands
// for any run of bytes, "?" for any one byte, letters compare ignoring the case of A to Z, and
// "*.*" (or "*") matches every name, with or without a dot.
bool MaskMatches(std::string_view name, std::string_view mask);

// Returns `bytes` fit to print on one line: "\" becomes "\\", "|" becomes "\|", CR and LF
// become "\r" and "\n", and every other byte below 0x20 and 0x7F becomes "\xHH".
std::string EscapeForDisplay(std::string_view bytes);

}  // namespace tamrisk
