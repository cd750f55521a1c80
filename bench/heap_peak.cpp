/*
 * Counts a block by malloc_usable_size on allocation and again on release, so live falls by what
 * it rose without a stored size.
 */
#include "heap_peak.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace heap {
std::atomic<std::int64_t> live{0}, peak{0};
namespace {
void note(std::int64_t delta) {
  const std::int64_t now = live.fetch_add(delta, std::memory_order_relaxed) + delta;
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a peak of at
  // least now.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}
}  // namespace
}  // namespace heap

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  heap::note(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  heap::note(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
