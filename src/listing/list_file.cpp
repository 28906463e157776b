#include "listing/list_file.h"

#include <cstring>
#include <new>
#include <utility>

#include "common/bytes.h"
#include "common/errors.h"

namespace tamrisk {

namespace {

// What the report of a failed commit adds to the list's name, by what it left at the name.
std::string_view LeftAtTheName(platform::TCommitted::TLeft left) {
  using TLeft = platform::TCommitted::TLeft;
  switch (left) {
    case TLeft::kNamed:
      return " (the new list is in place, but its folder could not be synced)";
    case TLeft::kTaken:
      return " (the new list took the name, but the name could not be found to hold it since; "
             "the earlier list is gone)";
    case TLeft::kLost:
      return " (written in place: the earlier list is lost)";
    case TLeft::kPart:
      return " (written where it stands: a part of the list may have reached it)";
    case TLeft::kEarlier:
      break;
  }
  return {};
}

}  // namespace

TIoCode TListFile::Create(std::string name) {
  name_ = std::move(name);
  TResult<std::unique_ptr<platform::TListOutput>> created = files_.Create(name_);
  file_ = std::move(created.value);
  if (Failed(created.code)) {
    return created.code;
  }
  buffer_ = std::make_unique_for_overwrite<TBuffer>();
  ready_ = 0;
  buffered_ = 0;
  holding_ = file_->InPlace();
  held_.Clear();
  return kOk;
}

TIoCode TListFile::WriteLine(std::initializer_list<std::string_view> pieces) {
  std::size_t size = kLineEnd.size();
  for (const std::string_view piece : pieces) {
    size += piece.size();
  }
  if (buffered_ + size > ready_) {
    if (size > kBufferSize) {
      for (const std::string_view piece : pieces) {
        if (const TIoCode code = Write(piece); Failed(code)) {
          return code;
        }
      }
      return Write(kLineEnd);
    }
    if (const TIoCode code = MakeRoom(size); Failed(code)) {
      return code;
    }
  }
  // The line and its end fit the buffer, as nearly every line does.
  char* out = buffer_->bytes + buffered_;
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) {
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
  }
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  buffered_ += size;
  return kOk;
}

TIoCode TListFile::Write(std::string_view bytes) {
  if (bytes.empty()) {
    return kOk;
  }
  if (buffered_ + bytes.size() > ready_) {
    if (bytes.size() >= kBufferSize) {
      const TIoCode code = Flush();
      return Failed(code) ? code : Emit(bytes);
    }
    if (const TIoCode code = MakeRoom(bytes.size()); Failed(code)) {
      return code;
    }
  }
  std::memcpy(buffer_->bytes + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  return kOk;
}

TIoCode TListFile::MakeRoom(std::size_t size) {
  if (buffered_ + size > kBufferSize) {
    if (const TIoCode code = Flush(); Failed(code)) {
      return code;
    }
  }
  if (buffered_ + size > ready_) {
    ready_ = PrepareUpTo(buffer_->bytes, kBufferSize, ready_, buffered_ + size);
  }
  return kOk;
}

TIoCode TListFile::Flush() {
  const std::size_t size = std::exchange(buffered_, 0);
  return size > 0 ? Emit(std::string_view(buffer_->bytes, size)) : kOk;
}

TIoCode TListFile::Emit(std::string_view bytes) {
  if (holding_) {
    held_.Add(bytes);
    return kOk;
  }
  return file_->Write(bytes);
}

TResult<platform::TCommitted> TListFile::Commit() {
  TResult<platform::TCommitted> end{.code = Flush()};
  if (!Failed(end.code)) {
    // Held, the whole list is known: now it may reach the file, all of it at once.
    const std::vector<std::string_view> pieces =
        holding_ ? held_.Pieces() : std::vector<std::string_view>();
    end = file_->Commit(pieces);
  }
  file_.reset();
  buffer_.reset();
  held_.Clear();
  return end;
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
  const TIoCode code = file.Create(std::move(name));
  IoCheck(code, file.Name());
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

void WriteListLines(TListFile& file, const TStringList& lines) {
  if (lines.LineEnd() == kLineEnd) {
    // The blocks hold the lines with their line ends, as the file is to hold them.
    for (const std::string_view piece : lines.Pieces()) {
      IoCheck(file.Write(piece), file.Name());
    }
    return;
  }
  for (const std::string_view line : lines) {
    IoCheck(file.WriteLine(line), file.Name());
  }
}

std::string FinishListFile(TListFile& file) try {
  IoCheck(file.WriteLine({}), file.Name());
  // What a failure's report says is made before the commit, which may leave the earlier list
  // lost or the new one named: no memory is wanted once it has.
  using TLeft = platform::TCommitted::TLeft;
  std::string subjects[] = {file.Name(), file.Name(), file.Name(), file.Name(), file.Name()};
  for (const TLeft left :
       {TLeft::kEarlier, TLeft::kNamed, TLeft::kTaken, TLeft::kLost, TLeft::kPart}) {
    subjects[static_cast<int>(left)].append(LeftAtTheName(left));
  }
  const TResult<platform::TCommitted> end = file.Commit();
  IoCheck(end.code, subjects[static_cast<int>(end.value.left)]);
  // The list is in place: the warnings about it are said where memory allows.
  std::string warnings;
  try {
    for (const platform::TDropped& dropped : end.value.dropped) {
      warnings.append("tamrisk: the new list \"").append(EscapeForDisplay(file.Name()));
      warnings.append("\" goes without the attribute \"")
          .append(EscapeForDisplay(dropped.attribute));
      warnings.append("\" of the earlier one: ").append(dropped.why).append(kLineEnd);
    }
  } catch (const std::bad_alloc&) {
    warnings.clear();
  }
  return warnings;
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

void CloseListFile(TListFile& file) {
  file.Discard();
}

}  // namespace tamrisk
