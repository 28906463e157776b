/* Makes the benchmark's folder trees under ROOT, with deterministic names:
 *   ROOT/flat     1,000,000 empty files, 250,000 each of .txt, .wav, .tga and .bmp
 *   ROOT/folders  1,000 subfolders of 1,000 such files each
 *   ROOT/small    10,000 such files
 * Names are 20 to 30 bytes long, extension included, in mixed case. A tree that is already
 * complete is left as it is. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long long state = 0x2545F4914F6CDD1DULL;

static unsigned next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return (unsigned)(state >> 32);
}

/* Writes the name of file number `index` into `name`. */
static void make_name(char* name, unsigned long index) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  static const char* exts[] = {".txt", ".wav", ".tga", ".bmp"};
  char id[16];
  const int idLength = snprintf(id, sizeof id, "%lx", index);
  const int length = 20 + (int)(next() % 11); /* 20 to 30 bytes */
  const int stem = length - 4 - idLength;
  for (int i = 0; i < stem; ++i) {
    name[i] = letters[next() % (sizeof letters - 1)];
  }
  memcpy(name + stem, id, (size_t)idLength);
  memcpy(name + stem + idLength, exts[index % 4], 5);
}

static void make_dir(const char* path) {
  if (mkdir(path, 0755) != 0 && errno != EEXIST) {
    perror(path);
    exit(1);
  }
}

/* Fills `dir` with `count` files, numbered from `first`. */
static void fill(const char* dir, unsigned long first, unsigned long count) {
  char path[4096];
  char name[64];
  make_dir(dir);
  for (unsigned long i = 0; i < count; ++i) {
    make_name(name, first + i);
    snprintf(path, sizeof path, "%s/%s", dir, name);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      perror(path);
      exit(1);
    }
    close(fd);
  }
}

static int complete(const char* root, const char* tree) {
  char marker[4096];
  snprintf(marker, sizeof marker, "%s/.%s-complete", root, tree);
  if (access(marker, F_OK) == 0) {
    return 1;
  }
  return 0;
}

static void mark(const char* root, const char* tree) {
  char marker[4096];
  snprintf(marker, sizeof marker, "%s/.%s-complete", root, tree);
  close(open(marker, O_WRONLY | O_CREAT, 0644));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_tree ROOT\n");
    return 2;
  }
  const char* root = argv[1];
  char path[4096];
  make_dir(root);
  if (!complete(root, "small")) {
    snprintf(path, sizeof path, "%s/small", root);
    fill(path, 0, 10000);
    mark(root, "small");
  }
  if (!complete(root, "flat")) {
    snprintf(path, sizeof path, "%s/flat", root);
    fill(path, 0, 1000000);
    mark(root, "flat");
  }
  if (!complete(root, "folders")) {
    snprintf(path, sizeof path, "%s/folders", root);
    make_dir(path);
    for (unsigned long d = 0; d < 1000; ++d) {
      char sub[4096];
      snprintf(sub, sizeof sub, "%s/folders/Sub%03luDir", root, d);
      fill(sub, d * 1000, 1000);
    }
    mark(root, "folders");
  }
  return 0;
}
