/* For a ThreadSanitizer build by hand (no preset or CI stage has one). The GCC 12 and clang 14 runtimes
 * do not intercept the clock-taking lock calls that libstdc++'s timed mutexes use (try_lock_for), so they
 * never see such a lock taken and report each unlock as one of an unlocked mutex. Linked into every
 * program and library, this hands those calls to the timed forms, which the runtimes intercept:
 *   gcc -O2 -fPIC -c cmake/tsan_clocklock.c -o /tmp/tsan_clocklock.o
 *   L="-fsanitize=thread -fuse-ld=lld /tmp/tsan_clocklock.o"
 *   cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_LINE_TABLES_ONLY=ON \
 *     -DOSTREL_BENCHMARKS=OFF -DCCACHE_PROGRAM=OFF -DOSTREL_LLD=OFF \
 *     "-DCMAKE_C_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" \
 *     "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" \
 *     "-DCMAKE_EXE_LINKER_FLAGS=$L" "-DCMAKE_SHARED_LINKER_FLAGS=$L"
 * OSTREL_LLD=OFF leaves the one dynamically linked agent (a static program cannot carry the runtime);
 * lld still links everything through the flags.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <time.h>

// The deadline on `clock` as one on the real-time clock, which the timed forms take.
static struct timespec onRealtime(clockid_t clock, const struct timespec* at) {
  if (clock == CLOCK_REALTIME) return *at;
  struct timespec now, real;
  clock_gettime(clock, &now);
  clock_gettime(CLOCK_REALTIME, &real);
  long long ns = (long long)(at->tv_sec - now.tv_sec) * 1000000000LL + (at->tv_nsec - now.tv_nsec) +
                 (long long)real.tv_sec * 1000000000LL + real.tv_nsec;
  if (ns < 0) ns = 0;
  struct timespec out = {ns / 1000000000LL, ns % 1000000000LL};
  return out;
}

// Hidden: each program and library binds its own calls here and never exports the replacement.
__attribute__((visibility("hidden"))) int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t clock,
                                                                  const struct timespec* at) {
  struct timespec real = onRealtime(clock, at);
  return pthread_mutex_timedlock(m, &real);
}
__attribute__((visibility("hidden"))) int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t clock,
                                                                     const struct timespec* at) {
  struct timespec real = onRealtime(clock, at);
  return pthread_rwlock_timedrdlock(l, &real);
}
__attribute__((visibility("hidden"))) int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t clock,
                                                                     const struct timespec* at) {
  struct timespec real = onRealtime(clock, at);
  return pthread_rwlock_timedwrlock(l, &real);
}
