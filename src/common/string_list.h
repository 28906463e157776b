#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tamrisk {

// An ordered list of byte strings that holds its own copy of each. Lines stay in the order in
// which they were added; nothing is sorted and duplicates are kept.
//
// The lines are packed one after another, each behind its length, into blocks of 2 MiB that
// never move: adding a line allocates nothing of its own, growth copies nothing, and a list of
// a million lines costs little more than its bytes. The blocks are aligned so that the system
// can back each with one large page, where it offers them: filling fresh memory then costs a
// fault per 2 MiB rather than per 4 KiB. Reading the lines in order costs O(1) per
// line; reading at random walks at most 31 lines from the nearest mark. The blocks of a list
// that is freed go to the next lists its thread fills: memory touched once is used again
// rather than fresh memory, whose every page costs a fault.
class TStringList {
  struct TBlock {
    platform::TLargeBlock bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  // Where a line's record (its length, then its bytes) starts.
  struct TPlace {
    std::size_t block = 0;
    std::size_t offset = 0;
  };

 public:
  TStringList() = default;
  ~TStringList() { ReleaseToPool(); }
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  TStringList(TStringList&&) = default;
  TStringList& operator=(TStringList&&) = delete;

  // Appends the concatenation of `pieces` as one line.
  void Add(std::initializer_list<std::string_view> pieces) {
    std::size_t length = 0;
    for (std::string_view piece : pieces) {
      length += piece.size();
    }
    // Most lines are short and fit the current block: their length takes one byte.
    if (length < 0x80 && count_ % kMarkEvery != 0 && !blocks_.empty() &&
        blocks_[current_].size - blocks_[current_].used > length) {
      TBlock& block = blocks_[current_];
      char* out = block.bytes.get() + block.used;
      *out++ = static_cast<char>(length);
      for (std::string_view piece : pieces) {
        if (piece.size() == 1) {
          *out = piece[0];  // a separator: no call for one byte
        } else {
          std::copy(piece.begin(), piece.end(), out);
        }
        out += piece.size();
      }
      block.used += 1 + length;
      ++count_;
      return;
    }
    AddSlowly(pieces, length);
  }
  void Add(std::string_view line) { Add({line}); }

  // The number of lines held.
  std::size_t Count() const { return count_; }

  // The line at `index`, 0 to Count() - 1. The view stays valid until the next Clear or
  // ReleaseToPool.
  std::string_view operator[](std::size_t index) const;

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
      while (place_.offset == block->used) {
        place_ = TPlace{place_.block + 1, 0};  // a line never spans two blocks
        block = &list_->blocks_[place_.block];
      }
      const char* bytes = block->bytes.get() + place_.offset;
      if (static_cast<unsigned char>(*bytes) < 0x80) {  // the length in one byte
        line_ = std::string_view(bytes + 1, static_cast<unsigned char>(*bytes));
        place_.offset += 1 + line_.size();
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
  template <class F>
  void Drain(F&& take) {
    std::size_t block = 0;
    for (TIterator line = begin(); line != end(); ++line) {
      while (block < line.place_.block) {
        GiveBack(block++);
      }
      take(*line);
    }
    ReleaseToPool();
  }

  // Appends the lines of `other` and empties it. Into an empty list the lines move without
  // being copied.
  void Take(TStringList& other);

  // Empties the list and keeps its storage for the next lines.
  void Clear();

  // Empties the list and hands its full-size blocks to the process's pool of spare blocks,
  // from which the next lists take their storage before asking for fresh memory.
  void ReleaseToPool();

 private:
  static constexpr std::size_t kBlockSize = platform::kLargePage;
  static constexpr std::size_t kMarkEvery = 32;

  // Hands block `index`, whose lines have all been read, to the pool.
  void GiveBack(std::size_t index);
  // Add for a line of `length` bytes that may need a new block or a mark.
  void AddSlowly(std::initializer_list<std::string_view> pieces, std::size_t length);
  // Room for `need` bytes at the end of the list; moves on to a fresh or reused block when the
  // current one is full.
  char* Reserve(std::size_t need);
  // Reads the line at `place` and moves `place` to the line after it.
  std::string_view ReadAt(TPlace& place) const;

  std::vector<TBlock> blocks_;
  std::size_t current_ = 0;    // the block being filled
  std::vector<TPlace> marks_;  // the place of every 32nd line: lines 0, 32, 64, ...
  std::size_t count_ = 0;
  // Sequential reads pick up where the last read ended.
  mutable std::size_t nextIndex_ = 0;
  mutable TPlace nextPlace_;
};

}  // namespace tamrisk
