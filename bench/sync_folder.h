/* Syncs the folder of the file `path`, so that a name just given there is on disk as a careful
 * commit makes it: the last step of a safe write. Returns 0, or -1 with errno set. */
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int sync_folder(const char* path) {
  char folder[4300];
  snprintf(folder, sizeof folder, "%s", path);
  char* const slash = strrchr(folder, '/');
  if (slash == NULL) {
    snprintf(folder, sizeof folder, ".");
  } else {
    slash[slash == folder ? 1 : 0] = '\0';
  }
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return -1;
  }
  const int synced = fsync(dir);
  close(dir);
  return synced;
}
