/* Preloaded before libfaketime (LD_PRELOAD=this:libfaketime...): asio arms
 * a timer that is already due as an absolute timerfd time of 1 ns, which
 * libfaketime refuses with EINVAL once it moves the wall clock; the timer
 * then waits for the next one armed, and a timing thread may sleep for
 * good. Such an arming is passed on as a relative 1 ns, which needs no
 * conversion; every other call goes through untouched. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/timerfd.h>
#include <time.h>

#ifndef TFD_TIMER_CANCEL_ON_SET
#define TFD_TIMER_CANCEL_ON_SET 0
#endif

typedef int (*timerfd_settime_fn)(int, int, const struct itimerspec*, struct itimerspec*);

/* Due now: at most 1 us after the clock's start, or not after the steady
 * clock's reading (asio's timerfd runs on CLOCK_MONOTONIC). */
static int already_due(const struct timespec* at) {
  struct timespec now;
  if (at->tv_sec == 0 && at->tv_nsec <= 1000) return 1;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return at->tv_sec < now.tv_sec || (at->tv_sec == now.tv_sec && at->tv_nsec <= now.tv_nsec);
}

int timerfd_settime(int fd, int flags, const struct itimerspec* new_value,
                    struct itimerspec* old_value) {
  timerfd_settime_fn next = (timerfd_settime_fn)dlsym(RTLD_NEXT, "timerfd_settime");
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  if (new_value && (flags & TFD_TIMER_ABSTIME) &&
      (new_value->it_value.tv_sec != 0 || new_value->it_value.tv_nsec != 0) &&
      already_due(&new_value->it_value)) {
    struct itimerspec relative = *new_value;
    relative.it_value.tv_sec = 0;
    relative.it_value.tv_nsec = 1;
    return next(fd, flags & ~(TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET), &relative, old_value);
  }
  return next(fd, flags, new_value, old_value);
}
