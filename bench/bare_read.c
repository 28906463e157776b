/* The bare read: opens the folders tamrisk would list and reads every entry with getdents64
 * into a 1 MiB buffer, doing nothing else. With "folders" it reads DIR and then each of its
 * immediate subfolders (told apart by the entry type the read gives); with "flat" DIR alone.
 * Prints the number of entries read. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dirent64.h"

static char buffer[1 << 20];

/* Reads every entry of `dir` (opened at `at`); with `subdirs`, reads each subfolder as well. */
static unsigned long read_dir(int at, const char* dir, int subdirs) {
  const int fd = openat(at, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror(dir);
    exit(1);
  }
  unsigned long entries = 0;
  char(*names)[256] = NULL;
  size_t count = 0, room = 0;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    for (long offset = 0; offset < got;) {
      const struct linux_dirent64* entry = (const struct linux_dirent64*)(buffer + offset);
      ++entries;
      if (subdirs && entry->d_type == DT_DIR && strcmp(entry->d_name, ".") != 0 &&
          strcmp(entry->d_name, "..") != 0) {
        if (count == room) {
          room = room ? room * 2 : 64;
          names = realloc(names, room * sizeof *names);
        }
        strcpy(names[count++], entry->d_name);
      }
      offset += entry->d_reclen;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    entries += read_dir(fd, names[i], 0);
  }
  free(names);
  close(fd);
  return entries;
}

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "flat") != 0 && strcmp(argv[1], "folders") != 0)) {
    fprintf(stderr, "usage: bare_read flat|folders DIR\n");
    return 2;
  }
  printf("%lu\n", read_dir(AT_FDCWD, argv[2], strcmp(argv[1], "folders") == 0));
  return 0;
}
