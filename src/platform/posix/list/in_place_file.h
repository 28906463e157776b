#pragma once

// POSIX (Linux): a list written in place, into the file at its name: a file of several names, a
// pipe, a device, and the other files the way decided (list_way.h). The whole list is handed
// to the commit, which empties the file only once nothing but the writes themselves can fail.

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/fd.h"
#include "platform/posix/list/list_target.h"

namespace tamrisk::platform::posix {

class TPosixInPlaceFile final : public TListOutput {
 public:
  // Takes over `fd`, the file at the name that `plan` judged, open for writing; `sync` for a
  // file (a pipe or a device is neither emptied nor synced).
  TPosixInPlaceFile(TListPlan plan, TFd fd, bool sync);

  // Not to be called: a file written in place takes the whole list at its commit.
  TIoCode Write(std::string_view bytes) override;

  // Locks the file against another run's writing (the other waits), checks that its name still
  // leads to it and that it has room for the list, and only then empties it and writes `rest`,
  // with the signals that end the process held back (but for a pipe or a device, whose reader
  // may keep it waiting without end); syncs it, and checks its name again.
  TResult<TCommitted> Commit(std::span<const std::string_view> rest) override;

  bool InPlace() const override { return true; }

 private:
  // Whether the file has room for `rest` once emptied: the file-size limit, and the disk's free
  // blocks with the file's own. Returns 0, or EFBIG or ENOSPC.
  int RoomFor(std::span<const std::string_view> rest) const;

  TFd folder_;
  std::string name_;
  bool throughSystem_;  // its name is a link of /proc's, which leads to it
  dev_t device_;
  ino_t inode_;
  TFd fd_;
  bool sync_;
};

}  // namespace tamrisk::platform::posix
