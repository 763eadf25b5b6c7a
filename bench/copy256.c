/* The floor the benchmark compares against: every byte of each file read
 * once and written once through 256-byte blocks, as `dd bs=256` does, but in
 * one process. Starting a process costs about 20 ms on some machines, which
 * would swamp a tree of 262 small logs copied by one dd each. At the end one
 * syncfs makes the copies durable, as the run makes what it wrote durable
 * before it lets go of a log: a copy that could still be lost is no floor
 * for a job that may never lose a line.
 *
 *   copy256 OUTDIR FILE...   copies each FILE to OUTDIR/<its base name>
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int copy(const char* from, const char* dir) {
  const char* base = strrchr(from, '/');
  base = base ? base + 1 : from;
  char to[4096];
  snprintf(to, sizeof to, "%s/%s", dir, base);
  int in = open(from, O_RDONLY);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) return perror(in < 0 ? from : to), 1;
  char block[256];
  ssize_t got;
  while ((got = read(in, block, sizeof block)) > 0) {
    if (write(out, block, (size_t)got) != got) return perror(to), 1;
  }
  close(in);
  return close(out) != 0 || got < 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return fprintf(stderr, "usage: copy256 OUTDIR FILE...\n"), 2;
  for (int i = 2; i < argc; ++i) {
    if (copy(argv[i], argv[1]) != 0) return 1;
  }
  int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (dir < 0 || syncfs(dir) != 0) return perror(argv[1]), 1;
  return close(dir) != 0;
}
