/* The bare read's pieces, shared by the one-threaded bare read and the parallel one: open a
 * folder, read every entry of it with getdents64, and keep the names of its subfolders. */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dirent64.h"

/* The names of a folder's subfolders, as the read gives them. */
struct subfolders {
  char (*names)[256];
  size_t count, room;
};

/* Opens the folder `dir` at `at`, or ends the program. */
static int open_folder(int at, const char* dir) {
  const int fd = openat(at, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror(dir);
    exit(1);
  }
  return fd;
}

/* Reads every entry of the open folder `fd` with getdents64 into `buffer` (`size` bytes) and
 * returns how many there were; a failed read ends the program, so that a measure never counts
 * part of a folder for the whole. With `subfolders`, keeps the names of the entries that are
 * folders (told apart by the entry type the read gives), "." and ".." left out. */
static unsigned long read_entries(int fd, char* buffer, size_t size,
                                  struct subfolders* subfolders) {
  unsigned long entries = 0;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, size);
    if (got < 0) {
      perror("getdents64");
      exit(1);
    }
    if (got == 0) {
      return entries;
    }
    for (long offset = 0; offset < got;) {
      const struct linux_dirent64* entry = (const struct linux_dirent64*)(buffer + offset);
      ++entries;
      if (subfolders != NULL && entry->d_type == DT_DIR && strcmp(entry->d_name, ".") != 0 &&
          strcmp(entry->d_name, "..") != 0) {
        if (subfolders->count == subfolders->room) {
          subfolders->room = subfolders->room ? subfolders->room * 2 : 64;
          subfolders->names =
              realloc(subfolders->names, subfolders->room * sizeof *subfolders->names);
          if (subfolders->names == NULL) {
            perror("realloc");
            exit(1);
          }
        }
        strcpy(subfolders->names[subfolders->count++], entry->d_name);
      }
      offset += entry->d_reclen;
    }
  }
}
