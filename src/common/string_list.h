#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "common/large_block.h"

namespace tamrisk {

// An ordered list of byte strings that holds its own copy of each. Lines stay in the order in
// which they were added; nothing is sorted and duplicates are kept.
//
// The lines are packed one after another at the front of the blocks of an arena (see
// large_block.h), which never move: adding a line allocates nothing of its own, growth copies
// nothing, and a list of a million lines costs little more than its bytes. A list may be given
// a line end, stored after every line: its blocks then hold the lines exactly as a text file
// holds them, and can be written out whole (Pieces). Each line's length is kept at the back of
// its block, growing towards the front, in 7-bit groups, lowest first, the high bit set on all
// but the last group: one byte for a line shorter than 128 bytes. A line never spans two blocks.
//
// Reading the lines in order costs O(1) per line. Reading one by its index walks at most 31
// lines from the nearest indexed one, once an index of every 32nd line's place has been built
// up to it; the index is built only by such reads, so that adding a line never pays for it.
//
// Clear empties the list and hands its blocks to the thread's pool, from which the next lists
// of the thread take theirs.
class TStringList {
  using TBlock = TBlockArena::TBlock;
  // Where a line starts: its block, its bytes' offset in it and its length's first byte
  // counted from the block's end.
  struct TPlace {
    std::size_t block = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
  };

 public:
  TStringList() = default;
  // `lineEnd`, of at most 2 bytes, is stored after every line; it is no part of the lines.
  explicit TStringList(std::string_view lineEnd);
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  // The list moved from is left empty, with its line end.
  TStringList(TStringList&& other) noexcept;
  TStringList& operator=(TStringList&&) = delete;

  // Appends the concatenation of `pieces` as one line.
  void Add(std::initializer_list<std::string_view> pieces) {
    std::size_t length = 0;
    for (std::string_view piece : pieces) {
      length += piece.size();
    }
    char* out = NewLine(length);
    for (std::string_view piece : pieces) {
      if (piece.size() == 1) {
        *out = piece[0];  // a separator: no call for one byte
      } else {
        std::copy(piece.begin(), piece.end(), out);
      }
      out += piece.size();
    }
    // Two bytes whatever the line end's size: NewLine leaves room for them, and writing both
    // costs less than asking how many to write.
    out[0] = lineEnd_[0];
    out[1] = lineEnd_[1];
  }
  // Appends `line`.
  void Add(std::string_view line) { Add({line}); }

  // The number of lines held.
  std::size_t Count() const { return count_; }

  // The line end stored after every line.
  std::string_view LineEnd() const { return std::string_view(lineEnd_, lineEndSize_); }

  // The line at `index`, 0 to Count() - 1. The first read past the lines indexed so far walks
  // the lines up to it to extend the index; to read the lines in order, iterate instead. The
  // view stays valid until the list is cleared. Throws std::bad_alloc when memory runs out for
  // the index.
  std::string_view operator[](std::size_t index);

  // Every line followed by the line end, in order, as a few long pieces (one per block): what
  // a file of the lines holds. Valid until the list next changes.
  std::vector<std::string_view> Pieces() const;

  // Reads the lines in order, from the first to the last, at little more than the cost of
  // their bytes: `for (std::string_view line : list)`. Adding lines while reading is not
  // allowed.
  class TIterator {
   public:
    // The current line, valid until the list is cleared.
    std::string_view operator*() const { return line_; }
    // Moves to the next line.
    TIterator& operator++() {
      if (--left_ > 0) {
        line_ = list_->ReadAt(place_);
      }
      return *this;
    }
    // Whether both stand at the same line of one list.
    bool operator==(const TIterator& other) const { return left_ == other.left_; }

   private:
    friend class TStringList;
    // At the line `left` lines before the end of `list`, which must be its first or none.
    TIterator(const TStringList& list, std::size_t left) : list_(&list), left_(left) {
      if (left_ > 0) {
        line_ = list_->ReadAt(place_);
      }
    }

    const TStringList* list_;
    std::size_t left_;  // the lines not yet passed, the current one among them
    TPlace place_;      // where the line after the current one starts
    std::string_view line_;
  };
  // At the first line.
  TIterator begin() const { return TIterator(*this, count_); }
  // Past the last line.
  TIterator end() const { return TIterator(*this, 0); }

  // Empties the list and hands its blocks to the thread's pool.
  void Clear() noexcept;

 private:
  static constexpr std::size_t kIndexEvery = 32;

  // Records a new line of `length` bytes and returns where its bytes go, with room for two
  // bytes of line end after them.
  char* NewLine(std::size_t length) {
    TBlock* block = nullptr;
    // Most lines are short and fit the block being filled (there is one when the list is not
    // empty): their length takes one byte.
    if (length < 0x80 && count_ != 0 && arena_.Last().Room() > length + 2) {
      block = &arena_.Last();
      *block->FromBack(block->back++) = static_cast<char>(length);
    } else {
      block = &NewLineSlowly(length);
    }
    char* const out = block->Front();
    block->front += length + lineEndSize_;
    ++count_;
    return out;
  }
  // NewLine's way for every other line: may take a new block, and writes a length of any size.
  // Returns the block that holds the line. Raises EOutOfMemory, naming this function, when
  // memory runs out; the list keeps its lines.
  TBlock& NewLineSlowly(std::size_t length);

  // Reads the line at `place` and moves `place` past it.
  std::string_view ReadAt(TPlace& place) const {
    const TBlock* block = &arena_[place.block];
    while (place.length == block->back) {
      place = TPlace{place.block + 1, 0, 0};  // past the block's last line
      block = &arena_[place.block];
    }
    std::size_t length = static_cast<unsigned char>(*block->FromBack(place.length++));
    if (length >= 0x80) {
      length = LongLength(*block, place.length, length);
    }
    const std::string_view line(block->bytes.get() + place.offset, length);
    place.offset += length + lineEndSize_;
    return line;
  }
  // The length whose first byte, `first`, has the high bit set: reads the rest of it from
  // the byte `next` counted from the block's end, and moves `next` past it.
  static std::size_t LongLength(const TBlock& block, std::size_t& next, std::size_t first);

  TBlockArena arena_;
  std::size_t count_ = 0;  // when not 0, the arena has a block
  // The index that reads by index build: the place of every 32nd line up to the last one read
  // (lines 0, 32, 64, ...), and how far it has walked: the place of line `indexed_`.
  std::vector<TPlace> index_;
  TPlace indexEnd_;
  std::size_t indexed_ = 0;
  char lineEnd_[2] = {};
  std::size_t lineEndSize_ = 0;
};

}  // namespace tamrisk
