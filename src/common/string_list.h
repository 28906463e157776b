#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "common/large_block.h"

namespace tamrisk {

// An ordered list of byte strings that holds its own copy of each. Lines stay in the order in
// which they were added; nothing is sorted and duplicates are kept.
//
// The lines are packed one after another into blocks of 2 MiB that never move: adding a line
// allocates nothing of its own, growth copies nothing, and a list of a million lines costs
// little more than its bytes. A list may be given a line end, stored after every line: its
// blocks then hold the lines exactly as a text file holds them, and can be written out whole
// (Pieces). Each line's length is kept apart, at the back of its block, growing towards the
// front. Reading the lines in order costs O(1) per line; reading at random walks at most 31
// lines from the nearest mark.
//
// The blocks are aligned so that the system can back each with one large page, where it offers
// them: filling fresh memory then costs a fault per 2 MiB rather than per 4 KiB. The blocks of
// a list that is freed go to the next lists its thread fills: memory touched once is used again
// rather than fresh memory.
class TStringList {
  struct TBlock {
    TLargeBlock bytes;
    std::size_t size = 0;
    std::size_t used = 0;     // the lines' bytes with their line ends, from the front
    std::size_t lengths = 0;  // the lines' lengths, from the back
    // Where the next length byte goes: the lengths are stored backwards from the block's end.
    char* LengthAt(std::size_t index) const { return bytes.get() + size - 1 - index; }
  };
  // Where a line starts: its bytes, and its length's first byte counted from the block's end.
  struct TPlace {
    std::size_t block = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
  };

 public:
  TStringList() = default;
  // `lineEnd`, of at most 2 bytes, is stored after every line; it is no part of the lines.
  explicit TStringList(std::string_view lineEnd);
  ~TStringList() { ReleaseToPool(); }
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  // The list moved from is left empty.
  TStringList(TStringList&& other) noexcept;
  TStringList& operator=(TStringList&&) = delete;

  // Appends the concatenation of `pieces` as one line.
  void Add(std::initializer_list<std::string_view> pieces) {
    std::size_t length = 0;
    for (std::string_view piece : pieces) {
      length += piece.size();
    }
    // Most lines are short and fit the current block: their length takes one byte.
    if (length < 0x80 && count_ % kMarkEvery != 0 && !blocks_.empty()) {
      TBlock& block = blocks_[current_];
      // Room for the line, two bytes of line end (written whether the list has them or not)
      // and its length's byte.
      if (block.size - block.used - block.lengths > length + 2) {
        char* out = block.bytes.get() + block.used;
        for (std::string_view piece : pieces) {
          if (piece.size() == 1) {
            *out = piece[0];  // a separator: no call for one byte
          } else {
            std::copy(piece.begin(), piece.end(), out);
          }
          out += piece.size();
        }
        out[0] = lineEnd_[0];
        out[1] = lineEnd_[1];
        block.used += length + lineEndSize_;
        *block.LengthAt(block.lengths++) = static_cast<char>(length);
        ++count_;
        return;
      }
    }
    AddSlowly(pieces, length);
  }
  void Add(std::string_view line) { Add({line}); }

  // The number of lines held.
  std::size_t Count() const { return count_; }

  // The line end stored after every line.
  std::string_view LineEnd() const { return std::string_view(lineEnd_, lineEndSize_); }

  // The line at `index`, 0 to Count() - 1. The view stays valid until the next Clear or
  // ReleaseToPool.
  std::string_view operator[](std::size_t index) const;

  // Every line followed by the line end, in order, as a few long pieces (one per block): what
  // a file of the lines holds. Valid until the list next changes.
  std::vector<std::string_view> Pieces() const;

  // Reads the lines in order, from the first to the last, at little more than the cost of
  // their bytes: `for (std::string_view line : list)`. Adding lines while reading is not
  // allowed.
  class TIterator {
   public:
    std::string_view operator*() const { return line_; }
    TIterator& operator++() {
      if (--left_ > 0) {
        Read();
      }
      return *this;
    }
    bool operator==(const TIterator& other) const { return left_ == other.left_; }

   private:
    friend class TStringList;
    TIterator(const TStringList& list, std::size_t left) : list_(&list), left_(left) {
      if (left_ > 0) {
        Read();
      }
    }
    // Reads the line at place_ and moves place_ past it.
    void Read() {
      const TBlock* block = &list_->blocks_[place_.block];
      while (place_.length == block->lengths) {
        place_ = TPlace{place_.block + 1, 0, 0};  // a line never spans two blocks
        block = &list_->blocks_[place_.block];
      }
      const auto length = static_cast<unsigned char>(*block->LengthAt(place_.length));
      if (length < 0x80) {  // the length in one byte
        line_ = std::string_view(block->bytes.get() + place_.offset, length);
        place_.offset += length + list_->lineEndSize_;
        ++place_.length;
        return;
      }
      line_ = list_->ReadAt(place_);
    }

    const TStringList* list_;
    std::size_t left_;  // the lines not yet passed, the current one among them
    TPlace place_;
    std::string_view line_;
  };
  TIterator begin() const { return TIterator(*this, count_); }
  TIterator end() const { return TIterator(*this, 0); }

  // Hands every line, in order, to `take` and empties the list. Each block goes back to the
  // pool as soon as its lines have been handed on, so that lines added meanwhile to another
  // list of the thread fill memory already in use instead of fresh memory. The view a call
  // receives is valid during that call only; `take` must not add to this list.
  // Should `take` throw, the list is emptied all the same.
  template <class F>
  void Drain(F&& take) {
    try {
      std::size_t block = 0;
      for (TIterator line = begin(); line != end(); ++line) {
        while (block < line.place_.block) {
          GiveBack(block++);
        }
        take(*line);
      }
    } catch (...) {
      ReleaseToPool();
      throw;
    }
    ReleaseToPool();
  }

  // Appends the lines of `other` and empties it. Into an empty list with the same line end the
  // lines move without being copied.
  void Take(TStringList& other);

  // Empties the list and keeps its storage for the next lines.
  void Clear();

  // Empties the list and hands its full-size blocks to the process's pool of spare blocks,
  // from which the next lists take their storage before asking for fresh memory.
  void ReleaseToPool();

 private:
  static constexpr std::size_t kBlockSize = kLargePage;
  static constexpr std::size_t kMarkEvery = 32;

  // Hands block `index`, whose lines have all been read, to the pool.
  void GiveBack(std::size_t index);
  // Add for a line of `length` bytes that may need a new block or a mark.
  void AddSlowly(std::initializer_list<std::string_view> pieces, std::size_t length);
  // Makes the current block one with room for `bytes` bytes of a line and its end and
  // `lengthBytes` of its length, moving on to a fresh or reused block when it has not.
  void Reserve(std::size_t bytes, std::size_t lengthBytes);
  // Reads the line at `place` and moves `place` to the line after it.
  std::string_view ReadAt(TPlace& place) const;

  std::vector<TBlock> blocks_;
  std::size_t current_ = 0;    // the block being filled
  std::vector<TPlace> marks_;  // the place of every 32nd line: lines 0, 32, 64, ...
  std::size_t count_ = 0;
  char lineEnd_[2] = {};
  std::size_t lineEndSize_ = 0;
  // Sequential reads pick up where the last read ended.
  mutable std::size_t nextIndex_ = 0;
  mutable TPlace nextPlace_;
};

}  // namespace tamrisk
