#include "platform/list_way.h"

namespace tamrisk::platform {

namespace {

TListWay Refused(std::string_view why) {
  return TListWay{TWay::kRefused, true, kAccessDenied, why};
}

TListWay InPlace(std::string_view why, bool sync = true) {
  return TListWay{TWay::kInPlace, sync, kOk, why};
}

// A new file takes the name: unnamed where the file system allows.
TListWay Replaced(const TListFacts& facts, std::string_view why) {
  return TListWay{facts.unnamedFiles ? TWay::kReplaceUnnamed : TWay::kReplaceNamed, true, kOk, why};
}

}  // namespace

TListWay DecideListWay(const TListFacts& facts) {
  switch (facts.kind) {
    case TEntryKind::kFolder:
    case TEntryKind::kSocket:
    case TEntryKind::kBlockDevice:
    case TEntryKind::kLink:
      // A socket cannot be written; a device's node must not be replaced nor its disk
      // overwritten.
      return Refused("a folder, a socket, a block device or a link");
    case TEntryKind::kNothing:
      if (!facts.folderWritable) {
        return Refused("nothing, in a folder the user may not write");
      }
      if (facts.folderKeepsEntries && !facts.unnamedFiles) {
        return Refused("nothing, in an append-only folder where files cannot be unnamed");
      }
      return Replaced(facts, "nothing");
    case TEntryKind::kFile:
    case TEntryKind::kPipe:
    case TEntryKind::kCharDevice:
      break;
  }
  // In a shared folder, another user's file or pipe may be a trap: written, it would feed them
  // the list; replaced, the list would become theirs. So may a file of several names there,
  // where the system lets anyone link any file.
  if (facts.planted) {
    return Refused("what may have been planted in a shared folder");
  }
  if (facts.exposed && facts.kind == TEntryKind::kFile && facts.links != 1) {
    return Refused("a file of several names in a shared folder");
  }
  if (facts.kind != TEntryKind::kFile) {
    return InPlace("a pipe or a character device", false);  // a reader waits at it
  }
  // A file is overwritten only where Windows would let it be.
  if (!facts.writeBits || !facts.writable) {
    return Refused("a file without a write permission bit, or that the user may not write");
  }
  // A new file would leave the other names with the earlier list, could not be made, or would
  // end up more open than the earlier list or lose what it had.
  if (facts.links != 1 || facts.throughSystem || !facts.folderWritable ||
      facts.folderKeepsEntries || !facts.readable || !facts.carriable) {
    return InPlace("a file that no new file can take the place of");
  }
  return Replaced(facts, "a file of one name");
}

}  // namespace tamrisk::platform
