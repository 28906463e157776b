#include "common/string_list.h"

namespace tamrisk {

void TStringList::Add(std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    bytes_.append(piece);
  }
  ends_.push_back(bytes_.size());
}

void TStringList::Clear() {
  bytes_.clear();
  ends_.clear();
}

void TStringList::Free() {
  std::string().swap(bytes_);
  std::vector<std::size_t>().swap(ends_);
}

}  // namespace tamrisk
