/* Makes the benchmark's folder trees under ROOT, with deterministic names:
 *   ROOT/flat          1,000,000 empty files, 250,000 each of .txt, .wav, .tga and .bmp
 *   ROOT/folders       1,000 subfolders of 1,000 such files each
 *   ROOT/small         10,000 such files
 *   ROOT/flat-long     1,000,000 files with long names
 *   ROOT/folders-long  1,000 subfolders with dots in their names (maps.v2, a.b.c, ...) of 1,000
 *                      files with long names each
 *   ROOT/small-long    10,000 files with long names
 * Short names are 20 to 30 bytes long, extension included, in mixed case. Long names are 10 to
 * 170 bytes, about 35 on average: seven in eight are 10 to 40 bytes, the rest 41 to 170; past
 * their first byte they may hold dots, dashes and spaces, and one in sixteen (a .bmp one) has no
 * extension. Every tree draws its names from a generator seeded by the tree's own name, so a
 * tree comes out the same whichever others are made with it. A tree that is already complete
 * is left as it is.
 *
 * usage: make_tree ROOT [TREE...]   (every tree when none is named) */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long long state;

static unsigned next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return (unsigned)(state >> 32);
}

static void seed(const char* tree) {
  state = 0x2545F4914F6CDD1DULL;
  for (const char* c = tree; *c; ++c) {
    state = (state ^ (unsigned char)*c) * 0x100000001B3ULL;
  }
  if (state == 0) {
    state = 1;
  }
}

static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
static const char* const exts[] = {".txt", ".wav", ".tga", ".bmp"};

/* Writes a 20-30 byte name for file number `index` into `name`. */
static void short_name(char* name, unsigned long index) {
  char id[16];
  const int idLength = snprintf(id, sizeof id, "%lx", index);
  const int length = 20 + (int)(next() % 11);
  const int stem = length - 4 - idLength;
  for (int i = 0; i < stem; ++i) {
    name[i] = letters[next() % (sizeof letters - 1)];
  }
  memcpy(name + stem, id, (size_t)idLength);
  memcpy(name + stem + idLength, exts[index % 4], 5);
}

/* Writes a 10-170 byte name for file number `index` (below 16^5) into `name`. The number is
 * written in five hex digits, so that no two names can be alike. */
static void long_name(char* name, unsigned long index) {
  static const char more[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.- abcdefghijklmnop";
  const char* ext = index % 16 == 15 ? "" : exts[index % 4];
  const int extLength = (int)strlen(ext);
  const int length = next() % 8 != 0 ? 10 + (int)(next() % 31) : 41 + (int)(next() % 130);
  const int stem = length - 5 - extLength;
  name[0] = letters[next() % (sizeof letters - 1)];
  for (int i = 1; i < stem; ++i) {
    name[i] = more[next() % (sizeof more - 1)];
  }
  snprintf(name + stem, 6, "%05lx", index);
  memcpy(name + stem + 5, ext, (size_t)extLength + 1);
}

/* Writes the name of subfolder number `index` of a long tree: every one holds a dot. */
static void dotted_name(char* name, unsigned long index) {
  static const char* const shapes[] = {"maps%03lu.v2", "a.b.c%03lu", "Sounds.%03lu.Old",
                                       "%03lu.tex",    "Dir%03lu.",  "Level%03lu.bak.d"};
  snprintf(name, 64, shapes[index % 6], index);
}

static void make_dir(const char* path) {
  if (mkdir(path, 0755) != 0 && errno != EEXIST) {
    perror(path);
    exit(1);
  }
}

/* Fills `dir` with `count` files, numbered from `first`, named by `namer`. */
static void fill(const char* dir, unsigned long first, unsigned long count,
                 void (*namer)(char*, unsigned long)) {
  char path[4096];
  char name[256];
  make_dir(dir);
  for (unsigned long i = 0; i < count; ++i) {
    namer(name, first + i);
    snprintf(path, sizeof path, "%s/%s", dir, name);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      perror(path);
      exit(1);
    }
    close(fd);
  }
}

static void short_folder(char* name, unsigned long index) {
  snprintf(name, 64, "Sub%03luDir", index);
}

struct tree {
  const char* name;
  unsigned long files;                       /* in all */
  unsigned long folders;                     /* 0: flat */
  void (*file_name)(char*, unsigned long);   /* names the files */
  void (*folder_name)(char*, unsigned long); /* names the subfolders */
};

static const struct tree trees[] = {
    {"small", 10000, 0, short_name, NULL},
    {"flat", 1000000, 0, short_name, NULL},
    {"folders", 1000000, 1000, short_name, short_folder},
    {"small-long", 10000, 0, long_name, NULL},
    {"flat-long", 1000000, 0, long_name, NULL},
    {"folders-long", 1000000, 1000, long_name, dotted_name},
};

static void make(const char* root, const struct tree* tree) {
  char path[4096];
  char marker[4096];
  snprintf(marker, sizeof marker, "%s/.%s-complete", root, tree->name);
  if (access(marker, F_OK) == 0) {
    return;
  }
  seed(tree->name);
  snprintf(path, sizeof path, "%s/%s", root, tree->name);
  if (tree->folders == 0) {
    fill(path, 0, tree->files, tree->file_name);
  } else {
    make_dir(path);
    const unsigned long each = tree->files / tree->folders;
    for (unsigned long d = 0; d < tree->folders; ++d) {
      char sub[4096 + 64];
      char name[64];
      tree->folder_name(name, d);
      snprintf(sub, sizeof sub, "%s/%s", path, name);
      fill(sub, d * each, each, tree->file_name);
    }
  }
  close(open(marker, O_WRONLY | O_CREAT, 0644));
}

int main(int argc, char** argv) {
  const size_t count = sizeof trees / sizeof trees[0];
  if (argc < 2) {
    fprintf(stderr, "usage: make_tree ROOT [TREE...]\n");
    return 2;
  }
  for (int a = 2; a < argc; ++a) {
    size_t t = 0;
    while (t < count && strcmp(trees[t].name, argv[a]) != 0) {
      ++t;
    }
    if (t == count) {
      fprintf(stderr, "make_tree: no tree named %s\n", argv[a]);
      return 2;
    }
  }
  make_dir(argv[1]);
  for (size_t t = 0; t < count; ++t) {
    int wanted = argc == 2;
    for (int a = 2; a < argc; ++a) {
      wanted |= strcmp(trees[t].name, argv[a]) == 0;
    }
    if (wanted) {
      make(argv[1], &trees[t]);
    }
  }
  return 0;
}
