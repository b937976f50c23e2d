/* Sector I/O on a block device that bypasses the page cache, for the guest.
 *
 *   guest_io read DEV FIRST COUNT OUT   COUNT 512-byte sectors from FIRST into OUT
 *   guest_io write DEV FIRST IN         IN onto DEV from sector FIRST, one sector a call
 *
 * busybox's dd reads through the page cache: one bad sector fails its whole
 * 4 KiB page, and a write reports success before the device has answered.
 * Exit 0 when done; 1 with "sector N: reason" on the first failure. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kSector = 512 };

static int usage(void) {
  fputs("usage: guest_io read DEV FIRST COUNT OUT | write DEV FIRST IN\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const int writing = strcmp(argv[1], "write") == 0;
  if (!writing && (strcmp(argv[1], "read") != 0 || argc != 6)) return usage();
  const long first = strtol(argv[3], NULL, 10);
  int dev = open(argv[2], (writing ? O_WRONLY : O_RDONLY) | O_DIRECT);
  if (dev < 0) {
    fprintf(stderr, "%s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  void* buf = NULL;
  if (writing) {
    FILE* in = fopen(argv[4], "rb");
    if (!in || posix_memalign(&buf, 4096, kSector) != 0) return 1;
    for (long s = first;; ++s) {
      size_t n = fread(buf, 1, kSector, in);
      if (n == 0) break;
      if (n < kSector) memset((char*)buf + n, 0, kSector - n);
      if (pwrite(dev, buf, kSector, s * kSector) != kSector) {
        printf("sector %ld: %s\n", s, strerror(errno));
        return 1;
      }
    }
    if (fsync(dev) != 0) {
      printf("fsync: %s\n", strerror(errno));
      return 1;
    }
    return 0;
  }
  const long count = strtol(argv[4], NULL, 10);
  if (count <= 0 || posix_memalign(&buf, 4096, (size_t)count * kSector) != 0) return usage();
  ssize_t got = pread(dev, buf, (size_t)count * kSector, first * kSector);
  if (got != count * kSector) {
    printf("sector %ld: %s\n", first, got < 0 ? strerror(errno) : "short read");
    return 1;
  }
  FILE* out = fopen(argv[5], "wb");
  if (!out || fwrite(buf, kSector, (size_t)count, out) != (size_t)count || fclose(out) != 0) {
    fprintf(stderr, "%s: %s\n", argv[5], strerror(errno));
    return 1;
  }
  return 0;
}
