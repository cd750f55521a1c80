// Live and peak heap bytes in a benchmark program: linking heap_peak.cpp
// replaces the global operator new and delete, which add the usable size of
// every block to the live count and keep its highest value.
#pragma once

#include <atomic>
#include <cstdint>

namespace heap {
extern std::atomic<std::int64_t> live;
extern std::atomic<std::int64_t> peak;
// Starts a new peak at the live count.
inline void reset_peak() { peak.store(live.load()); }
}  // namespace heap
