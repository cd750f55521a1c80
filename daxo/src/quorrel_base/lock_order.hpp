// A per-thread record of the ranked locks a thread holds, to check a lock
// order in debug builds. Each ranked lock has a rank; a thread may take a
// lock only when every lock it already holds has a strictly lower rank. A
// violation stops the program with both locks named. In release builds
// (NDEBUG) the record is kept empty and nothing is checked.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace daxo {

struct LockRank {
  std::uint32_t rank = 0;
  std::string_view name;  // a literal; named in the abort message
};

namespace lock_order {
// Lock/unlock pairs of `RankedMutex`es taken by this thread so far, counted
// in every build (benchmarks read it to bound the locking of a hot path).
inline thread_local std::uint64_t t_ranked_pairs = 0;
inline std::uint64_t pairs_taken() noexcept { return t_ranked_pairs; }

#ifndef NDEBUG
// Whether this thread holds `lock`.
bool holds(const LockRank& lock) noexcept;
// Records that this thread is about to take `lock`; stops the program when
// it holds a lock of equal or higher rank.
void acquire(const LockRank& lock) noexcept;
// Records that this thread released `lock`.
void release(const LockRank& lock) noexcept;
// How many ranked locks this thread holds (always 0 in release builds).
int held_count() noexcept;
// Stops the program when this thread holds a lock of rank `rank` or higher.
void assert_none_at_or_above(std::uint32_t rank, std::string_view where) noexcept;
#else
inline bool holds(const LockRank&) noexcept { return false; }
inline void acquire(const LockRank&) noexcept {}
inline void release(const LockRank&) noexcept {}
inline int held_count() noexcept { return 0; }
inline void assert_none_at_or_above(std::uint32_t, std::string_view) noexcept {}
#endif
}  // namespace lock_order

// A mutex that carries its rank: std::lock_guard and std::unique_lock over
// it keep the per-thread record (debug builds) and count the pair.
class RankedMutex {
 public:
  explicit RankedMutex(const LockRank& rank) noexcept : rank_(&rank) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;
  void lock() {
    lock_order::acquire(*rank_);
    m_.lock();
    ++lock_order::t_ranked_pairs;
  }
  // Takes the lock only when it is free; the rank is checked either way.
  bool try_lock() {
    lock_order::acquire(*rank_);
    if (!m_.try_lock()) {
      lock_order::release(*rank_);
      return false;
    }
    ++lock_order::t_ranked_pairs;
    return true;
  }
  void unlock() {
    m_.unlock();
    lock_order::release(*rank_);
  }
  const LockRank& rank() const noexcept { return *rank_; }

 private:
  std::mutex m_;
  const LockRank* rank_;
};

// A std::lock_guard that also keeps the per-thread record.
template <class Mutex>
class RankedLockGuard {
 public:
  RankedLockGuard(Mutex& m, const LockRank& rank) : m_(m), rank_(rank) {
    lock_order::acquire(rank_);
    m_.lock();
  }
  ~RankedLockGuard() {
    m_.unlock();
    lock_order::release(rank_);
  }
  RankedLockGuard(const RankedLockGuard&) = delete;
  RankedLockGuard& operator=(const RankedLockGuard&) = delete;

 private:
  Mutex& m_;
  const LockRank& rank_;
};

// A std::unique_lock-like holder with an explicit unlock, for code that
// releases a ranked lock before its scope ends.
template <class Mutex>
class RankedUniqueLock {
 public:
  RankedUniqueLock(Mutex& m, const LockRank& rank) : m_(&m), rank_(rank) {
    lock_order::acquire(rank_);
    m_->lock();
    owns_ = true;
  }
  ~RankedUniqueLock() { unlock(); }
  void unlock() {
    if (!owns_) return;
    owns_ = false;
    m_->unlock();
    lock_order::release(rank_);
  }
  void lock() {
    if (owns_) return;
    lock_order::acquire(rank_);
    m_->lock();
    owns_ = true;
  }
  bool owns_lock() const { return owns_; }
  RankedUniqueLock(const RankedUniqueLock&) = delete;
  RankedUniqueLock& operator=(const RankedUniqueLock&) = delete;

 private:
  Mutex* m_;
  const LockRank& rank_;
  bool owns_ = false;
};

}  // namespace daxo
