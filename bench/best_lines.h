/* The best-case lister's lines: memory for them in huge pages, and each line made a word at a
 * time, as fast as a line can be made in one thread. Its own die() ends the program. */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "dirent64.h"

static void die(const char* what) {
  perror(what);
  exit(1);
}

#define ONES 0x0101010101010101ULL
#define LOW7 0x7f7f7f7f7f7f7f7fULL
#define HIGH 0x8080808080808080ULL
/* A line at the most: a folder path of PATH_MAX, a name of 255 bytes, '|', 16 and CR LF. */
#define LINE_ROOM (4096 + 256 + 32)
#define HUGE ((size_t)2 << 20)

/* Reserves `size` bytes of address space on a 2 MiB boundary, to be backed by huge pages where
 * it is written: in this program, fresh memory costs more in faults than in clearing. */
static char* map_huge(size_t size) {
  char* const base = mmap(NULL, size + HUGE, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    die("mmap");
  }
  char* const aligned = (char*)(((uintptr_t)base + HUGE - 1) & ~(uintptr_t)(HUGE - 1));
  madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

/* A stretch of memory for lines: address space reserved once, far beyond any list, that the
 * system backs only where it is written. */
struct area {
  char* base;
  size_t used;
};

#define AREA_ROOM ((size_t)16 << 30)

static void area_init(struct area* a) {
  a->base = map_huge(AREA_ROOM);
  a->used = 0;
}

/* Where the next `need` bytes go. */
static inline char* area_room(struct area* a, size_t need) {
  if (a->used + need > AREA_ROOM) {
    fprintf(stderr, "best_lister: the list is over %zu bytes\n", AREA_ROOM);
    exit(1);
  }
  return a->base + a->used;
}

static inline uint64_t load64(const char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* 0x80 in each byte of v that is zero, and nothing else. */
static inline uint64_t zero_bytes(uint64_t v) {
  return ~(((v & LOW7) + LOW7) | v | LOW7);
}

/* The length of an entry's name, from its record length: the name's NUL stands within the last
 * eight bytes a record of that length can hold a name in. */
static inline size_t name_length(const struct linux_dirent64* e) {
  const long from = (long)e->d_reclen - 27;
  const size_t start = from > 0 ? (size_t)from : 0;
  const uint64_t zeros = zero_bytes(load64(e->d_name + start));
  return start + (size_t)(__builtin_ctzll(zeros) >> 3);
}

/* Whether the name holds a byte a list line cannot carry (CR, LF, '|' or '\'); sets *dot to
 * its last '.', or to -1. */
static inline int scan_name(const char* name, size_t length, long* dot) {
  uint64_t unfit = 0;
  *dot = -1;
  for (size_t i = 0; i < length; i += 8) {
    const uint64_t v = load64(name + i);
    const uint64_t valid = length - i >= 8 ? ~0ULL : (1ULL << ((length - i) * 8)) - 1;
    const uint64_t dots = zero_bytes(v ^ ('.' * ONES)) & valid;
    if (dots) {
      *dot = (long)i + (63 - __builtin_clzll(dots)) / 8;
    }
    unfit |= (zero_bytes(v ^ ('\r' * ONES)) | zero_bytes(v ^ ('\n' * ONES)) |
              zero_bytes(v ^ ('|' * ONES)) | zero_bytes(v ^ ('\\' * ONES))) &
             valid;
  }
  return unfit != 0;
}

static inline uint64_t upper64(uint64_t v) {
  const uint64_t h = v & LOW7;
  const uint64_t from_a = h + (0x80 - 'a') * ONES;
  const uint64_t past_z = h + (0x80 - 'z' - 1) * ONES;
  return v - (((from_a & ~past_z & ~v) & HIGH) >> 2);
}

/* Writes the resource name of a name whose last '.' is at `dot`: the part before the dot, at most
 * 16 bytes of it, upper-cased; nothing when the dot comes first. A name without a dot (-1) is
 * named whole, unless its folder's path holds one: the last dot of the whole path counts, and
 * one before the name leaves nothing. May write up to 16 bytes; returns how many count. */
static inline size_t put_res_name(char* out, const char* name, size_t length, long dot,
                                  int folderDot) {
  const size_t stem = dot >= 0 ? (size_t)dot : folderDot ? 0 : length;
  const uint64_t a = upper64(load64(name)), b = upper64(load64(name + 8));
  memcpy(out, &a, 8);
  memcpy(out + 8, &b, 8);
  return stem < 16 ? stem : 16;
}

/* Writes "prefix name|RESNAME\r\n"; returns its length. */
static inline size_t put_line(char* out, const char* prefix, size_t prefixLength, int prefixDot,
                              const char* name, size_t length, long dot) {
  memcpy(out, prefix, prefixLength);
  char* p = out + prefixLength;
  memcpy(p, name, length);
  p += length;
  *p++ = '|';
  p += put_res_name(p, name, length, dot, prefixDot);
  *p++ = '\r';
  *p++ = '\n';
  return (size_t)(p - out);
}
