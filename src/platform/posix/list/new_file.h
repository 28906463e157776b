#pragma once

// POSIX (Linux): a new list file being written, in one of two ways, and its commit. Each works
// on the descriptor of the list's folder and the entry's plain name there, never on a path. (A
// list written in place is in in_place_file.h.)
//
// Unnamed: made with O_TMPFILE, so that the system removes it however the process ends, and
// linked to its name at the commit: straight to it when nothing stands there, else under a
// temporary name that is at once renamed over what stands there.
// Named: made under a temporary name beside its final one, which the cleanup signals remove,
// and renamed over the final name at the commit.
// Once the file has its name, the folder is synced, so that the name too is on disk.
//
// Past its first MiB a file is written by a second thread, but for pieces of 256 KiB or more,
// which the program's thread writes itself once that one is done (see background_writer.h).

#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "platform/list_way.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/list/background_writer.h"
#include "platform/posix/list/file_output.h"
#include "platform/posix/list/list_target.h"

namespace tamrisk::platform::posix {

// The name through which the system reaches the open file `fd`.
std::string ProcName(int fd);

// A name for a temporary file that no file is likely to have.
std::string RandomTemporaryName();

// Takes a fresh temporary name with claim(name), which makes a file of that name exclusively
// in the list's folder and returns 0, or the errno of its failure; a name already taken
// (EEXIST) is given up for another. Returns the name taken, or the errno of the failure.
template <typename Claim>
TSysResult<std::string> ClaimTemporaryName(Claim&& claim) {
  for (int attempt = 0;; ++attempt) {
    std::string name = RandomTemporaryName();
    if (const int err = claim(name); err != EEXIST || attempt == 16) {
      return {std::move(name), err};
    }
  }
}

// A new file made for a list: open for writing, unnamed or under a temporary name (registered
// for the cleanup signals), and what it is, to tell it at a name.
struct TMadeFile {
  TFd fd;
  std::string tempName;  // empty for an unnamed file
  dev_t device = 0;
  ino_t inode = 0;
};

class TPosixNewFile final : public TListOutput {
 public:
  // Takes over `file`, a new file of the way `way` in the folder that `plan` holds, made for its
  // owner alone when `madePrivate` (something stood at the name, whose mode it is to take).
  TPosixNewFile(TListWay way, TListPlan plan, TMadeFile file, bool madePrivate);

  // Removes a temporary name left, and with an unnamed file its whole content.
  ~TPosixNewFile() override;

  TPosixNewFile(const TPosixNewFile&) = delete;
  TPosixNewFile& operator=(const TPosixNewFile&) = delete;

  TIoCode Write(std::string_view bytes) override;

  // Once fsync has succeeded the list is whole on disk. Every failure that the way allows is
  // found before the list takes its name, a failing close among them (network file systems
  // report late write errors there), and so is a temporary name that is not this file any more;
  // after that only a name that no longer leads to this file, where others may move entries,
  // and the folder's sync can fail the commit.
  TResult<TCommitted> Commit(std::span<const std::string_view> rest) override;

  std::string TemporaryName() const override { return tempName_; }

  // The descriptor of the file.
  int Descriptor() const { return fd_.Get(); }

 private:
  // The commit, once `rest` is written.
  TResult<TCommitted> CommitNew();
  // Gives the unnamed file its final name. Returns 0 or the errno of the failure.
  int LinkUnnamed();
  // Moves the file from `from`, checked to be this file, over its final name. Returns 0 or the
  // errno of the failure.
  int Rename(const std::string& from);
  // Makes the name given on disk: syncs the folder. Returns 0 or the errno of the failure.
  int SyncFolder();
  // Removes the file's temporary name, if it still has one, and lets go of its registration.
  void Unname();

  // A file's first MiB is written directly: a small file is not worth a thread.
  static constexpr off_t kDirectMax = off_t{1} << 20;
  // Past it, the second thread writes from this many buffers of this size.
  static constexpr std::size_t kWriterBuffers = 8;
  static constexpr std::size_t kWriterBufferSize = std::size_t{256} << 10;

  TListWay way_;
  TFd folder_;
  bool folderSynced_;
  std::string name_;
  bool exposed_;
  std::string tempName_;
  TFd fd_;
  bool private_;  // made for its owner alone
  TFileOutput output_;
  std::unique_ptr<TBackgroundWriter> writer_;
  bool replacing_ = false;  // something stands at the name, found at the commit
  dev_t device_;            // the file's own, to tell it at its name
  ino_t inode_;
};

}  // namespace tamrisk::platform::posix
