// SPDX-License-Identifier: GPL-2.0-or-later
// The waits of lock_waits.h. The executable exports these definitions (ENABLE_EXPORTS), so
// the shared libraries' calls (the C++ library's condition variables and joins, Qt's and
// GLib's futex waits) reach them as the program's own do; each finds the C library's entry
// point after it (RTLD_NEXT) and calls that. Only the watched thread times anything.
#define _GNU_SOURCE
#include "lock_waits.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <errno.h>
#include <execinfo.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static _Thread_local int watched;
// Set while the watched thread names a wait: the stack's own locks are not named again.
static _Thread_local int telling;
static _Atomic long long waitedNs;
static _Atomic long long paintNs;
static _Atomic long long idleNs;
static _Atomic long long tellNs;

static void findQtPainting(void);

void lockWaitsWatchThisThread(void) {
  findQtPainting();
  watched = 1;
}

double lockWaitSeconds(void) {
  return (double)atomic_load_explicit(&waitedNs, memory_order_relaxed) * 1e-9;
}

double paintWaitSeconds(void) {
  return (double)atomic_load_explicit(&paintNs, memory_order_relaxed) * 1e-9;
}

double idleSeconds(void) {
  return (double)atomic_load_explicit(&idleNs, memory_order_relaxed) * 1e-9;
}

void lockWaitsTellLongerThan(double seconds) {
  atomic_store(&tellNs, (long long)(seconds * 1e9));
}

static long long nowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A wait of the watched thread ends; `painting`: one for Qt's own image helpers.
static void waitedFor(const char* what, long long since, int painting) {
  const long long ns = nowNs() - since;
  atomic_fetch_add_explicit(painting ? &paintNs : &waitedNs, ns, memory_order_relaxed);
  const long long tell = atomic_load_explicit(&tellNs, memory_order_relaxed);
  if (tell <= 0 || ns <= tell || telling) return;
  telling = 1;
  fprintf(stderr, "# main thread waited %.1f ms in %s%s:\n", (double)ns * 1e-6, what,
          painting ? " for Qt's painting helpers" : "");
  void* frames[48];
  const int depth = backtrace(frames, 48);
  backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  telling = 0;
}

static void waited(const char* what, long long since) {
  waitedFor(what, since, 0);
}

// The C library's entry point `name` (of `version` where the library keeps several).
static void* next(const char* name, const char* version) {
  void* fn = version ? dlvsym(RTLD_NEXT, name, version) : NULL;
  return fn ? fn : dlsym(RTLD_NEXT, name);
}

// Looks the entry point up once; a data pointer becomes a function pointer through memcpy,
// which ISO C leaves defined where a cast is not.
#define NEXT(type, name, version)                                              \
  static _Atomic(type) real_##name;                                            \
  type name##_next = atomic_load_explicit(&real_##name, memory_order_relaxed); \
  if (!name##_next) {                                                          \
    void* found_ = next(#name, version);                                       \
    memcpy(&name##_next, &found_, sizeof found_);                              \
    atomic_store_explicit(&real_##name, name##_next, memory_order_relaxed);    \
  }

// A lock tried first: only one that another thread holds is timed.
#define TRIED(name, tryCall, call)           \
  do {                                       \
    if (!watched) return call;               \
    const int tried_ = tryCall;              \
    if (tried_ != EBUSY) return tried_;      \
    const long long since_ = nowNs();        \
    const int answer_ = call;                \
    waited(#name, since_);                   \
    return answer_;                          \
  } while (0)

// A wait timed whenever the watched thread makes it.
#define TIMED(name, call)                    \
  do {                                       \
    if (!watched) return call;               \
    const long long since_ = nowNs();        \
    const int answer_ = call;                \
    waited(#name, since_);                   \
    return answer_;                          \
  } while (0)

typedef int (*MutexFn)(pthread_mutex_t*);
typedef int (*MutexTimedFn)(pthread_mutex_t*, const struct timespec*);
typedef int (*MutexClockFn)(pthread_mutex_t*, clockid_t, const struct timespec*);
typedef int (*RwFn)(pthread_rwlock_t*);
typedef int (*RwTimedFn)(pthread_rwlock_t*, const struct timespec*);
typedef int (*RwClockFn)(pthread_rwlock_t*, clockid_t, const struct timespec*);
typedef int (*CondFn)(pthread_cond_t*, pthread_mutex_t*);
typedef int (*CondTimedFn)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*CondClockFn)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
typedef int (*JoinFn)(pthread_t, void**);
typedef int (*JoinTimedFn)(pthread_t, void**, const struct timespec*);
typedef int (*JoinClockFn)(pthread_t, void**, clockid_t, const struct timespec*);
typedef int (*SemFn)(sem_t*);
typedef int (*SemTimedFn)(sem_t*, const struct timespec*);
typedef int (*SemClockFn)(sem_t*, clockid_t, const struct timespec*);
typedef long (*SyscallFn)(long, ...);
typedef int (*PollFn)(struct pollfd*, nfds_t, int);
typedef int (*PpollFn)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);

// The event loop's own wait for events.
int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  NEXT(PollFn, poll, NULL)
  if (!watched) return poll_next(fds, count, timeoutMs);
  const long long since = nowNs();
  const int result = poll_next(fds, count, timeoutMs);
  atomic_fetch_add_explicit(&idleNs, nowNs() - since, memory_order_relaxed);
  return result;
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
          const sigset_t* mask) {
  NEXT(PpollFn, ppoll, NULL)
  if (!watched) return ppoll_next(fds, count, timeout, mask);
  const long long since = nowNs();
  const int result = ppoll_next(fds, count, timeout, mask);
  atomic_fetch_add_explicit(&idleNs, nowNs() - since, memory_order_relaxed);
  return result;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
  NEXT(MutexFn, pthread_mutex_lock, NULL)
  NEXT(MutexFn, pthread_mutex_trylock, NULL)
  TRIED(pthread_mutex_lock, pthread_mutex_trylock_next(m), pthread_mutex_lock_next(m));
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* until) {
  NEXT(MutexTimedFn, pthread_mutex_timedlock, NULL)
  NEXT(MutexFn, pthread_mutex_trylock, NULL)
  TRIED(pthread_mutex_timedlock, pthread_mutex_trylock_next(m),
        pthread_mutex_timedlock_next(m, until));
}

int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t clock, const struct timespec* until) {
  NEXT(MutexClockFn, pthread_mutex_clocklock, NULL)
  NEXT(MutexFn, pthread_mutex_trylock, NULL)
  TRIED(pthread_mutex_clocklock, pthread_mutex_trylock_next(m),
        pthread_mutex_clocklock_next(m, clock, until));
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  NEXT(RwFn, pthread_rwlock_rdlock, NULL)
  NEXT(RwFn, pthread_rwlock_tryrdlock, NULL)
  TRIED(pthread_rwlock_rdlock, pthread_rwlock_tryrdlock_next(l), pthread_rwlock_rdlock_next(l));
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  NEXT(RwFn, pthread_rwlock_wrlock, NULL)
  NEXT(RwFn, pthread_rwlock_trywrlock, NULL)
  TRIED(pthread_rwlock_wrlock, pthread_rwlock_trywrlock_next(l), pthread_rwlock_wrlock_next(l));
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const struct timespec* until) {
  NEXT(RwTimedFn, pthread_rwlock_timedrdlock, NULL)
  NEXT(RwFn, pthread_rwlock_tryrdlock, NULL)
  TRIED(pthread_rwlock_timedrdlock, pthread_rwlock_tryrdlock_next(l),
        pthread_rwlock_timedrdlock_next(l, until));
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const struct timespec* until) {
  NEXT(RwTimedFn, pthread_rwlock_timedwrlock, NULL)
  NEXT(RwFn, pthread_rwlock_trywrlock, NULL)
  TRIED(pthread_rwlock_timedwrlock, pthread_rwlock_trywrlock_next(l),
        pthread_rwlock_timedwrlock_next(l, until));
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t clock, const struct timespec* until) {
  NEXT(RwClockFn, pthread_rwlock_clockrdlock, NULL)
  NEXT(RwFn, pthread_rwlock_tryrdlock, NULL)
  TRIED(pthread_rwlock_clockrdlock, pthread_rwlock_tryrdlock_next(l),
        pthread_rwlock_clockrdlock_next(l, clock, until));
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t clock, const struct timespec* until) {
  NEXT(RwClockFn, pthread_rwlock_clockwrlock, NULL)
  NEXT(RwFn, pthread_rwlock_trywrlock, NULL)
  TRIED(pthread_rwlock_clockwrlock, pthread_rwlock_trywrlock_next(l),
        pthread_rwlock_clockwrlock_next(l, clock, until));
}

// The condition variables of the current interface (the library keeps an older one beside).
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  NEXT(CondFn, pthread_cond_wait, "GLIBC_2.3.2")
  TIMED(pthread_cond_wait, pthread_cond_wait_next(c, m));
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* until) {
  NEXT(CondTimedFn, pthread_cond_timedwait, "GLIBC_2.3.2")
  TIMED(pthread_cond_timedwait, pthread_cond_timedwait_next(c, m, until));
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                           const struct timespec* until) {
  NEXT(CondClockFn, pthread_cond_clockwait, NULL)
  TIMED(pthread_cond_clockwait, pthread_cond_clockwait_next(c, m, clock, until));
}

int pthread_join(pthread_t t, void** result) {
  NEXT(JoinFn, pthread_join, NULL)
  TIMED(pthread_join, pthread_join_next(t, result));
}

int pthread_timedjoin_np(pthread_t t, void** result, const struct timespec* until) {
  NEXT(JoinTimedFn, pthread_timedjoin_np, NULL)
  TIMED(pthread_timedjoin_np, pthread_timedjoin_np_next(t, result, until));
}

int pthread_clockjoin_np(pthread_t t, void** result, clockid_t clock,
                         const struct timespec* until) {
  NEXT(JoinClockFn, pthread_clockjoin_np, NULL)
  TIMED(pthread_clockjoin_np, pthread_clockjoin_np_next(t, result, clock, until));
}

int sem_wait(sem_t* s) {
  NEXT(SemFn, sem_wait, NULL)
  NEXT(SemFn, sem_trywait, NULL)
  if (!watched) return sem_wait_next(s);
  if (sem_trywait_next(s) == 0) return 0;
  const long long since = nowNs();
  const int result = sem_wait_next(s);
  waited("sem_wait", since);
  return result;
}

int sem_timedwait(sem_t* s, const struct timespec* until) {
  NEXT(SemTimedFn, sem_timedwait, NULL)
  TIMED(sem_timedwait, sem_timedwait_next(s, until));
}

int sem_clockwait(sem_t* s, clockid_t clock, const struct timespec* until) {
  NEXT(SemClockFn, sem_clockwait, NULL)
  TIMED(sem_clockwait, sem_clockwait_next(s, clock, until));
}

// Where Qt's painting waits for its helpers: the code of Qt's core and of Qt's image library,
// and the entry points of Qt's core through which the image code hands out bands and waits for
// them. Found once, as the thread is first watched: looking a return address up as a wait
// begins would take the loader's lock, which a thread loading a library holds.
struct Range {
  uintptr_t from;
  uintptr_t to;
};
static struct Range qtCore;
static struct Range qtGui;
static struct Range qtHandOver[8];
static int qtHandOvers;

static int within(struct Range range, const void* address) {
  const uintptr_t at = (uintptr_t)address;
  return at >= range.from && at < range.to;
}

static int codeOf(struct dl_phdr_info* info, size_t size, void* unused) {
  (void)size;
  (void)unused;
  struct Range* range = NULL;
  if (strstr(info->dlpi_name, "libQt6Core.so") != NULL) range = &qtCore;
  if (strstr(info->dlpi_name, "libQt6Gui.so") != NULL) range = &qtGui;
  if (range == NULL) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD || (segment->p_flags & PF_X) == 0) continue;
    const uintptr_t from = info->dlpi_addr + segment->p_vaddr;
    const uintptr_t to = from + segment->p_memsz;
    if (range->from == 0 || from < range->from) range->from = from;
    if (to > range->to) range->to = to;
  }
  return 0;
}

static void findQtPainting(void) {
  static const char* const names[] = {
      "_ZN10QSemaphore7acquireEi",
      "_ZN10QSemaphore10tryAcquireEii",
      "_ZN11QThreadPool5startEP9QRunnablei",
      "_ZN11QThreadPool5startESt8functionIFvvEEi",
      "_ZN11QThreadPool8tryStartEP9QRunnable",
      "_ZN11QThreadPool8tryStartESt8functionIFvvEE",
  };
  dl_iterate_phdr(codeOf, NULL);
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    void* entry = dlsym(RTLD_DEFAULT, names[i]);
    Dl_info info;
    const ElfW(Sym)* symbol = NULL;
    if (entry == NULL ||
        dladdr1(entry, &info, (void**)&symbol, RTLD_DL_SYMENT) == 0 || symbol == NULL)
      continue;
    const uintptr_t from = (uintptr_t)entry;
    qtHandOver[qtHandOvers].from = from;
    qtHandOver[qtHandOvers].to = from + symbol->st_size;
    ++qtHandOvers;
  }
}

// Whether a futex wait about to be made is Qt's painting waiting for the parts of an image it
// hands its thread pool (a large fill, scaling or conversion is cut into bands drawn there): a
// semaphore or the pool's own lock of Qt's core, reached from Qt's image code. Addresses
// compared only: the stack is walked without the loader's lock.
static int forQtPainting(void) {
  void* frames[8];
  const int depth = backtrace(frames, 8);
  int handOver = 0;
  int inCore = 0;
  for (int i = 1; i < depth; ++i) {
    if (within(qtCore, frames[i])) {
      inCore = 1;
      for (int k = 0; k < qtHandOvers; ++k) handOver = handOver || within(qtHandOver[k], frames[i]);
      continue;
    }
    // The program's own stand-in, below Qt's core.
    if (!inCore) continue;
    return handOver && within(qtGui, frames[i]);
  }
  return 0;
}

// The futex waits made through syscall(): Qt's and GLib's mutexes, the C++ library's
// one-time initialisation and atomic waits.
long syscall(long number, ...) {
  NEXT(SyscallFn, syscall, NULL)
  va_list args;
  va_start(args, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  int blocks = 0;
  if (number == SYS_futex) {
    const int op = (int)a[1] & FUTEX_CMD_MASK;
    blocks = op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET || op == FUTEX_LOCK_PI ||
             op == FUTEX_WAIT_REQUEUE_PI;
  }
#ifdef SYS_futex_waitv
  if (number == SYS_futex_waitv) blocks = 1;
#endif
  if (!watched || !blocks || telling)
    return syscall_next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  const int painting = forQtPainting();
  const long long since = nowNs();
  const long result = syscall_next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  waitedFor("futex", since, painting);
  return result;
}
