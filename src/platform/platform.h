#pragma once

// The program's only view of the operating system. The POSIX side lives in posix/, the Win32
// side in win32/; the build picks one. Nothing declared here exposes a system type. Every
// operation that can fail returns its I/O code of the program (TIoCode), never a raw system
// number, as a value: alone, or in a TResult beside what the operation gives (the file made,
// the bytes read, where a scan ended), kOk when it succeeded.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_code.h"
#include "common/result.h"

namespace tamrisk::platform {

// ---- Process ----------------------------------------------------------------------------

// Prepares the process for a run: a write to a closed pipe fails instead of killing the
// process, failures speak the system's words, and large blocks of memory come from the system
// (UseLargeBlockSource). An interrupt removes an unfinished list file before the process ends:
// on Windows the handler that does it is set here; on POSIX it is set when a named unfinished
// file is made (an unnamed one the system removes by itself).
void StartProcess();

// Ends the process with the exit status `status`, once the run is over and its output
// written. On POSIX the system takes the process's memory back in one piece: the program does
// not hand back its blocks one by one on the way out, which costs a small run more than
// anything it does after its list is named.
[[noreturn]] void EndProcess(int status);

// The arguments proper of the run (the program's own name left out), as byte strings. An
// empty argument is no argument: it is skipped.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Lower-cases `text` in place as the system lower-cases text of its ANSI code page.
void LowerCase(std::string& text);

// The program file's name without its folder.
std::string ModuleName();

// The offset of a code address from the start of the program's image, 0 when the address
// lies outside it.
std::uintptr_t CodeOffset(const void* address);

// ---- Console ----------------------------------------------------------------------------

// The standard streams, raw: bytes pass unchanged, with no buffering and no code-page or
// line-end conversion. What the program makes of them (a buffered output, the line read, what
// ends it) is the program's console, above this layer (console.h).
class TConsole {
 public:
  virtual ~TConsole() = default;
  // Reads at most `into.size()` bytes of the standard input into `into`, with one read of the
  // system: fewer when fewer are there. Returns the number of bytes read: 0 is the end of the
  // input, and so is an input with no other end (a broken pipe, a standard input that is closed
  // or was never opened). Or the code of the failure.
  virtual TResult<std::size_t> ReadIn(std::span<char> into) = 0;
  // Writes all of `bytes` to the standard output. Returns kOk or the code of the failure.
  virtual TIoCode WriteOut(std::string_view bytes) = 0;
  // Writes `bytes` to the standard error at once (on Windows, in the console's OEM code page:
  // it carries the failure reports the user reads); failures are ignored, as there is nowhere
  // left to report them.
  virtual void WriteErr(std::string_view bytes) = 0;
};

// The console of the process.
TConsole& ProcessConsole();

// ---- Directory search -------------------------------------------------------------------

// Receives what a scan delivers, folder by folder in the order of the plan: every entry of
// one folder, or its Unlisted, comes before anything of the next. `folder` is the folder's
// index in the plan.
class TEntrySink {
 public:
  virtual ~TEntrySink() = default;
  // One entry that matches the mask with index `mask`: its name as the system stores it, and
  // whether it is a directory (or a link to one).
  virtual void Entry(std::size_t folder, std::string_view name, bool directory,
                     std::size_t mask) = 0;
  // The entry `name`, which matches a mask, is a link (or an entry of unknown type) whose target
  // cannot be looked at: refused, a loop of links, a path too long, but not a dangling link. It
  // may lead to a folder, but comes as a file. `why` says why in the system's words. Comes once
  // for the entry, just before its first Entry; never on Windows, where an entry's kind comes
  // with its name.
  virtual void Unseen(std::size_t folder, std::string_view name, std::string_view why) = 0;
  // The folder cannot be listed because of what it is (missing, not a folder, refused, ...):
  // `why` says so in the system's words. Comes at most once for a folder, and then no entry of
  // it comes.
  virtual void Unlisted(std::size_t folder, std::string_view why) = 0;
  // Everything of the folder has come: its entries, or its Unlisted. Comes for every folder of
  // the plan in turn, but for one whose listing failed (the scan ends there).
  virtual void FolderDone(std::size_t folder) = 0;
};

// Lists one level of folders.
class TDirSearch {
 public:
  virtual ~TDirSearch() = default;

  // Scans the plan: every folder of `folders`, in order, each for every mask of `masks`. Hands
  // `sink` every entry of each folder whose name matches one of `masks` (see MaskMatches),
  // once for each mask it matches, with that mask's index. A folder is in the program's own
  // form: "\" separates its components and it ends with "\". The entries of one mask come in
  // the order in which the system delivers them; those of different masks may come
  // interleaved. The entries "." and ".." may come too. A link whose target cannot be looked at
  // comes as a file, after the sink's Unseen. Knowing the whole plan, the search
  // chooses how to read it (on POSIX, whether a second thread reads folders ahead); whatever it
  // chooses, it delivers the same.
  //
  // A folder that cannot be listed because of what it is (missing, not a folder, refused, a
  // loop of links, a path too long) delivers nothing but the sink's Unlisted, and the scan goes
  // on. A failure of the system (a read of a folder that failed, an open that failed for want
  // of descriptors or memory, or for an I/O error) ends the scan: its code comes back, beside the
  // index of the folder, whose entries delivered are then not the whole folder, and nothing of
  // the folders after it comes. Otherwise the code is kOk beside the number of folders. A scan
  // that cannot have the memory it reads into raises EOutOfMemory; whatever the sink throws
  // passes through.
  virtual TResult<std::size_t> Scan(std::span<const std::string_view> folders,
                                    std::span<const std::string_view> masks, TEntrySink& sink) = 0;
};

// The directory search of the file system.
TDirSearch& DiskSearch();

// ---- Files ------------------------------------------------------------------------------

// An extended attribute of the earlier list that the new one goes without, and why, in the
// system's words: the process may not read or set it, or the new file's file system holds no
// attribute of its kind.
struct TDropped {
  std::string attribute;
  std::string why;
};

// What a commit left.
struct TCommitted {
  // Of a failure: what stands at the name.
  enum class TLeft {
    kEarlier,  // what stood there before, or nothing: the new list did not take the name
    kNamed,    // the new list, whole: the failure came after it took the name, in the sync
               // that makes the name itself durable
    kTaken,    // not the earlier list: the new list took the name, but the name could not be
               // found to lead to it since (where others may move entries)
    kLost,     // the file written in place, emptied: the earlier list is lost, and the file
               // holds a part of the new one, or the whole of it not made safe or not at the name
    kPart,     // the pipe or device written in place: a part of the list may have reached it
  };
  TLeft left = TLeft::kEarlier;
  std::vector<TDropped> dropped = {};  // of a commit that succeeded
};

// A list file being written. Usually a new file that takes the final name only when committed,
// so a reader never sees it half written and a file destroyed without a commit is removed. Where
// a new file cannot take the place of what stands at the name (a file with other links, one in
// a folder the process may not write, a pipe), the file there is written in place instead, at
// the commit, once the whole list is known: the one way in which a failure can leave a part of
// the new list.
class TListOutput {
 public:
  virtual ~TListOutput() = default;
  // Appends `bytes` to a new file (one written in place takes the whole list at the commit).
  // Returns kOk or the code of a failure, which may show only at a later Write or at the
  // Commit. After a failure the file is only to be dropped: nothing more is written to it, nor
  // is it committed. Memory running out raises EOutOfMemory.
  virtual TIoCode Write(std::string_view bytes) = 0;
  // Writes `rest`, piece after piece, then makes the file complete on disk and gives it its
  // final name, replacing any file of that name; a file written in place gets the whole list
  // here as `rest`, and is emptied only once nothing but the writes themselves can fail. Beside
  // the code, what it left says, after a failure, what stands at the name (TLeft), and after a
  // success what the new list goes without. Allocates nothing once the file is emptied or has
  // its name.
  virtual TResult<TCommitted> Commit(std::span<const std::string_view> rest) = 0;
  // Whether the file is the one at the name, written in place: the whole list is to be held
  // until the commit, and handed to it.
  virtual bool InPlace() const { return false; }
  // The name the unfinished file has in the list's folder until the commit, empty when it has
  // none (it is unnamed, or written in place): a scan of that folder must not list it.
  virtual std::string TemporaryName() const { return {}; }
};

// Creates files.
class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  // Starts the list file of the name `name` (in the program's form: "\" separates folders),
  // to be complete on its commit. A link at the name is followed. Fails with kAccessDenied when
  // what stands at the name is a folder or a read-only file, or a link that must not be
  // followed.
  virtual TResult<std::unique_ptr<TListOutput>> Create(std::string_view name) = 0;
};

// The file system of the process.
TFileSystem& DiskFiles();

}  // namespace tamrisk::platform
