/* The bare read: opens the folders tamrisk would list and reads every entry with getdents64
 * into a 1 MiB buffer, doing nothing else. With "folders" it reads DIR and then each of its
 * immediate subfolders (told apart by the entry type the read gives); with "flat" DIR alone.
 * Prints the number of entries read. */
#define _GNU_SOURCE
#include "read_folder.h"

static char buffer[1 << 20];

/* Reads every entry of `dir` (opened at `at`); with `subdirs`, reads each subfolder as well. */
static unsigned long read_dir(int at, const char* dir, int subdirs) {
  const int fd = open_folder(at, dir);
  struct subfolders found = {NULL, 0, 0};
  unsigned long entries = read_entries(fd, buffer, sizeof buffer, subdirs ? &found : NULL);
  for (size_t i = 0; i < found.count; ++i) {
    entries += read_dir(fd, found.names[i], 0);
  }
  free(found.names);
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
