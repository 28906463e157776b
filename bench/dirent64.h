/* A record of getdents64, which the C library does not declare. */
#ifndef TAMRISK_BENCH_DIRENT64_H
#define TAMRISK_BENCH_DIRENT64_H

struct linux_dirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

#endif
