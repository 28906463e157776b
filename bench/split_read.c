/* The split bare read (split_read DIR [RANGES] [--names]): what every core reading one folder
 * allows. On ext4, a folder with its hash index hands out its entries in the order of their
 * names' hashes, and each entry's position is its hash (the major hash shifted right by one,
 * above bit 32, the minor below), so that a read may begin at any hash. RANGES threads (default
 * 16), each with its own descriptor and 1 MiB buffer, read one range of the hash space each,
 * doing nothing else; together they read every entry once. Prints the number of entries read,
 * as the bare read does; with --names, the entries' names instead, a line each, ranges in
 * order, which are those of one read of the whole folder in its order. A folder whose
 * positions are not known to be hashes is read whole by one thread. */
#define _GNU_SOURCE
#include <linux/fs.h>
#include <linux/magic.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include "read_folder.h"

enum { BUFFER_SIZE = 1 << 20, MOST = 256 };

/* One range: the entries at or past `start` and before `end` (UINT64_MAX: to the folder's end). */
struct range {
  uint64_t start, end;
  unsigned long entries;
  char* names; /* with --names: the names, each ending in a newline */
  size_t used, room;
};

static int top;
static int keep_names;

static void keep(struct range* range, const char* name) {
  ++range->entries;
  if (!keep_names) {
    return;
  }
  const size_t length = strlen(name);
  if (range->used + length + 1 > range->room) {
    range->room = (range->room + length + 1) * 2;
    range->names = realloc(range->names, range->room);
    if (range->names == NULL) {
      perror("realloc");
      exit(1);
    }
  }
  memcpy(range->names + range->used, name, length);
  range->names[range->used + length] = '\n';
  range->used += length + 1;
}

static long read_batch(int fd, char* buffer, size_t size) {
  const long got = syscall(SYS_getdents64, fd, buffer, size);
  if (got < 0) {
    perror("getdents64");
    exit(1);
  }
  return got;
}

/* Whether the first entry at or past `position` is named `name`. */
static int first_at(int fd, uint64_t position, const char* name) {
  char buffer[4096];
  if (lseek(fd, (off_t)position, SEEK_SET) < 0) {
    perror("lseek");
    exit(1);
  }
  const long got = read_batch(fd, buffer, sizeof buffer);
  return got > 0 && strcmp(((const struct linux_dirent64*)buffer)->d_name, name) == 0;
}

/* Reads one range. An entry's own position is the d_off of the entry before it; the first
 * entry's is only known to be at or past the start, so when the entry after it lies past the
 * end, it is the range's if and only if it is not also the first entry past the end. */
static void* reader(void* arg) {
  struct range* range = arg;
  char* const buffer = malloc(BUFFER_SIZE);
  const int fd = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (buffer == NULL || fd < 0 || lseek(fd, (off_t)range->start, SEEK_SET) < 0) {
    perror("split_read");
    exit(1);
  }
  int first = 1;
  uint64_t position = range->start; /* of the next entry, once past the first */
  for (;;) {
    const long got = read_batch(fd, buffer, BUFFER_SIZE);
    if (got == 0) {
      break;
    }
    for (long offset = 0; offset < got;) {
      const struct linux_dirent64* entry = (const struct linux_dirent64*)(buffer + offset);
      offset += entry->d_reclen;
      if (first) {
        first = 0;
        if (range->end != UINT64_MAX && (uint64_t)entry->d_off >= range->end) {
          if (!first_at(fd, range->end, entry->d_name)) {
            keep(range, entry->d_name);
          }
          goto done;
        }
      } else if (range->end != UINT64_MAX && position >= range->end) {
        goto done;
      }
      keep(range, entry->d_name);
      position = (uint64_t)entry->d_off;
    }
  }
done:
  close(fd);
  free(buffer);
  return NULL;
}

/* Whether the positions of the open folder `fd` are its entries' hashes, 64 bits wide. */
static int hashed(int fd) {
  struct statfs system;
  int flags = 0; /* the kernel writes an int, whatever the request's type says */
  if (sizeof(long) < 8 || sizeof(off_t) < 8 || fstatfs(fd, &system) != 0 ||
      system.f_type != EXT4_SUPER_MAGIC || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags & FS_INDEX_FL) == 0) {
    return 0;
  }
  /* In hash order "." comes first, with ".." after it at hash 2; by byte offsets it does not. */
  char buffer[2048] __attribute__((aligned(8)));
  const int again = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const long got = again < 0 ? -1 : syscall(SYS_getdents64, again, buffer, sizeof buffer);
  if (again >= 0) {
    close(again);
  }
  const struct linux_dirent64* first = (const struct linux_dirent64*)buffer;
  return got > 0 && strcmp(first->d_name, ".") == 0 && (uint64_t)first->d_off >= (1ull << 32);
}

int main(int argc, char** argv) {
  long ranges = 16;
  int args = argc;
  keep_names = argc > 2 && strcmp(argv[argc - 1], "--names") == 0;
  args -= keep_names;
  char* end = NULL;
  if (args == 3) {
    ranges = strtol(argv[2], &end, 10);
  }
  if (args < 2 || args > 3 || (end != NULL && *end != '\0') || ranges < 1 || ranges > MOST) {
    fprintf(stderr, "usage: split_read DIR [RANGES (1-%d, default 16)] [--names]\n", MOST);
    return 2;
  }
  (void)read_entries; /* the ranges' reads keep the positions the shared read passes over */
  top = open_folder(AT_FDCWD, argv[1]);
  if (!hashed(top)) {
    ranges = 1;
  }
  static struct range all[MOST];
  pthread_t ids[MOST];
  for (long r = 0; r < ranges; ++r) {
    all[r].start = r == 0 ? 0 : (((uint64_t)1 << 31) * (uint64_t)r / (uint64_t)ranges) << 32;
    all[r].end = r + 1 == ranges
                     ? UINT64_MAX
                     : (((uint64_t)1 << 31) * (uint64_t)(r + 1) / (uint64_t)ranges) << 32;
    const int failed = pthread_create(&ids[r], NULL, reader, &all[r]);
    if (failed != 0) {
      fprintf(stderr, "split_read: pthread_create: %s\n", strerror(failed));
      return 1;
    }
  }
  unsigned long entries = 0;
  for (long r = 0; r < ranges; ++r) {
    pthread_join(ids[r], NULL);
    entries += all[r].entries;
    if (keep_names) {
      fwrite(all[r].names, 1, all[r].used, stdout);
    }
    free(all[r].names);
  }
  if (!keep_names) {
    printf("%lu\n", entries);
  }
  close(top);
  return 0;
}
