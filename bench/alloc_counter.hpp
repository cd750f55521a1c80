// Counting allocations in a benchmark program: linking alloc_counter.cpp
// replaces the global operator new and delete, so every heap allocation of
// the program is counted.
#pragma once

#include <cstdint>

namespace daxo::bench {

// Allocations made so far in this process.
std::uint64_t allocations_so_far() noexcept;
// Allocations made so far by the calling thread.
std::uint64_t thread_allocations_so_far() noexcept;

}  // namespace daxo::bench
