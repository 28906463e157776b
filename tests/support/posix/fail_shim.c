/* A library preloaded into the tamrisk binary by tests (LD_PRELOAD) to fail one system call
   that the program makes. TAMRISK_FAIL="name:n" makes the n-th call of `name`, counted over
   all threads, fail with EIO; "name:n:ERRNO" with that errno instead (EIO, EACCES, EPERM,
   EMFILE, ENFILE, ENOMEM or ENOSPC). The names: getdents64, fsync, rename, linkat, fstatat,
   fgetxattr, fsetxattr, open-folder, an open or openat of a folder (O_DIRECTORY, but not an unnamed
   file's O_TMPFILE), readdir, a readdir or readdir64 of a folder read through the C library's
   stream, whose own getdents64 calls no preloaded library sees (it returns NULL with the
   errno, as a failed read of the folder does), and large-block, an mmap of one large page
   (2 MiB), which is the first mmap of each large block the program takes: a line list's block,
   the search's buffer, a slab of chunks read ahead, the background writer's buffers (a retry
   for alignment, larger, is not counted, so that the count does not hang on where the system
   places a mapping). With TAMRISK_FAIL_COUNT set to a file's path, the number of calls of
   `name` made is written to that file at the process's exit, by exit or by _exit. "close:n" fails
   the n-th close of a plain file open for writing (a list's), which is closed all the same, as a
   network file system reports a late write error there. TAMRISK_NO_TMPFILE=1 refuses every unnamed
   file (O_TMPFILE) with EOPNOTSUPP, as a file system without them does. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

/* The calls of the name TAMRISK_FAIL names, so far. */
static atomic_int counted;

/* The errno that the failing call gives, from the third field of TAMRISK_FAIL. */
static int FailureErrno(const char* field) {
  static const struct {
    const char* name;
    int value;
  } known[] = {{"EIO", EIO},       {"EACCES", EACCES}, {"EPERM", EPERM},
               {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM},
               {"ENOSPC", ENOSPC}, {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}};
  if (field != NULL) {
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i) {
      if (strcmp(field + 1, known[i].name) == 0) {
        return known[i].value;
      }
    }
  }
  return EIO;
}

/* Counts a call of `name` when it is the one TAMRISK_FAIL names; returns the errno this call
   is to fail with, or 0 when it is to go ahead. */
static int ThisCallFails(const char* name) {
  const char* wanted = getenv("TAMRISK_FAIL");
  const size_t length = strlen(name);
  if (wanted == NULL || strncmp(wanted, name, length) != 0 || wanted[length] != ':') {
    return 0;
  }
  const char* number = wanted + length + 1;
  if (atomic_fetch_add(&counted, 1) + 1 != atoi(number)) {
    return 0;
  }
  return FailureErrno(strchr(number, ':'));
}

__attribute__((destructor)) static void WriteCount(void) {
  const char* path = getenv("TAMRISK_FAIL_COUNT");
  FILE* file = path == NULL ? NULL : fopen(path, "w");
  if (file != NULL) {
    fprintf(file, "%d\n", atomic_load(&counted));
    fclose(file);
  }
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* The program ends with _exit, on which no destructor runs: the count is written first. */
void _exit(int status) {
  WriteCount();
  NEXT(_exit)(status);
  __builtin_unreachable();
}

/* Returns `failed` with errno set when this call of `name` is to fail. */
#define RETURN_IF_CHOSEN(name, failed)       \
  do {                                       \
    const int failure = ThisCallFails(name); \
    if (failure != 0) {                      \
      errno = failure;                       \
      return failed;                         \
    }                                        \
  } while (0)

/* Returns -1 with errno set when this call of `name` is to fail. */
#define FAIL_IF_CHOSEN(name) RETURN_IF_CHOSEN(name, -1)

ssize_t getdents64(int fd, void* buffer, size_t size) {
  FAIL_IF_CHOSEN("getdents64");
  return NEXT(getdents64)(fd, buffer, size);
}

struct dirent* readdir(DIR* dir) {
  RETURN_IF_CHOSEN("readdir", NULL);
  return NEXT(readdir)(dir);
}

struct dirent64* readdir64(DIR* dir) {
  RETURN_IF_CHOSEN("readdir", NULL);
  return NEXT(readdir64)(dir);
}

int fsync(int fd) {
  FAIL_IF_CHOSEN("fsync");
  return NEXT(fsync)(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  FAIL_IF_CHOSEN("sync_file_range");
  return NEXT(sync_file_range)(fd, offset, count, flags);
}

int rename(const char* from, const char* to) {
  FAIL_IF_CHOSEN("rename");
  return NEXT(rename)(from, to);
}

/* "rename" counts renameat and renameat2 too: the list is renamed within its folder's
   descriptor. */
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  FAIL_IF_CHOSEN("rename");
  return NEXT(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  FAIL_IF_CHOSEN("rename");
  return NEXT(renameat2)(fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  FAIL_IF_CHOSEN("linkat");
  return NEXT(linkat)(fromDir, from, toDir, to, flags);
}

int fstatat(int dir, const char* name, struct stat* info, int flags) {
  FAIL_IF_CHOSEN("fstatat");
  return NEXT(fstatat)(dir, name, info, flags);
}

int fstatat64(int dir, const char* name, struct stat64* info, int flags) {
  FAIL_IF_CHOSEN("fstatat");
  return NEXT(fstatat64)(dir, name, info, flags);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  FAIL_IF_CHOSEN("fgetxattr");
  return NEXT(fgetxattr)(fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  FAIL_IF_CHOSEN("fsetxattr");
  return NEXT(fsetxattr)(fd, name, value, size, flags);
}

/* The size of a large page, in which the program's large blocks come. */
#define LARGE_PAGE ((size_t)2 << 20)

/* Defines the mmap `name`, which fails where ThisCallFails says for a large block's first
   mmap and otherwise calls the system's. */
#define FAILING_MMAP(name)                                                                    \
  void* name(void* address, size_t length, int protection, int flags, int fd, off_t offset) { \
    const int failure = length == LARGE_PAGE ? ThisCallFails("large-block") : 0;              \
    if (failure != 0) {                                                                       \
      errno = failure;                                                                        \
      return MAP_FAILED;                                                                      \
    }                                                                                         \
    return NEXT(name)(address, length, protection, flags, fd, offset);                        \
  }

FAILING_MMAP(mmap)
FAILING_MMAP(mmap64)

int close(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  struct stat info;
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &info) == 0 &&
      S_ISREG(info.st_mode)) {
    const int failure = ThisCallFails("close");
    if (failure != 0) {
      NEXT(close)(fd);
      errno = failure;
      return -1;
    }
  }
  return NEXT(close)(fd);
}

/* Returns -1 with errno set when an open with `flags` is to fail: the chosen open of a folder
   to read it, or any unnamed file where they are refused. */
static int OpenFails(int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    const char* refuse = getenv("TAMRISK_NO_TMPFILE");
    if (refuse != NULL && *refuse == '1') {
      errno = EOPNOTSUPP;
      return -1;
    }
  } else if ((flags & O_DIRECTORY) != 0) {
    FAIL_IF_CHOSEN("open-folder");
  }
  return 0;
}

/* The mode argument of an open, present only where the flags create a file. */
static mode_t ModeOf(int flags, va_list rest) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
}

/* Defines the open `name`, taking `params`, which fails where OpenFails says and otherwise
   calls the system's with `args`. */
#define FAILING_OPEN(name, params, args)                 \
  int name params {                                      \
    va_list rest;                                        \
    va_start(rest, flags);                               \
    const mode_t mode = ModeOf(flags, rest);             \
    va_end(rest);                                        \
    return OpenFails(flags) != 0 ? -1 : NEXT(name) args; \
  }

FAILING_OPEN(open, (const char* path, int flags, ...), (path, flags, mode))
FAILING_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode))
FAILING_OPEN(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
FAILING_OPEN(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
