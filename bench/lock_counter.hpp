// Counting mutex locks in a benchmark program: linking lock_counter.cpp puts
// a counting `pthread_mutex_lock` in front of the C library's, so every lock
// of a std::mutex (and of anything else built on pthread mutexes) that the
// program and its libraries take is counted per thread. While recording is
// on, the distinct mutexes the thread locks are also noted (the first 256).
#pragma once

#include <cstddef>
#include <cstdint>

namespace daxo::bench {

// Mutex locks taken by the calling thread so far.
std::uint64_t thread_mutex_locks() noexcept;
// Starts (clearing the record) or stops noting the distinct mutexes locked
// by the calling thread.
void record_distinct_mutexes(bool on) noexcept;
std::size_t distinct_mutexes_recorded() noexcept;

}  // namespace daxo::bench
