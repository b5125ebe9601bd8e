/* Holds a program at a chosen point of its work, for end-to-end tests that
 * must act while it is there: send a signal, kill the X server, look at the
 * files. Built with the tests only, and loaded with LD_PRELOAD:
 *
 *   LD_PRELOAD=.../libtolm8_hold_preload.so
 *   TOLM8_HOLD_PATTERN=PATTERN  fnmatch(3) pattern (flags 0, so '*' also
 *                               matches '/') for the whole path of a call
 *   TOLM8_HOLD_FLAG=FILE        the hold lasts while FILE exists
 *   TOLM8_HOLD_OPS=open|rename|mkdir
 *                               which calls count (default: open and
 *                               rename; mkdir only when named)
 *   TOLM8_HOLD_SKIP=N           let the first N matching calls pass (default 0)
 *
 * A matching call is open, open64, openat, openat64, creat, creat64, fopen,
 * fopen64 (and the fortified __open_2, __open64_2, __openat_2,
 * __openat64_2) of a matching path, rename, renameat, renameat2, link,
 * linkat (counted as renames) with a matching source or target, or mkdir,
 * mkdirat of a matching path (the directories of an installation are made
 * with mkdir(2): a pattern ending in
 * "/hold" with TOLM8_HOLD_OPS=mkdir holds the run before the first entry
 * below a new directory "hold"). When such a call comes and FILE exists, the
 * calling thread creates FILE.reached (so the test knows the program is
 * there) and waits until FILE is removed, for at most 60 seconds; then the
 * call goes on as usual. Only that thread waits: the rest of the process
 * (the main thread and its signal handling) runs on. Without FILE nothing
 * ever waits, so one hold is released for good by removing FILE.
 *
 * Two more files say what the rest of the process did meanwhile, for a test
 * that must not act before it has happened:
 *   FILE.signalled  made each time the program's own handler of SIGINT,
 *                   SIGTERM or SIGHUP (installed with sigaction while
 *                   TOLM8_HOLD_FLAG is set) has returned; a handler that
 *                   ends the process makes none.
 *   FILE.joining    made when a thread starts to wait for another's end
 *                   (pthread_join) while a thread is held.
 *
 * Calls are matched by path, not by what the program means by them, so the
 * hold works whichever helper does the job (a rename(2) or a child process
 * that itself is not preloaded is another matter: children inherit
 * LD_PRELOAD, and a child's call holds the child). A path relative to a
 * directory descriptor is matched as the whole path it names: the
 * descriptor's directory (from /proc/self/fd) followed by "/" and the path,
 * the directory alone for "" and ".".
 *
 * A test program that runs the wizard in its own process (wizard_tests)
 * links this file in instead: its definitions then stand before the C
 * library's for all of that program's calls, and the test sets the variables
 * above with setenv(3) around the run it holds.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*open2_fn)(const char*, int);
typedef int (*openat2_fn)(int, const char*, int);
typedef int (*creat_fn)(const char*, mode_t);
typedef FILE* (*fopen_fn)(const char*, const char*);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);
typedef int (*link_fn)(const char*, const char*);
typedef int (*linkat_fn)(int, const char*, int, const char*, int);

static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }

static int s_skipped = 0;
/* Threads waiting in a hold now. */
static int s_holding = 0;

/* Makes the (empty) file |path| with system calls only: safe in a signal
 * handler, and never held itself. */
static void make_mark(const char* path) {
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) syscall(SYS_close, fd);
}

/* True when a call of kind |op| ("open", "rename" or "mkdir") on |path|
 * must hold. */
static int matches(const char* op, const char* path) {
  const char* pattern = getenv("TOLM8_HOLD_PATTERN");
  const char* ops = getenv("TOLM8_HOLD_OPS");
  if (!pattern || !*pattern || !path) return 0;
  if (ops && *ops) {
    if (strcmp(ops, op) != 0) return 0;
  } else if (strcmp(op, "mkdir") == 0) {
    return 0;
  }
  return fnmatch(pattern, path, 0) == 0;
}

/* The whole path that |path| names relative to the directory descriptor
 * |dir|, in |buffer| (|path| itself where it names it alone). */
static const char* whole(int dir, const char* path, char* buffer, size_t size) {
  const char* pattern = getenv("TOLM8_HOLD_PATTERN");
  if (!pattern || !*pattern || dir == AT_FDCWD || !path || path[0] == '/') return path;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  const int saved = errno;
  const ssize_t length = readlink(link, buffer, size - 1);
  errno = saved;
  if (length <= 0) return path;
  buffer[length] = '\0';
  if (path[0] != '\0' && strcmp(path, ".") != 0)
    snprintf(buffer + length, size - (size_t)length, "/%s", path);
  return buffer;
}

static void hold(const char* op, const char* path1, const char* path2) {
  if (!matches(op, path1) && !matches(op, path2)) return;
  const char* flag = getenv("TOLM8_HOLD_FLAG");
  if (!flag || !*flag) return;
  const char* skip = getenv("TOLM8_HOLD_SKIP");
  if (skip && __atomic_fetch_add(&s_skipped, 1, __ATOMIC_SEQ_CST) < atoi(skip)) return;
  if (access(flag, F_OK) != 0) return;

  char reached[4096];
  snprintf(reached, sizeof reached, "%s.reached", flag);
  int saved = errno;
  __atomic_add_fetch(&s_holding, 1, __ATOMIC_SEQ_CST);
  make_mark(reached);
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 6000 && access(flag, F_OK) == 0; ++i) {
    struct timespec left = step;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  __atomic_sub_fetch(&s_holding, 1, __ATOMIC_SEQ_CST);
  errno = saved;
}

/* The program's own handlers, by signal, and the file that says one ran. */
static struct sigaction s_handlers[NSIG];
static char s_signalled[4096];

static void after_handler(int sig, siginfo_t* info, void* context) {
  const struct sigaction* own = &s_handlers[sig];
  if (own->sa_flags & SA_SIGINFO) {
    own->sa_sigaction(sig, info, context);
  } else {
    own->sa_handler(sig);
  }
  const int saved = errno;
  make_mark(s_signalled);
  errno = saved;
}

typedef int (*sigaction_fn)(int, const struct sigaction*, struct sigaction*);

int sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
  sigaction_fn real = (sigaction_fn)next_symbol("sigaction");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  const char* flag = getenv("TOLM8_HOLD_FLAG");
  const int termination = sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
  const int own = action && flag && *flag && termination &&
                  ((action->sa_flags & SA_SIGINFO) ||
                   (action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN));
  if (!own) return real(sig, action, old);
  snprintf(s_signalled, sizeof s_signalled, "%s.signalled", flag);
  struct sigaction wrapped = *action;
  wrapped.sa_sigaction = after_handler;
  wrapped.sa_flags |= SA_SIGINFO;
  s_handlers[sig] = *action;
  return real(sig, &wrapped, old);
}

typedef int (*pthread_join_fn)(pthread_t, void**);

int pthread_join(pthread_t thread, void** result) {
  const char* flag = getenv("TOLM8_HOLD_FLAG");
  if (flag && *flag && __atomic_load_n(&s_holding, __ATOMIC_SEQ_CST) > 0) {
    char joining[4096];
    snprintf(joining, sizeof joining, "%s.joining", flag);
    make_mark(joining);
  }
  return ((pthread_join_fn)next_symbol("pthread_join"))(thread, result);
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_LIKE(name)                                      \
  int name(const char* path, int flags, ...) {               \
    va_list args;                                            \
    va_start(args, flags);                                   \
    mode_t mode = mode_of(flags, args);                      \
    va_end(args);                                            \
    hold("open", path, NULL);                                \
    return ((open_fn)next_symbol(#name))(path, flags, mode); \
  }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                \
  int name(int dir, const char* path, int flags, ...) {                  \
    va_list args;                                                        \
    va_start(args, flags);                                               \
    mode_t mode = mode_of(flags, args);                                  \
    va_end(args);                                                        \
    char whole_path[4096];                                               \
    hold("open", whole(dir, path, whole_path, sizeof whole_path), NULL); \
    return ((openat_fn)next_symbol(#name))(dir, path, flags, mode);      \
  }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

#define OPEN2_LIKE(name)                                \
  int name(const char* path, int flags) {               \
    hold("open", path, NULL);                           \
    return ((open2_fn)next_symbol(#name))(path, flags); \
  }
OPEN2_LIKE(__open_2)
OPEN2_LIKE(__open64_2)

#define OPENAT2_LIKE(name)                                               \
  int name(int dir, const char* path, int flags) {                       \
    char whole_path[4096];                                               \
    hold("open", whole(dir, path, whole_path, sizeof whole_path), NULL); \
    return ((openat2_fn)next_symbol(#name))(dir, path, flags);           \
  }
OPENAT2_LIKE(__openat_2)
OPENAT2_LIKE(__openat64_2)

#define CREAT_LIKE(name)                               \
  int name(const char* path, mode_t mode) {            \
    hold("open", path, NULL);                          \
    return ((creat_fn)next_symbol(#name))(path, mode); \
  }
CREAT_LIKE(creat)
CREAT_LIKE(creat64)

#define FOPEN_LIKE(name)                               \
  FILE* name(const char* path, const char* mode) {     \
    hold("open", path, NULL);                          \
    return ((fopen_fn)next_symbol(#name))(path, mode); \
  }
FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)

int rename(const char* from, const char* to) {
  hold("rename", from, to);
  return ((rename_fn)next_symbol("rename"))(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  char whole_from[4096], whole_to[4096];
  hold("rename", whole(fromDir, from, whole_from, sizeof whole_from),
       whole(toDir, to, whole_to, sizeof whole_to));
  return ((renameat_fn)next_symbol("renameat"))(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  char whole_from[4096], whole_to[4096];
  hold("rename", whole(fromDir, from, whole_from, sizeof whole_from),
       whole(toDir, to, whole_to, sizeof whole_to));
  return ((renameat2_fn)next_symbol("renameat2"))(fromDir, from, toDir, to, flags);
}

/* A finished file without a name gets its name by a link: for a hold it is
 * the rename of a finished file into place. */
int link(const char* from, const char* to) {
  hold("rename", from, to);
  return ((link_fn)next_symbol("link"))(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  char whole_from[4096], whole_to[4096];
  hold("rename", whole(fromDir, from, whole_from, sizeof whole_from),
       whole(toDir, to, whole_to, sizeof whole_to));
  return ((linkat_fn)next_symbol("linkat"))(fromDir, from, toDir, to, flags);
}

/* A sanitizer's runtime makes the folder of its log with mkdir while it is
 * starting, before any dynamic lookup may be used: the directory calls go to
 * the system directly (the C library's wrappers do nothing else), and this
 * file is built without sanitizers (tests/app/CMakeLists.txt). */
int mkdir(const char* path, mode_t mode) {
  hold("mkdir", path, NULL);
  return (int)syscall(SYS_mkdirat, AT_FDCWD, path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  char whole_path[4096];
  hold("mkdir", whole(dir, path, whole_path, sizeof whole_path), NULL);
  return (int)syscall(SYS_mkdirat, dir, path, mode);
}
