/* The parallel bare read (parallel_read DIR [THREADS]): what a disk that serves many requests at
 * once allows. Reads every entry of DIR with getdents64, then every entry of each of its
 * immediate subfolders (told apart by the entry type the read gives), with THREADS threads
 * (default 16) that take the subfolders in turn from a shared counter, each with its own 1 MiB
 * buffer, doing nothing else. Prints the number of entries read, as the bare read does. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdatomic.h>

#include "read_folder.h"

enum { BUFFER_SIZE = 1 << 20 };

/* What the threads share: the folder, its subfolders and the next one to take. */
static int top;
static struct subfolders found;
static atomic_size_t next;
static atomic_ulong total;

static void* reader(void* unused) {
  (void)unused;
  char* const buffer = malloc(BUFFER_SIZE);
  if (buffer == NULL) {
    perror("malloc");
    exit(1);
  }
  unsigned long entries = 0;
  for (size_t i; (i = atomic_fetch_add(&next, 1)) < found.count;) {
    const int fd = open_folder(top, found.names[i]);
    entries += read_entries(fd, buffer, BUFFER_SIZE, NULL);
    close(fd);
  }
  free(buffer);
  atomic_fetch_add(&total, entries);
  return NULL;
}

int main(int argc, char** argv) {
  char* end = NULL;
  const long threads = argc == 3 ? strtol(argv[2], &end, 10) : 16;
  if (argc < 2 || argc > 3 || (end != NULL && *end != '\0') || threads < 1 || threads > 1024) {
    fprintf(stderr, "usage: parallel_read DIR [THREADS (1-1024, default 16)]\n");
    return 2;
  }
  top = open_folder(AT_FDCWD, argv[1]);
  char* const buffer = malloc(BUFFER_SIZE);
  if (buffer == NULL) {
    perror("malloc");
    return 1;
  }
  atomic_store(&total, read_entries(top, buffer, BUFFER_SIZE, &found));
  free(buffer);

  pthread_t ids[1024];
  for (long t = 0; t < threads; ++t) {
    const int failed = pthread_create(&ids[t], NULL, reader, NULL);
    if (failed != 0) {
      fprintf(stderr, "parallel_read: pthread_create: %s\n", strerror(failed));
      return 1;
    }
  }
  for (long t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
  }
  printf("%lu\n", atomic_load(&total));
  free(found.names);
  close(top);
  return 0;
}
