#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// An ordered list of byte strings that holds its own copy of each. Lines stay in the order in
// which they were added; nothing is sorted and duplicates are kept. All lines live in one
// buffer, so adding a line costs no allocation of its own.
class TStringList {
 public:
  // Appends the concatenation of `pieces` as one line. No piece may point into this list.
  void Add(std::initializer_list<std::string_view> pieces);
  void Add(std::string_view line) { Add({line}); }

  // The number of lines held.
  std::size_t Count() const { return ends_.size(); }

  // The line at `index`, 0 to Count() - 1. The view is valid until the next Add, Clear or Free.
  std::string_view operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(bytes_).substr(begin, ends_[index] - begin);
  }

  // Empties the list and keeps its storage for the next lines.
  void Clear();

  // Empties the list and gives its storage back.
  void Free();

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace tamrisk
