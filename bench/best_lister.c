/* The best-case lister: writes the same list file as tamrisk, in the same words
 * (best_lister DIRECTORY OUTPUT [MODE]), doing as little as plain C on one thread can. It reads
 * each folder with getdents64 into a 1 MiB buffer, as the bare read does, and formats each
 * buffer's lines at once into memory mapped with huge pages: in flat mode into an area for each
 * kind, so that one pass serves them all; in folder mode into one. It then writes the
 * list with one writev into a new file beside the list, fsyncs it, renames it over the list and
 * syncs the folder.
 * Names are measured and searched eight bytes at a time.
 *
 * It knows only what the benchmark needs: no warnings, no failure report beyond a message. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "best_lines.h"
#include "dirent64.h"
#include "sync_folder.h"

/* Entries are read here, 1 MiB at a time; the rest of its 2 MiB page lets a name be loaded
 * eight or sixteen bytes at a time past its end. */
static char* buffer;
#define READ_SIZE ((size_t)1 << 20)

/* Whether an entry is a folder, following a link as the peer does; `at` is its folder. */
static inline int is_dir(int at, const struct linux_dirent64* e) {
  if (e->d_type == DT_DIR) {
    return 1;
  }
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) {
    return 0;
  }
  struct stat st;
  return fstatat(at, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

static inline int dots_only(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

/* Reads the next entries of `fd` into the buffer; returns their bytes, 0 at the end. */
static size_t read_some(int fd) {
  const long got = syscall(SYS_getdents64, fd, buffer, READ_SIZE);
  return got > 0 ? (size_t)got : 0;
}

#define FOR_EACH_ENTRY(fd, e)                                                             \
  for (size_t got_ = read_some(fd); got_ > 0; got_ = read_some(fd))                       \
    for (size_t at_ = 0; at_ < got_;                                                      \
         at_ += ((const struct linux_dirent64*)(buffer + at_))->d_reclen)                 \
      for (const struct linux_dirent64* e = (const struct linux_dirent64*)(buffer + at_); \
           e != NULL; e = NULL)

/* Flat mode's kinds, in the list's order: a file whose name ends in `extension`, in any letter
 * case, goes into the section headed `header`. tamrisk's own table is kFlatKinds
 * (src/listing/sections.h): its tests hold this table (best_lister --kinds) against it, kind
 * for kind, and run this lister beside tamrisk on a file of each kind. */
static const struct kind {
  const char* extension; /* at most 8 bytes */
  const char* header;
} kinds[] = {
    {".txt", ":TEXT"},
    {".wav", ":SOUNDS"},
    {".tga", ":TEXTURES"},
};
#define KINDS (sizeof kinds / sizeof kinds[0])

/* A kind's extension as it stands in the last eight bytes of a name read as one word (the
 * name's last byte the word's highest): name ends in it when (word | fold) & keep == ext. */
static struct ending {
  uint64_t ext;  /* the extension, lower-case, in the word's highest bytes */
  uint64_t fold; /* 0x20 in each byte of a letter of it, so that an upper-case one matches */
  uint64_t keep; /* 0xff in each byte of it */
  size_t length;
} endings[KINDS];

static void endings_init(void) {
  for (size_t k = 0; k < KINDS; ++k) {
    const char* const extension = kinds[k].extension;
    struct ending* const ending = &endings[k];
    ending->length = strlen(extension);
    if (ending->length == 0 || ending->length > 8) {
      fprintf(stderr, "best_lister: the extension \"%s\" is not of 1 to 8 bytes\n", extension);
      exit(2);
    }
    for (size_t i = 0; i < ending->length; ++i) {
      const unsigned shift = (unsigned)(8 - ending->length + i) * 8;
      uint64_t c = (unsigned char)extension[i];
      if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        c |= 0x20;
        ending->fold |= 0x20ULL << shift;
      }
      ending->ext |= c << shift;
      ending->keep |= 0xffULL << shift;
    }
  }
}

/* Flat mode: one pass sorts the files of `folder` by extension into an area for each kind. */
static void list_flat(int fd, const char* folder, size_t folderLength,
                      struct area sections[KINDS]) {
  FOR_EACH_ENTRY(fd, e) {
    const size_t length = name_length(e);
    /* The name's last eight bytes: a short name's word begins in its record's header, which
     * `keep` leaves out. */
    const uint64_t last = load64(e->d_name + length - 8);
    size_t kind = 0;
    while (kind < KINDS &&
           (length < endings[kind].length ||
            ((last | endings[kind].fold) & endings[kind].keep) != endings[kind].ext)) {
      ++kind;
    }
    if (kind == KINDS) {
      continue;
    }
    long dot;
    if (scan_name(e->d_name, length, &dot) || is_dir(fd, e)) {
      continue;
    }
    struct area* a = &sections[kind];
    a->used += put_line(area_room(a, LINE_ROOM), folder, folderLength, 0, e->d_name, length, dot);
  }
}

/* Folder mode: a section for each subfolder of `folder`, in the order the folder gives them. */
static void list_folders(int fd, const char* folder, size_t folderLength, struct area* out) {
  /* The subfolders' names, read first so that the buffer serves each subfolder in turn. */
  struct area names;
  area_init(&names);
  FOR_EACH_ENTRY(fd, e) {
    const size_t length = name_length(e);
    long dot;
    if (dots_only(e->d_name) || scan_name(e->d_name, length, &dot) || !is_dir(fd, e)) {
      continue;
    }
    memcpy(area_room(&names, length + 17), e->d_name, length + 1);
    names.used += length + 1;
  }
  char prefix[LINE_ROOM];
  memcpy(prefix, folder, folderLength);
  const int folderDot = memchr(folder, '.', folderLength) != NULL;
  for (size_t n = 0; n < names.used;) {
    const char* sub = names.base + n;
    const size_t subLength = strlen(sub);
    n += subLength + 1;
    long dot;
    scan_name(sub, subLength, &dot);
    char* p = area_room(out, LINE_ROOM);
    *p = ':';
    const size_t res = put_res_name(p + 1, sub, subLength, dot, folderDot);
    memcpy(p + 1 + res, "\r\n", 2);
    out->used += res + 3;
    if (folderLength + subLength + 1 >= sizeof prefix - 256) {
      continue;
    }
    memcpy(prefix + folderLength, sub, subLength);
    prefix[folderLength + subLength] = '\\';
    const size_t prefixLength = folderLength + subLength + 1;
    const int prefixDot = folderDot || dot >= 0;
    const int subFd = openat(fd, sub, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (subFd < 0) {
      continue;
    }
    FOR_EACH_ENTRY(subFd, e) {
      const size_t length = name_length(e);
      if (dots_only(e->d_name) || scan_name(e->d_name, length, &dot) || is_dir(subFd, e)) {
        continue;
      }
      out->used += put_line(area_room(out, LINE_ROOM), prefix, prefixLength, prefixDot, e->d_name,
                            length, dot);
    }
    close(subFd);
  }
}

/* Writes every byte of `parts`. */
static void write_all(int fd, struct iovec* parts, int count) {
  while (count > 0) {
    ssize_t done = writev(fd, parts, count);
    if (done < 0) {
      die("write");
    }
    while (count > 0 && (size_t)done >= parts->iov_len) {
      done -= (ssize_t)parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = (char*)parts->iov_base + done;
      parts->iov_len -= (size_t)done;
    }
  }
}

static void lower(char* word) {
  for (; *word; ++word) {
    if (*word >= 'A' && *word <= 'Z') {
      *word += 32;
    }
  }
}

int main(int argc, char** argv) {
  /* The kinds, a line each: the mask as tamrisk's table has it, a space and the header; the
   * tests hold them against kFlatKinds. */
  if (argc == 2 && strcmp(argv[1], "--kinds") == 0) {
    for (size_t k = 0; k < KINDS; ++k) {
      printf("*%s %s\n", kinds[k].extension, kinds[k].header);
    }
    return 0;
  }
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: best_lister DIRECTORY OUTPUT [MODE], or best_lister --kinds\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    lower(argv[i]);
  }
  const int folderMode = argc == 4 && strchr(argv[3], '1') != NULL;

  /* The folder as the list writes it, ending in '\', and as the system reads it. */
  const size_t dirLength = strlen(argv[1]);
  if (dirLength == 0 || dirLength > 4000) {
    fprintf(stderr, "best_lister: unfit DIRECTORY\n");
    return 2;
  }
  char folder[4096], system[4096];
  memcpy(folder, argv[1], dirLength + 1);
  size_t folderLength = dirLength;
  if (folder[folderLength - 1] != '\\') {
    folder[folderLength++] = '\\';
  }
  for (size_t i = 0; i < folderLength; ++i) {
    system[i] = folder[i] == '\\' ? '/' : folder[i];
  }
  system[folderLength] = 0;

  buffer = map_huge(HUGE);
  endings_init();
  /* Each kind's section in flat mode: its header, a line end, its lines; then the closing line
   * end. */
  struct area sections[KINDS];
  struct iovec parts[3 * KINDS + 1];
  int count = 0;
  const int fd = open(system, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderMode) {
    area_init(&sections[0]);
    if (fd >= 0) {
      list_folders(fd, folder, folderLength, &sections[0]);
    }
    parts[count++] = (struct iovec){sections[0].base, sections[0].used};
  } else {
    for (size_t k = 0; k < KINDS; ++k) {
      area_init(&sections[k]);
    }
    if (fd >= 0) {
      list_flat(fd, folder, folderLength, sections);
    }
    for (size_t k = 0; k < KINDS; ++k) {
      if (sections[k].used > 0) {
        parts[count++] = (struct iovec){(void*)kinds[k].header, strlen(kinds[k].header)};
        parts[count++] = (struct iovec){"\r\n", 2};
        parts[count++] = (struct iovec){sections[k].base, sections[k].used};
      }
    }
  }
  parts[count++] = (struct iovec){"\r\n", 2};

  char path[4200], temp[4300];
  snprintf(path, sizeof path, "%s.lst", argv[2]);
  snprintf(temp, sizeof temp, "%s.%d.tmp", path, (int)getpid());
  const int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    die(temp);
  }
  write_all(out, parts, count);
  if (fsync(out) != 0) {
    die("fsync");
  }
  close(out);
  if (rename(temp, path) != 0) {
    die(path);
  }
  if (sync_folder(path) != 0) {
    die("the list's folder");
  }
  return 0;
}
