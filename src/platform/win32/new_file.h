#pragma once

// Win32: a list file being written, in one of two ways, and its commit.
//
// Replacing: a new file under a temporary name in the folder the list goes to, marked to be
// removed when its handle closes (its delete disposition), so that however the process ends,
// even killed, the system removes it. At the commit it is flushed, the mark comes off, and it
// is renamed through its own handle over the list's name in that folder, the folder given by
// its handle. Where the file system refuses the mark, Ctrl-C, Ctrl-Break and closing the
// console remove the file instead (InstallCleanupHandler, win32.h).
// In place: the list's own file, which the commit empties, writes the whole list to and
// flushes.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32/handle.h"

namespace tamrisk::platform::win32 {

class TWin32NewFile final : public TListOutput {
 public:
  // Takes over the list's own file, `file`, open for writing: written in place, by the commit,
  // so that a run that fails before the whole list is known leaves it as it was.
  explicit TWin32NewFile(THandle file);

  // Takes over a new file, `file` (open for writing, with DELETE access), made as `tempName` in
  // the folder open as `folder`, to take the name `name` there at the commit. Marks it to be
  // removed when its handle closes; where the file system refuses the mark, registers it for
  // the console control handler instead.
  TWin32NewFile(THandle file, THandle folder, std::wstring tempName, std::wstring name);

  // Closes the file: a new file that was not committed goes with it.
  ~TWin32NewFile() override;

  TWin32NewFile(const TWin32NewFile&) = delete;
  TWin32NewFile& operator=(const TWin32NewFile&) = delete;

  TIoCode Write(std::string_view bytes) override;

  // Once FlushFileBuffers has succeeded the list is whole on disk. Every failure is found
  // before a new file takes its name; after that, nothing fails the commit. Fails with
  // ERROR_OPERATION_ABORTED's code where the console control handler has removed the file.
  TResult<TCommitted> Commit(std::span<const std::string_view> rest) override;

  bool InPlace() const override { return !replacing_; }

  // The temporary name is made of ASCII letters and digits alone.
  std::string TemporaryName() const override {
    return std::string(tempName_.begin(), tempName_.end());
  }

 private:
  // Takes a new file's mark off and renames it over its name. Returns 0 or the code of the
  // failure, the file then marked again where it can be.
  DWORD Rename();
  // Closes the file; a new file goes, by its mark or else by its name in its folder.
  void Discard();

  THandle file_;
  THandle folder_;              // a new file's folder
  std::wstring tempName_;       // a new file's name in `folder_` while it is written
  std::wstring name_;           // the list's name in `folder_`
  bool replacing_ = false;      // whether the file is a new one, to be renamed
  bool removeOnClose_ = false;  // whether the file is marked to be removed when it closes
  bool registered_ = false;     // whether the console control handler may remove the file
};

}  // namespace tamrisk::platform::win32
