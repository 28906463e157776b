#include "listing/list_file.h"

#include <cstring>
#include <new>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"

namespace tamrisk {

void TListFile::Rewrite(std::string name) {
  name_ = std::move(name);
  TIoCode code = kOk;
  file_ = files_.Create(name_, code);
  if (!file_) {
    SetInOutRes(code);
    return;
  }
  buffer_ = std::make_unique<char[]>(kBufferSize);
  buffered_ = 0;
  failed_ = kOk;
  named_ = false;
}

std::string TListFile::Subject() const {
  return named_ ? name_ + " (the new list is in place, but its folder could not be synced)" : name_;
}

void TListFile::WriteLine(std::string_view bytes) {
  if (!file_) {
    SetInOutRes(kFileNotOpen);
    return;
  }
  if (buffered_ + bytes.size() + kLineEnd.size() <= kBufferSize) {
    // The line and its end fit what is left of the buffer, as nearly every line does.
    char* out = buffer_.get() + buffered_;
    if (!bytes.empty()) {
      std::memcpy(out, bytes.data(), bytes.size());
    }
    std::memcpy(out + bytes.size(), kLineEnd.data(), kLineEnd.size());
    buffered_ += bytes.size() + kLineEnd.size();
  } else {
    Put(bytes);
    Put(kLineEnd);
  }
  if (Failed(failed_)) {
    SetInOutRes(failed_);
  }
}

void TListFile::Write(std::string_view bytes) {
  if (!file_) {
    SetInOutRes(kFileNotOpen);
    return;
  }
  Put(bytes);
  if (Failed(failed_)) {
    SetInOutRes(failed_);
  }
}

void TListFile::Put(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  if (buffered_ + bytes.size() > kBufferSize) {
    Flush();
    if (bytes.size() >= kBufferSize) {
      if (!Failed(failed_)) {
        failed_ = file_->Write(bytes);
      }
      return;
    }
  }
  std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
}

void TListFile::Flush() {
  // Once a write has failed the file is bound to be discarded: nothing more is written.
  if (!Failed(failed_) && buffered_ > 0) {
    failed_ = file_->Write(std::string_view(buffer_.get(), buffered_));
  }
  buffered_ = 0;
}

void TListFile::Commit() {
  if (!file_) {
    SetInOutRes(kFileNotOpen);
    return;
  }
  Flush();
  const TIoCode code = Failed(failed_) ? failed_ : file_->Commit();
  named_ = Failed(code) && file_->Named();
  file_.reset();
  buffer_.reset();
  SetInOutRes(code);
}

void TListFile::Discard() {
  file_.reset();
  buffer_.reset();
  buffered_ = 0;
}

void OpenListFile(TListFile& file, std::string_view output) try {
  std::string name(output);
  name += ".lst";
  if (name.size() > kListFileNameMax) {
    throw EInOutError(kNameTooLong,
                      "List file name is " + std::to_string(name.size()) + " bytes long; at most " +
                          std::to_string(kListFileNameMax) + " are allowed",
                      CallSite());
  }
  file.Rewrite(std::move(name));
  IoCheck(file.Name());
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

void WriteListLines(TListFile& file, const TStringList& lines) try {
  if (lines.LineEnd() == kLineEnd) {
    // The blocks hold the lines with their line ends, as the file is to hold them.
    for (const std::string_view piece : lines.Pieces()) {
      file.Write(piece);
      IoCheck(file.Name());
    }
    return;
  }
  for (const std::string_view line : lines) {
    file.WriteLine(line);
    IoCheck(file.Name());
  }
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

void FinishListFile(TListFile& file) try {
  file.WriteLine({});
  IoCheck(file.Name());
  file.Commit();
  IoCheck(file.Subject());
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

void CloseListFile(TListFile& file) {
  file.Discard();
}

}  // namespace tamrisk
