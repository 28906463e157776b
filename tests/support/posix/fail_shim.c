/* A library preloaded into the tamrisk binary by tests (LD_PRELOAD) to fail one system call
   that the program makes: TAMRISK_FAIL="name:n" makes the n-th call of `name` (getdents64,
   fsync, rename or linkat), counted over all threads, fail with EIO; "close:n" the n-th close
   of a plain file open for writing (a list's), which is closed all the same, as a network
   file system reports a late write error. TAMRISK_NO_TMPFILE=1 refuses every unnamed file, as
   a file system without them does. */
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
#include <sys/stat.h>
#include <unistd.h>

static int ThisCallFails(const char* name, atomic_int* calls) {
  const char* wanted = getenv("TAMRISK_FAIL");
  const size_t length = strlen(name);
  if (wanted == NULL || strncmp(wanted, name, length) != 0 || wanted[length] != ':') {
    return 0;
  }
  return atomic_fetch_add(calls, 1) + 1 == atoi(wanted + length + 1);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t getdents64(int fd, void* buffer, size_t size) {
  static atomic_int calls;
  if (ThisCallFails("getdents64", &calls)) {
    errno = EIO;
    return -1;
  }
  return NEXT(getdents64)(fd, buffer, size);
}

int fsync(int fd) {
  static atomic_int calls;
  if (ThisCallFails("fsync", &calls)) {
    errno = EIO;
    return -1;
  }
  return NEXT(fsync)(fd);
}

int rename(const char* from, const char* to) {
  static atomic_int calls;
  if (ThisCallFails("rename", &calls)) {
    errno = EIO;
    return -1;
  }
  return NEXT(rename)(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static atomic_int calls;
  if (ThisCallFails("linkat", &calls)) {
    errno = EIO;
    return -1;
  }
  return NEXT(linkat)(fromDir, from, toDir, to, flags);
}

int close(int fd) {
  static atomic_int calls;
  const int flags = fcntl(fd, F_GETFL);
  struct stat info;
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &info) == 0 &&
      S_ISREG(info.st_mode) && ThisCallFails("close", &calls)) {
    NEXT(close)(fd);
    errno = EIO;
    return -1;
  }
  return NEXT(close)(fd);
}

/* open and open64 alike: refuses an unnamed file where asked to, else opens. */
static int Open(int (*next)(const char*, int, ...), const char* path, int flags, va_list args) {
  const char* refuse = getenv("TAMRISK_NO_TMPFILE");
  if (refuse != NULL && *refuse == '1' && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const mode_t mode =
      (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  return next(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = Open(NEXT(open), path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = Open(NEXT(open64), path, flags, args);
  va_end(args);
  return fd;
}
