#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/large_block.h"
#include "common/string_list.h"
#include "platform/platform.h"

namespace tamrisk {

// The list file: every line of the list followed by CR LF, then one closing empty line.
//
// It is written through a buffer, in blocks, to a new file that takes the list file's name
// only once it is complete: a run that fails part way leaves an earlier list file as it was.
// So the lines may reach the file while the list is still being made. Where the file at the
// name is written in place instead, they are held in memory until the commit, so that a run
// that fails before leaves that file as it was too.
// Each step of the file returns its I/O code, and its caller raises a failure at once
// (IoCheck) naming the list file: a file whose step failed is only to be discarded. Memory that
// runs out in OpenListFile or FinishListFile raises EOutOfMemory naming that step; in
// WriteListLines, whose only memory is that of a held list or of the file's output, it raises
// EOutOfMemory naming where it ran out, or the report names the run.
class TListFile {
 public:
  explicit TListFile(platform::TFileSystem& files) : files_(files) {}

  // Whether the file is open for writing.
  bool IsOpen() const { return file_ != nullptr; }
  // The list file's name, empty until it is opened.
  const std::string& Name() const { return name_; }
  // The name the unfinished file has beside the list until the commit, empty for none.
  std::string TemporaryName() const { return file_ ? file_->TemporaryName() : std::string(); }

  // Names the file and creates it. Returns kOk or the code of the failure.
  TIoCode Create(std::string name);
  // Writes the concatenation of `pieces` and a line end to the open file. Returns kOk or the
  // code of a failed write.
  TIoCode WriteLine(std::initializer_list<std::string_view> pieces);
  TIoCode WriteLine(std::string_view bytes) { return WriteLine({bytes}); }
  // Writes `bytes` as they are to the open file. Returns kOk or the code of a failed write.
  TIoCode Write(std::string_view bytes);
  // Writes out the buffer (or, held, the whole list) and moves the finished file over its name;
  // the file is closed afterwards, and after a failure what it left says what stands at the name.
  TResult<platform::TCommitted> Commit();
  // Removes the unfinished file, if one is open.
  void Discard();

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // The buffer's bytes, on whole pages, so that they can be prepared a few pages at a time.
  struct alignas(4096) TBuffer {
    char bytes[kBufferSize];
  };

  // Makes room in the buffer for `size` more bytes, at most kBufferSize: writes it out when
  // they would not fit, and prepares as much of it as they need. Returns kOk or the code of a
  // failed write.
  TIoCode MakeRoom(std::size_t size);
  // Returns kOk or the code of a failed write.
  TIoCode Flush();
  // Hands `bytes` on from the buffer: to the file, or to the lines held.
  TIoCode Emit(std::string_view bytes);

  platform::TFileSystem& files_;
  std::string name_;
  std::unique_ptr<platform::TListOutput> file_;
  std::unique_ptr<TBuffer> buffer_;
  std::size_t ready_ = 0;  // the bytes of the buffer prepared for writing (PrepareUpTo)
  std::size_t buffered_ = 0;
  bool holding_ = false;  // the file is written in place: the bytes wait in `held_`
  TStringList held_;
};

// The longest list-file name, in bytes.
inline constexpr std::size_t kListFileNameMax = 259;

// Creates the list file `output` + ".lst" (relative names against the current folder; no
// folder is created). Raises EInOutError with the system's reason when it cannot be created,
// and before creating anything when the name is longer than 259 bytes.
void OpenListFile(TListFile& file, std::string_view output);

// Writes every line of `lines`, in order, each followed by CR LF. Raises EInOutError when a
// write fails. A list that holds CR LF after every line already is written a block at a time.
void WriteListLines(TListFile& file, const TStringList& lines);

// Writes the closing empty line and puts the finished list file in place. Raises EInOutError
// when that fails; an earlier list file of the name then stays as it was, unless the failure
// says otherwise: the new list is in place (its folder could not be synced after it took the
// name), or, written in place, the earlier list is lost. Returns the warnings of a list put in
// place, each a line ending with CR LF: the earlier list's attributes it goes without.
std::string FinishListFile(TListFile& file);

// Drops an unfinished list file, if one is open. Never fails.
void CloseListFile(TListFile& file);

}  // namespace tamrisk
