/*
 * Each thread keeps its own list of held ranks in thread-local storage, so checking needs no lock
 * of its own. Acquire compares the new lock with the whole list before appending it, and release
 * takes it out again. With NDEBUG none of this is compiled.
 */
#include "quorrel_base/lock_order.hpp"

#include <string>

#include "quorrel_base/abort.hpp"

namespace daxo::lock_order {

#ifndef NDEBUG
namespace {
constexpr int kMaxHeld = 16;
struct Held {
  const LockRank* locks[kMaxHeld] = {};
  int count = 0;
};
thread_local Held t_held;
}  // namespace

void acquire(const LockRank& lock) noexcept {
  Held& h = t_held;
  for (int i = 0; i < h.count; ++i) {
    // Equal ranks fail too: holding rank 3, a thread may take 4 but not 3, nor the same lock
    // twice.
    if (h.locks[i]->rank >= lock.rank) {
      std::string msg = "lock order violated: taking \"";
      msg.append(lock.name);
      msg += "\" while holding \"";
      msg.append(h.locks[i]->name);
      msg += "\"";
      abort_with(msg);
    }
  }
  if (h.count == kMaxHeld) abort_with("lock order record full: more than 16 ranked locks held");
  h.locks[h.count++] = &lock;
}

void release(const LockRank& lock) noexcept {
  Held& h = t_held;
  for (int i = h.count - 1; i >= 0; --i) {
    // The newest entry is searched first, and an equal rank and name also match, so a different
    // LockRank object can release the entry. Locks may be released in any order; the loop closes
    // the gap.
    if (h.locks[i] == &lock || (h.locks[i]->rank == lock.rank && h.locks[i]->name == lock.name)) {
      for (int j = i; j + 1 < h.count; ++j) h.locks[j] = h.locks[j + 1];
      --h.count;
      return;
    }
  }
}

int held_count() noexcept { return t_held.count; }

bool holds(const LockRank& lock) noexcept {
  const Held& h = t_held;
  for (int i = 0; i < h.count; ++i)
    if (h.locks[i] == &lock) return true;
  return false;
}

void assert_none_at_or_above(std::uint32_t rank, std::string_view where) noexcept {
  const Held& h = t_held;
  for (int i = 0; i < h.count; ++i) {
    if (h.locks[i]->rank >= rank) {
      std::string msg(where);
      msg += " called while holding \"";
      msg.append(h.locks[i]->name);
      msg += "\"";
      abort_with(msg);
    }
  }
}
#endif

}  // namespace daxo::lock_order
