// POSIX: the directory search. On Linux a folder is read with getdents64, elsewhere with
// readdir. Masks are matched by the program itself, ignoring the case of A to Z as Windows
// does. An entry's type comes from the directory read; only links and entries of unknown type
// cost a stat.
//
// A search of several masks (flat mode's three) is served from one read of the folder.
//
// On Linux the announced folders are read ahead: a second thread opens them in the order
// announced and reads their entries into a few fixed chunks, while the searches take the
// chunks in turn. The system's work of reading a large folder, or the next folders, then runs
// beside the program's own work on the entries read so far. What a search delivers does not
// change: the same entries of the same reads, in the same order.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

namespace {

int OpenDir(const std::string& path) {
  return open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens the directory `folder` (in the program's form) for reading. Only a path that is not
// there as written is looked for in another letter case: the folders the listing itself found
// are there as written. Returns the descriptor, or -1 with errno set.
int OpenFolder(std::string_view folder) {
  int fd = OpenDir(posix::SlashPath(folder));
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    fd = OpenDir(posix::SystemPath(folder));
  }
  return fd;
}

// A descriptor closed on leaving.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Whether an entry of type `type` is a directory or a link that leads to one; a dangling link,
// or one to anything else, is not.
bool IsDirectory(int dirFd, const char* name, unsigned char type) {
  switch (type) {
    case DT_DIR:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat info;
      return fstatat(dirFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    default:
      return false;
  }
}

// Whether a folder that could not be opened with `err` means the run cannot go on: out of
// descriptors or memory, the folder could not even be looked at. Anything else is a folder
// that lists nothing.
int OpenFailureCode(int err) {
  return (err == EMFILE || err == ENFILE || err == ENOMEM) ? posix::IoCodeFromErrno(err) : 0;
}

#if defined(__linux__)
struct TLinuxDirent {
  ino64_t ino;
  off64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Calls each(name, type) for every entry of the `size` bytes that getdents64 read into `bytes`.
template <typename Each>
void ForEachDirent(const char* bytes, std::size_t size, Each&& each) {
  for (std::size_t offset = 0; offset < size;) {
    const auto* entry = reinterpret_cast<const TLinuxDirent*>(bytes + offset);
    each(entry->name, entry->type);
    offset += entry->reclen;
  }
}

// The buffer of the reads made by the program's own thread: one for the process, of 1 MiB, so
// that a large folder is read in few calls.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
char* Buffer() {
  static const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return buffer.get();
}

// Calls each(name, type) for every entry of the open folder `fd`, in the order of the read. A
// read that fails ends the listing with what it has delivered.
template <typename Each>
void ReadEntries(int fd, Each&& each) {
  for (ssize_t got; (got = getdents64(fd, Buffer(), kBufferSize)) > 0;) {
    ForEachDirent(Buffer(), static_cast<std::size_t>(got), each);
  }
}
#else
template <typename Each>
void ReadEntries(int fd, Each&& each) {
  const int own = dup(fd);
  if (own < 0) {
    return;
  }
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    each(entry->d_name, entry->d_type);
  }
  closedir(dir);
}
#endif

// Reads `folder` directly; calls each(dirFd, name, type) for every entry. Returns 0, or the
// errno of a failed open.
template <typename Each>
int ReadFolder(std::string_view folder, Each&& each) {
  const TFd dir(OpenFolder(folder));
  if (dir.Get() < 0) {
    return errno;
  }
  ReadEntries(dir.Get(),
              [&](const char* name, unsigned char type) { each(dir.Get(), name, type); });
  return 0;
}

#if defined(__linux__)
// The second thread that reads announced folders ahead of the searches. Every folder handed
// to Add gets a serial number; the thread opens the folders in that order and passes on, for
// each, its descriptor (or why it would not open), the chunks of entries read, and its end.
// The chunks come from a fixed pool, so the thread stays at most that far ahead.
//
// A thread is worth its start only for much to read: it starts once two folders wait, or one
// whose directory file is larger than a read takes in, or when the first read of a folder,
// made by the search itself, shows that more entries follow.
class TReadAhead {
 public:
  TReadAhead() = default;
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;
  ~TReadAhead() { Cancel(); }

  // Queues `folder` for reading. Returns its serial number.
  std::uint64_t Add(std::string_view folder) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(TWaiting{++lastSerial_, std::string(folder), -1});
    if (running_ || waiting_.size() >= 2 || IsLarge(folder)) {
      Start();
    }
    return lastSerial_;
  }

  // Calls each(dirFd, name, type) for every entry of the folder with serial `serial`, in the
  // order of the reads; first passes over whatever is left of folders with smaller serials.
  // Returns 0, or the errno of a failed open.
  template <typename Each>
  int ForEach(std::uint64_t serial, Each&& each) {
    auto visit = [&](const char* name, unsigned char type) { each(current_, name, type); };
    if (const std::optional<std::string> folder = TakeUnread(serial)) {
      // The thread has not come to the folder: the first read is made here.
      current_ = OpenFolder(*folder);
      if (current_ < 0) {
        return errno;
      }
      const ssize_t got = getdents64(current_, Buffer(), kBufferSize);
      // A read stops where the next entry would not fit: more may follow a full buffer.
      if (got <= 0 || static_cast<std::size_t>(got) + kLongestEntry <= kBufferSize ||
          !Resume(serial)) {
        if (got > 0) {
          ForEachDirent(Buffer(), static_cast<std::size_t>(got), visit);
          ReadEntries(current_, visit);
        }
        close(current_);
        current_ = -1;
        return 0;
      }
      ForEachDirent(Buffer(), static_cast<std::size_t>(got), visit);
    }
    for (;;) {
      const TPiece piece = Take(serial);
      switch (piece.kind) {
        case TPiece::kOpened:
          if (piece.fd < 0) {
            return piece.error;
          }
          current_ = piece.fd;
          break;
        case TPiece::kEntries:
          ForEachDirent(piece.chunk, piece.size, visit);
          Give(piece.chunk);
          break;
        case TPiece::kEnd:
          close(current_);
          current_ = -1;
          return 0;
      }
    }
  }

  // Stops the thread and drops everything it has read or was to read.
  void Cancel() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
    // The thread is gone: every descriptor it opened can be closed now.
    std::lock_guard lock(mutex_);
    DropAll();
    if (current_ >= 0) {
      close(current_);
      current_ = -1;
    }
    waiting_.clear();
    running_ = false;
    stop_ = false;
  }

 private:
  static constexpr std::size_t kChunkSize = std::size_t{256} << 10;
  static constexpr std::size_t kChunks = 16;
  // The most bytes one entry takes in a read: its header and a name of 255 bytes, padded.
  static constexpr std::size_t kLongestEntry = 288;

  struct TWaiting {
    std::uint64_t serial;
    std::string folder;
    int fd;  // -1, or the folder opened and read in part already
  };
  struct TPiece {
    enum TKind { kOpened, kEntries, kEnd } kind;
    std::uint64_t serial;
    int fd = -1;            // kOpened: the folder's descriptor, -1 when it would not open
    int error = 0;          // kOpened: the errno of the failed open
    char* chunk = nullptr;  // kEntries: the entries as getdents64 read them
    std::size_t size = 0;
  };

  // Whether the directory file of `folder` is larger than one read takes in: a large folder
  // whatever the file system.
  static bool IsLarge(std::string_view folder) {
    struct stat info;
    return stat(posix::SlashPath(folder).c_str(), &info) == 0 &&
           static_cast<std::size_t>(info.st_size) > kBufferSize;
  }

  // Starts the thread unless it runs; the caller holds the lock. Returns whether it runs.
  bool Start() {
    if (running_) {
      return true;
    }
    if (thread_.joinable()) {
      thread_.join();  // it has ended: it no longer needs the lock
    }
    try {
      if (pool_.empty()) {
        for (std::size_t i = 0; i < kChunks; ++i) {
          chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
          pool_.push_back(chunks_.back().get());
        }
      }
      thread_ = std::thread([this] { Run(); });
    } catch (const std::exception&) {
      return false;  // the searches read the folders themselves
    }
    running_ = true;
    return true;
  }

  // The path of folder `serial` when no thread has begun to read it; it is then the search's
  // to read. Drops what there is of folders passed over.
  std::optional<std::string> TakeUnread(std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    if (running_ || waiting_.empty() || waiting_.back().serial < serial) {
      return std::nullopt;
    }
    DropAll();
    while (waiting_.front().serial < serial) {
      waiting_.pop_front();
    }
    std::string folder = std::move(waiting_.front().folder);
    waiting_.pop_front();
    return folder;
  }

  // Has the thread read on where the search's first read of folder `serial` stopped. Returns
  // whether it does.
  bool Resume(std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    waiting_.push_front(TWaiting{serial, {}, current_});
    if (Start()) {
      return true;
    }
    waiting_.pop_front();
    return false;
  }

  // The next piece of folder `serial`, waiting for the thread when it has none ready yet.
  TPiece Take(std::uint64_t serial) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !pieces_.empty(); });
      TPiece piece = pieces_.front();
      pieces_.pop_front();
      if (piece.serial == serial) {
        return piece;
      }
      Drop(piece);  // of a folder announced and then not searched
      room_.notify_one();
    }
  }

  // Gives a chunk back to the pool.
  void Give(char* chunk) {
    {
      std::lock_guard lock(mutex_);
      pool_.push_back(chunk);
    }
    room_.notify_one();
  }

  // Drops a piece that no search will take; the caller holds the lock. A folder's descriptor
  // is closed only at its end, when the thread no longer reads it.
  void Drop(const TPiece& piece) {
    switch (piece.kind) {
      case TPiece::kOpened:
        dropped_ = piece.fd;
        break;
      case TPiece::kEntries:
        pool_.push_back(piece.chunk);
        break;
      case TPiece::kEnd:
        close(dropped_);
        dropped_ = -1;
        break;
    }
  }

  // Drops every piece passed on; the caller holds the lock, and the thread does not run.
  void DropAll() {
    for (const TPiece& piece : pieces_) {
      Drop(piece);
    }
    pieces_.clear();
    if (dropped_ >= 0) {
      close(dropped_);
      dropped_ = -1;
    }
  }

  // Hands a piece to the searches; the caller holds the lock.
  void Pass(const TPiece& piece) {
    pieces_.push_back(piece);
    ready_.notify_one();
  }

  void Run() {
    posix::LeaveSignalsToTheMainThread();
    std::unique_lock lock(mutex_);
    while (!stop_ && !waiting_.empty()) {
      const TWaiting next = std::move(waiting_.front());
      waiting_.pop_front();
      int fd = next.fd;
      if (fd < 0) {
        lock.unlock();
        fd = OpenFolder(next.folder);
        const int error = fd < 0 ? errno : 0;
        lock.lock();
        Pass(TPiece{TPiece::kOpened, next.serial, fd, error});
      }
      while (fd >= 0) {
        room_.wait(lock, [&] { return stop_ || !pool_.empty(); });
        if (stop_) {
          break;
        }
        char* chunk = pool_.back();
        pool_.pop_back();
        lock.unlock();
        const ssize_t got = getdents64(fd, chunk, kChunkSize);
        lock.lock();
        if (got <= 0) {
          pool_.push_back(chunk);
          Pass(TPiece{TPiece::kEnd, next.serial});
          break;
        }
        Pass(TPiece{TPiece::kEntries, next.serial, -1, 0, chunk, static_cast<std::size_t>(got)});
      }
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable ready_;  // a piece was passed on
  std::condition_variable room_;   // a chunk came back to the pool, or the thread must stop
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<char*> pool_;       // the chunks free for the thread
  std::deque<TWaiting> waiting_;  // folders the thread has still to read
  std::deque<TPiece> pieces_;     // what the thread has passed on and no search has taken
  std::uint64_t lastSerial_ = 0;
  int current_ = -1;  // the folder being searched
  int dropped_ = -1;  // the folder being dropped
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};
#else
// Elsewhere the announced folders are read when searched.
class TReadAhead {
 public:
  std::uint64_t Add(std::string_view) { return 0; }
  template <typename Each>
  int ForEach(std::uint64_t, Each&&) {
    return 0;
  }
  void Cancel() {}
};
#endif

// A folder announced, and its serial number with the read-ahead (0 when it is not read
// ahead).
struct TAnnounced {
  std::string folder;
  std::uint64_t serial = 0;
};

class TPosixDirSearch final : public TDirSearch {
 public:
  void Expect(std::string_view folder) override {
    announced_.push_back(TAnnounced{std::string(folder), readAhead_.Add(folder)});
  }

  int Search(std::string_view folder, std::string_view mask, TEntrySink& sink) override {
    const TMask matcher(mask);
    return Read(folder, [&](int dirFd, const char* rawName, unsigned char type) {
      const std::string_view name(rawName);
      if (matcher.Matches(name)) {
        sink.Entry(name, IsDirectory(dirFd, rawName, type));
      }
    });
  }

  int SearchMasks(std::string_view folder, std::span<const std::string_view> masks,
                  TMaskedEntrySink& sink) override {
    const std::vector<TMask> matchers(masks.begin(), masks.end());
    return Read(folder, [&](int dirFd, const char* rawName, unsigned char type) {
      const std::string_view name(rawName);
      int directory = -1;  // found out only for entries that some mask wants
      for (std::size_t i = 0; i < matchers.size(); ++i) {
        if (matchers[i].Matches(name)) {
          if (directory < 0) {
            directory = IsDirectory(dirFd, rawName, type) ? 1 : 0;
          }
          sink.Entry(name, directory == 1, i);
        }
      }
    });
  }

 private:
  // Calls each(dirFd, name, type) for every entry of `folder`, from what the read-ahead has
  // read when the folder was announced. Returns the search's result.
  template <typename Each>
  int Read(std::string_view folder, Each&& each) {
    // Folders announced before this one and not searched are passed over; a search of a
    // folder not announced at all cancels every announcement.
    while (!announced_.empty() && announced_.front().folder != folder) {
      announced_.pop_front();
    }
    int err = 0;
    if (announced_.empty() || announced_.front().serial == 0) {
      readAhead_.Cancel();
      announced_.clear();
      err = ReadFolder(folder, each);
    } else {
      const std::uint64_t serial = announced_.front().serial;
      announced_.pop_front();
      try {
        err = readAhead_.ForEach(serial, each);
      } catch (...) {
        announced_.clear();
        readAhead_.Cancel();
        throw;
      }
    }
    return err == 0 ? 0 : OpenFailureCode(err);
  }

  std::deque<TAnnounced> announced_;  // the folders announced and not yet searched, in order
  TReadAhead readAhead_;
};

}  // namespace

TDirSearch& DiskSearch() {
  static TPosixDirSearch search;
  return search;
}

}  // namespace tamrisk::platform
