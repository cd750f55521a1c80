/*
 * Stands in for pthread_mutex_lock: it bumps a per-thread count, notes the mutex's address while
 * recording is on, then passes the call to the next definition found through dlsym. The counters
 * are thread-local, so they need no lock of their own and a thread reads only its own figures.
 */
#include "lock_counter.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

using LockFn = int (*)(pthread_mutex_t*);

thread_local std::uint64_t t_locks = 0;
thread_local bool t_recording = false;
thread_local std::array<const void*, 256> t_seen{};
thread_local std::size_t t_seen_count = 0;

// Resolved on first use without a guarded static (the guard itself may lock
// a mutex); two threads resolving at once store the same pointer.
std::atomic<LockFn> g_real{nullptr};

LockFn real_lock() {
  LockFn fn = g_real.load(std::memory_order_acquire);
  if (fn != nullptr) return fn;
  fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (fn == nullptr) {
    std::fprintf(stderr, "lock_counter: pthread_mutex_lock not found\n");
    std::abort();
  }
  g_real.store(fn, std::memory_order_release);
  return fn;
}

void note(const void* m) {
  for (std::size_t i = 0; i < t_seen_count; ++i)
    if (t_seen[i] == m) return;
  // Once 256 addresses are held, further mutexes are dropped and the count stays at 256.
  if (t_seen_count < t_seen.size()) t_seen[t_seen_count++] = m;
}

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  ++t_locks;
  if (t_recording) note(m);
  return real_lock()(m);
}

std::uint64_t daxo::bench::thread_mutex_locks() noexcept { return t_locks; }

void daxo::bench::record_distinct_mutexes(bool on) noexcept {
  // Stopping keeps the count, so it can be read afterwards.
  if (on) t_seen_count = 0;
  t_recording = on;
}

std::size_t daxo::bench::distinct_mutexes_recorded() noexcept { return t_seen_count; }
