/* A library preloaded into the tamrisk binary by tests (LD_PRELOAD) to fail one system call
   that the program makes: TAMRISK_FAIL="name:n" makes the n-th call of `name` (getdents64,
   fsync, rename or linkat), counted over all threads, fail with EIO. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
