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
  holding_ = file_->InPlace();
  held_.Clear();
}

std::string TListFile::Subject() const {
  return named_ ? name_ + " (the new list is in place, but its folder could not be synced)" : name_;
}

void TListFile::WriteLine(std::initializer_list<std::string_view> pieces) {
  if (!file_) {
    SetInOutRes(kFileNotOpen);
    return;
  }
  std::size_t size = kLineEnd.size();
  for (const std::string_view piece : pieces) {
    size += piece.size();
  }
  if (buffered_ + size > kBufferSize) {
    Flush();
  }
  if (size <= kBufferSize) {
    // The line and its end fit the buffer, as nearly every line does.
    char* out = buffer_.get() + buffered_;
    for (const std::string_view piece : pieces) {
      if (!piece.empty()) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
      }
    }
    std::memcpy(out, kLineEnd.data(), kLineEnd.size());
    buffered_ += size;
  } else {
    for (const std::string_view piece : pieces) {
      Put(piece);
    }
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
      Emit(bytes);
      return;
    }
  }
  std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
}

void TListFile::Flush() {
  if (buffered_ > 0) {
    Emit(std::string_view(buffer_.get(), buffered_));
  }
  buffered_ = 0;
}

void TListFile::Emit(std::string_view bytes) {
  // Once a write has failed the file is bound to be discarded: nothing more is written.
  if (holding_) {
    held_.Add(bytes);
  } else if (!Failed(failed_)) {
    failed_ = file_->Write(bytes);
  }
}

void TListFile::Commit() {
  if (!file_) {
    SetInOutRes(kFileNotOpen);
    return;
  }
  Flush();
  if (holding_) {
    // The whole list is known: now it may reach the file.
    for (const std::string_view piece : held_.Pieces()) {
      if (!Failed(failed_)) {
        failed_ = file_->Write(piece);
      }
    }
    held_.Clear();
  }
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
  held_.Clear();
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
