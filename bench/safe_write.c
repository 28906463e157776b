/* The disk's part of a safe write (safe_write SOURCE LIST): what replacing a list safely costs
 * once its bytes are made, which no lister can skip. SOURCE, a list file, is read into memory
 * first; then, timed, its bytes are written to a new file beside LIST, which must already stand
 * with as many bytes (so that the rename deletes an earlier list of the same size, as a lister's
 * run does), fsync'ed, and renamed over LIST, and the folder is fsync'ed so that the name too is
 * on disk.
 *
 * Prints "<seconds> <peak resident KiB>", as measure does for a whole program, but the seconds
 * are those of the write alone, timed inside the process: the start of a process and the reading
 * of SOURCE are left out. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sync_folder.h"

static void die(const char* what) {
  perror(what);
  exit(1);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: safe_write SOURCE LIST\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat source, earlier;
  if (in < 0 || fstat(in, &source) != 0) {
    die(argv[1]);
  }
  if (stat(argv[2], &earlier) != 0) {
    die(argv[2]);
  }
  if (earlier.st_size != source.st_size) {
    fprintf(stderr, "safe_write: %s holds %lld bytes, not the %lld of %s\n", argv[2],
            (long long)earlier.st_size, (long long)source.st_size, argv[1]);
    return 1;
  }
  const size_t size = (size_t)source.st_size;
  char* const bytes = malloc(size ? size : 1);
  if (bytes == NULL) {
    die("malloc");
  }
  for (size_t got = 0; got < size;) {
    const ssize_t n = read(in, bytes + got, size - got);
    if (n <= 0) {
      die(argv[1]);
    }
    got += (size_t)n;
  }
  close(in);

  char temp[4200];
  snprintf(temp, sizeof temp, "%s.%d.tmp", argv[2], (int)getpid());

  const double start = now();
  const int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    die(temp);
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(out, bytes + done, size - done);
    if (n < 0) {
      die("write");
    }
    done += (size_t)n;
  }
  if (fsync(out) != 0) {
    die("fsync");
  }
  close(out);
  if (rename(temp, argv[2]) != 0) {
    die(argv[2]);
  }
  if (sync_folder(argv[2]) != 0) {
    die("the list's folder");
  }
  const double seconds = now() - start;

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("%.6f %ld\n", seconds, usage.ru_maxrss);
  free(bytes);
  return 0;
}
