/*
 * Byte-level text helpers that know no encoding: trimming, hexadecimal output, searching from the
 * end, matching names against masks and escaping for display. TMask's constructor examines a mask
 * once and settles its kind and, for short suffixes, three comparison words; Matches then only
 * reads these, and leaves general patterns to WildcardMatches. Case is folded for ASCII letters
 * only, so bytes above 0x7F must match exactly.
 */
#include "common/bytes.h"

namespace tamrisk {

// The result points into the caller's bytes and lives no longer than they do.
std::string_view TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && IsBlank(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// Works from the highest digit down: 0x1B with two digits shifts by 4 for "1", then by 0 for "B".
// `digits` must not exceed 16, as shifting a 64-bit value by 64 or more is undefined.
void AppendHex(std::string& out, std::uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

std::size_t FindLast(std::string_view text, char c) {
  // Eight bytes at a time from the end, down to the word that holds `c`.
  std::size_t end = text.size();
  for (; end >= sizeof(std::uint64_t); end -= sizeof(std::uint64_t)) {
    const std::size_t at = end - sizeof(std::uint64_t);
    // MarkBytes is needed here, not the cheaper HoldsByte: the latter's subtraction can borrow
    // into a neighbouring byte and mark it too, which would give LastMarked a wrong position.
    const std::uint64_t marks =
        MarkBytes(LoadWord(text.data() + at), static_cast<unsigned char>(c));
    if (marks != 0) {
      return at + LastMarked(marks);
    }
  }
  // Fewer than eight bytes are left, all at the front: of 11 bytes, the word covered 3 to 10 and
  // this covers 2 to 0.
  while (end > 0) {
    if (text[--end] == c) {
      return end;
    }
  }
  return std::string_view::npos;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

namespace {

bool WildcardMatches(std::string_view name, std::string_view mask) {
  // Iterative wildcard match that backtracks only to the latest "*": linear in practice and
  // never recursive, whatever the name holds.
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t starMask = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || LowerAscii(mask[m]) == LowerAscii(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      // Let the latest "*" take one more byte and retry what follows it. For "aab" against "*ab",
      // the "b" fails on the second "a", so the star takes the first "a" and "ab" then matches.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  // The name is used up, so only stars, which may stand for nothing, can still match.
  while (m < mask.size() && mask[m] == '*') {
    ++m;
  }
  return m == mask.size();
}

}  // namespace

TMask::TMask(std::string_view mask) : mask_(mask), kind_(TKind::kWildcard) {
  if (mask == "*" || mask == "*.*") {
    kind_ = TKind::kAll;
  } else if (mask.size() > 1 && mask[0] == '*' &&
             mask.find_first_of("*?", 1) == std::string_view::npos) {
    // "*.ext", the common case, is a plain comparison of the name's end.
    kind_ = TKind::kSuffix;
    mask_.erase(0, 1);
    if (mask_.size() <= sizeof want_) {
      // The patterns are laid out as the bytes they are compared with, so the comparison
      // holds whatever the machine's byte order.
      char fold[8] = {}, care[8] = {}, want[8] = {};
      // The suffix is placed at the end of the word, to line up with a name's last bytes: ".txt"
      // fills places 4 to 7, and places 0 to 3 stay zero in all three patterns.
      const std::size_t at = sizeof want - mask_.size();
      for (std::size_t i = 0; i < mask_.size(); ++i) {
        const char lower = LowerAscii(mask_[i]);
        // Only letters get the 0x20 bit; given to "." as well, it would make the byte 0x0E pass
        // for a dot.
        fold[at + i] = (lower >= 'a' && lower <= 'z') ? 0x20 : 0;
        care[at + i] = static_cast<char>(0xFF);
        want[at + i] = lower;
      }
      std::memcpy(&fold_, fold, sizeof fold_);
      std::memcpy(&care_, care, sizeof care_);
      std::memcpy(&want_, want, sizeof want_);
    }
  }
}

bool TMask::Matches(std::string_view name) const {
  switch (kind_) {
    case TKind::kAll:
      return true;
    case TKind::kSuffix: {
      if (name.size() < mask_.size()) {
        return false;
      }
      // A name under eight bytes, such as "a.txt", must take the loop below, since the load would
      // start before its first byte.
      if (name.size() >= sizeof want_ && mask_.size() <= sizeof want_) {
        const std::uint64_t word = LoadWord(name.data() + name.size() - sizeof word);
        return ((word | fold_) & care_) == want_;
      }
      // From the end backwards: names of another kind mostly differ in their last byte.
      const char* tail = name.data() + name.size() - mask_.size();
      for (std::size_t i = mask_.size(); i-- > 0;) {
        if (LowerAscii(tail[i]) != LowerAscii(mask_[i])) {
          return false;
        }
      }
      return true;
    }
    case TKind::kWildcard:
      break;
  }
  return WildcardMatches(name, mask_);
}

bool MaskMatches(std::string_view name, std::string_view mask) {
  return TMask(mask).Matches(name);
}

std::string EscapeForDisplay(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Compared as unsigned, because where char is signed the bytes above 0x7F are negative and
    // would be escaped as control bytes.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '|':
        out += "\\|";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\x";
          AppendHex(out, b, 2);
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace tamrisk
