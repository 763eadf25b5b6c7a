/* The floor for whole runs: the least a program must do to leave the same
 * tree a tarnwick run leaves on the benchmark trees. Each log's old lines go
 * into the same day files (header and CR LF line ends included), the log is
 * shortened by writing what it keeps to a temporary file that is renamed
 * over it, and one syncfs per log makes the day files and the temporary file
 * durable before that rename, as the run does. Reads and writes go through
 * 256-byte blocks like the run's.
 *
 *   split256 CUTOFF      e.g. split256 'Dec 30 2024', from the BBS directory
 *
 * Lines dated before CUTOFF are moved; the first line of the cutoff day goes
 * both into its day file and to the head of the shortened log.
 *
 * It knows only what the generated trees hold: CR LF (or LF) line ends, a
 * mutil log that begins with a marker line, server and node logs whose
 * every line carries a date, no Ctrl-Z, days in order. A day file left by an
 * earlier run is continued; the coming lines that repeat its lines from its
 * first line on are not written again, which covers the line an earlier run
 * left at the head of the log. Anything else ends it with status 3.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { BLOCK = 256 };
enum layout { MUTIL, SERVER, NODE };

static void die(const char* what) {
  perror(what);
  exit(1);
}

static void unsupported(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fputs("split256: ", stderr);
  vfprintf(stderr, fmt, args);
  fputs(" (not a benchmark tree)\n", stderr);
  va_end(args);
  exit(3);
}

/* ---- reading: 256-byte reads into a buffer that holds the current line --- */

struct in {
  int fd;
  const char* name;
  char* buf;
  size_t cap, start, end, scan; /* unread bytes: [start, end); no LF in [start, scan) */
  size_t ls, ll;                /* the last line given: buf + ls, ll bytes, line end excluded */
  int eof, any;
};

/* Reads one more block; keeps the last line given and the unread bytes. */
static int more(struct in* f) {
  if (f->eof) return 0;
  size_t keep = f->any && f->ls < f->start ? f->ls : f->start;
  if (f->cap - f->end < BLOCK && keep > 0) {
    memmove(f->buf, f->buf + keep, f->end - keep);
    f->start -= keep, f->end -= keep, f->scan -= keep, f->ls -= f->any ? keep : 0;
  }
  if (f->cap - f->end < BLOCK) {
    f->cap *= 2;
    if ((f->buf = realloc(f->buf, f->cap)) == NULL) die("realloc");
  }
  ssize_t got = read(f->fd, f->buf + f->end, BLOCK);
  if (got < 0) die(f->name);
  if (got == 0) f->eof = 1;
  f->end += (size_t)got;
  return got > 0;
}

/* The next line into f->ls/f->ll; 0 at the end of the file. */
static int next_line(struct in* f) {
  for (;;) {
    char* nl = memchr(f->buf + f->scan, '\n', f->end - f->scan);
    if (nl != NULL) {
      size_t at = (size_t)(nl - f->buf);
      f->ls = f->start, f->ll = at - f->start, f->any = 1;
      if (f->ll > 0 && f->buf[at - 1] == '\r') --f->ll;
      f->start = f->scan = at + 1;
      return 1;
    }
    f->scan = f->end;
    if (!more(f)) break;
  }
  if (f->start == f->end) return 0;
  unsupported("%s: last line without a line end", f->name);
  return 0;
}

static int at_end(struct in* f) { return f->start == f->end && !more(f); }

static const char* line(const struct in* f) { return f->buf + f->ls; }

/* ---- writing: a 256-byte buffer written out when full ------------------- */

struct out {
  int fd;
  size_t n;
  char buf[BLOCK];
};

static void flush(struct out* o) {
  if (o->n > 0 && write(o->fd, o->buf, o->n) != (ssize_t)o->n) die("write");
  o->n = 0;
}

static void put(struct out* o, const char* p, size_t len) {
  while (len > 0) {
    size_t n = len < BLOCK - o->n ? len : BLOCK - o->n;
    memcpy(o->buf + o->n, p, n);
    o->n += n, p += n, len -= n;
    if (o->n == BLOCK) flush(o);
  }
}

static void put_line(struct out* o, const char* p, size_t len) {
  put(o, p, len);
  put(o, "\r\n", 2);
}

/* ---- day files ----------------------------------------------------------- */

static char header39[200], header41[200];

static void make_header(char* out, int rule_width) {
  static const char rule[] = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";
  const char* title = "KVT Log Manager 1.0a";
  int t = (int)strlen(title);
  sprintf(out, "\r\n%*s%s%*s\r\n%*s%.*s%*s\r\n\r\n", 38 - t / 2, "", title, 77 - (38 - t / 2) - t,
          "", 38 - rule_width / 2, "", rule_width, rule, 77 - (38 - rule_width / 2) - rule_width,
          "");
}

/* The open day file; `old` holds the lines an earlier run left in it, of
 * which the first `matched` bytes repeat what came so far. */
struct day {
  struct out o;
  int open;
  char lday[3];
  char* old;
  size_t old_len, matched;
};

static void make_levels(char* path) {
  for (char* p = strchr(path + 5, '/'); p != NULL; p = strchr(p + 1, '/')) {
    *p = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) die(path);
    *p = '/';
  }
}

static void open_day(struct day* d, const char* year, const char* month, const char* lday,
                     const char* name, const char* header) {
  char path[4096];
  snprintf(path, sizeof path, "logs/%s%s%s/%s/%s", year, *year ? "/" : "", month, lday, name);
  memcpy(d->lday, lday, 3);
  d->open = 1, d->o.n = 0, d->old_len = d->matched = 0;
  /* The usual case, a file that is not there yet, costs one open. */
  d->o.fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (d->o.fd < 0 && errno == ENOENT) {
    make_levels(path);
    d->o.fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  }
  size_t h = strlen(header);
  if (d->o.fd >= 0) {
    put(&d->o, header, h);
    return;
  }
  if (errno != EEXIST) die(path);
  int fd = open(path, O_RDONLY);
  if (fd < 0) die(path);
  size_t cap = 0;
  ssize_t got;
  do {
    if (d->old_len + BLOCK > cap && (d->old = realloc(d->old, cap = 2 * cap + BLOCK)) == NULL)
      die("realloc");
    if ((got = read(fd, d->old + d->old_len, BLOCK)) < 0) die(path);
    d->old_len += (size_t)got;
  } while (got > 0);
  close(fd);
  if ((d->o.fd = open(path, O_WRONLY | O_APPEND)) < 0) die(path);
  if (d->old_len == 0) {
    put(&d->o, header, h);
    return;
  }
  if (d->old_len < h || memcmp(d->old, header, h) != 0) unsupported("%s: no header", path);
  memmove(d->old, d->old + h, d->old_len -= h);
}

/* Writes a line into the day file, unless it repeats the file's next line. */
static void archive(struct day* d, const char* p, size_t len) {
  if (d->matched < d->old_len) {
    const char* want = d->old + d->matched;
    if (d->old_len - d->matched >= len + 2 && memcmp(want, p, len) == 0 &&
        memcmp(want + len, "\r\n", 2) == 0) {
      d->matched += len + 2;
      return;
    }
    /* Not a repeat after all: what was held back goes in first. */
    put(&d->o, d->old, d->matched);
    d->old_len = 0;
  }
  put_line(&d->o, p, len);
}

static void close_day(struct day* d) {
  if (!d->open) return;
  flush(&d->o);
  if (close(d->o.fd) != 0) die("close");
  d->open = 0;
}

/* ---- dates --------------------------------------------------------------- */

/* "Dec 30 2024" as a number that sorts like the day, or -1. */
static long day_key(const char* t) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  long m = 0;
  while (m < 12 && memcmp(months + 3 * m, t, 3) != 0) ++m;
  if (m == 12) return -1;
  for (int i = 4; i < 11; ++i) {
    if (i != 6 && (t[i] < '0' || t[i] > '9')) return -1;
  }
  long day = (t[4] - '0') * 10 + t[5] - '0';
  return atol(t + 7) * 1000 + m * 50 + day;
}

/* ---- one log --------------------------------------------------------------- */

struct run {
  char cutoff[12];
  long cutoff_key;
  char year[5]; /* of the mutil log's last marker line; the server lines' year */
};

static void field(char* to, const char* p, size_t len, size_t column, size_t count) {
  size_t n = column > len ? 0 : len - (column - 1) < count ? len - (column - 1) : count;
  memcpy(to, p + column - 1, n);
  to[n] = '\0';
}

/* Moves the old lines of a mutil log: a marker line names the day of the
 * lines after it; the marker of the cutoff day is the last line moved. */
static void read_mutil(struct run* r, struct in* f, struct day* d, const char* name) {
  char date[12] = "", month[4], lday[3];
  while (strcmp(date, r->cutoff) != 0 && !at_end(f)) {
    next_line(f);
    if (f->ll == 0) continue;
    if (memmem(line(f), f->ll, " MUTIL ", 7) != NULL) {
      field(date, line(f), f->ll, 41, 11);
      field(r->year, line(f), f->ll, 48, 4);
      field(month, line(f), f->ll, 41, 3);
      field(lday, line(f), f->ll, 45, 2);
      if (d->open && strcmp(lday, d->lday) != 0) close_day(d);
      if (!d->open) open_day(d, r->year, month, lday, name, header39);
    } else if (!d->open) {
      unsupported("%s: lines before the first marker line", name);
    }
    archive(d, line(f), f->ll);
  }
}

/* Moves the old lines of a server or node log, up to and with the first
 * line of the cutoff day. Separator lines of node logs are dropped. */
static void read_dated(struct run* r, struct in* f, struct day* d, enum layout layout,
                       const char* name, const char* header) {
  char date[12], last[12] = "", year[5];
  long ch = -1;
  for (;;) {
    if (!next_line(f)) unsupported("%s: empty", name);
    if (layout == NODE && f->ll >= 3 && memcmp(line(f), "---", 3) == 0 && !next_line(f))
      unsupported("%s: ends with a separator line", name);
    if (f->ll < (layout == NODE ? 11u : 7u)) unsupported("%s: a line without a date", name);
    memcpy(date, line(f), 7);
    memcpy(date + 7, layout == NODE ? line(f) + 7 : r->year, 4);
    date[11] = '\0';
    if (strcmp(date, last) != 0) {
      long key = day_key(date);
      if (key < 0) unsupported("%s: bad date \"%s\"", name, date);
      ch = key < r->cutoff_key ? -1 : key > r->cutoff_key;
      memcpy(last, date, 12);
    }
    if (layout == NODE) memcpy(year, date + 7, 5);
    char month[4] = {date[0], date[1], date[2], 0}, lday[3] = {date[4], date[5], 0};
    if (d->open && strcmp(lday, d->lday) != 0) close_day(d);
    if (!d->open) open_day(d, layout == NODE ? year : r->year, month, lday, name, header);
    archive(d, line(f), f->ll);
    if (ch >= 0 || at_end(f)) return;
  }
}

/* One log: its old lines into the day files, then the main log shortened
 * to the line the reading stopped at and everything after it. */
static void split(struct run* r, const char* name, enum layout layout, const char* header) {
  char path[300], temp[300];
  snprintf(path, sizeof path, "logs/%s", name);
  struct in f = {.name = path, .cap = 65536};
  if ((f.fd = open(path, O_RDONLY)) < 0) {
    if (errno == ENOENT) return;
    die(path);
  }
  if ((f.buf = malloc(f.cap)) == NULL) die("malloc");
  struct day d = {.open = 0};
  if (layout == MUTIL) {
    read_mutil(r, &f, &d, name);
  } else {
    if (layout == SERVER && r->year[0] == '\0') unsupported("%s: no year from the mutil log", name);
    read_dated(r, &f, &d, layout, name, header);
  }
  if (!f.any) unsupported("%s: empty", name);
  close_day(&d);
  free(d.old);

  snprintf(temp, sizeof temp, "logs/%.*s.bak", (int)strlen(name) - 4, name);
  struct out t = {.n = 0};
  if ((t.fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666)) < 0) die(temp);
  put_line(&t, line(&f), f.ll);
  put(&t, f.buf + f.start, f.end - f.start);
  for (;;) {
    ssize_t got = read(f.fd, f.buf, BLOCK);
    if (got < 0) die(path);
    if (got == 0) break;
    put(&t, f.buf, (size_t)got);
  }
  flush(&t);
  /* The day files and the shortened log reach the disk before the rename
   * drops the old lines from the main log. */
  if (syncfs(t.fd) != 0) die("syncfs");
  if (close(t.fd) != 0) die(temp);
  close(f.fd);
  free(f.buf);
  if (rename(temp, path) != 0) die(path);
}

int main(int argc, char** argv) {
  struct run r = {.year = ""};
  if (argc != 2 || strlen(argv[1]) != 11 || (r.cutoff_key = day_key(argv[1])) < 0) {
    fprintf(stderr, "usage: split256 CUTOFF   (a date such as 'Dec 30 2024')\n");
    return 2;
  }
  memcpy(r.cutoff, argv[1], 12);
  make_header(header39, 39);
  make_header(header41, 41);
  static const struct {
    const char* name;
    enum layout layout;
    const char* header;
  } fixed[] = {
      {"mutil.log", MUTIL, header39},          {"server_binkp.log", SERVER, header39},
      {"fidopoll.log", SERVER, header39},      {"server_telnet.log", SERVER, header39},
      {"server_events.log", SERVER, header39}, {"server_nntp.log", SERVER, header41},
  };
  for (size_t i = 0; i < sizeof fixed / sizeof fixed[0]; ++i)
    split(&r, fixed[i].name, fixed[i].layout, fixed[i].header);
  for (int n = 0; n <= 255; ++n) {
    char name[16];
    snprintf(name, sizeof name, "node%d.log", n);
    split(&r, name, NODE, header41);
  }
  return 0;
}
