/*
 * Supplies widgets with callable clocks, real or moved by hand, and the instant arithmetic for
 * their deadlines.
 */
#include "quorrel_widgets/core/clock.hpp"

#include <cmath>

#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_widgets {

WidgetClock system_clock() { return [] { return quorrel_controller::monotonic_now(); }; }

ManualClock::ManualClock(Instant start) : now_(std::make_shared<Instant>(start)) {}

// The closure owns a share of the time, so it follows later changes and stays usable after the
// ManualClock is gone.
WidgetClock ManualClock::clock() const {
  auto t = now_;
  return [t] { return *t; };
}

void ManualClock::advance_nanos(std::uint64_t nanos) { *now_ = quorrel_controller::instant_add_nanos(*now_, nanos); }

void ManualClock::advance_millis(double millis) {
  advance_nanos(static_cast<std::uint64_t>(std::llround(millis * 1e6)));
}

Instant checked_add_nanos(Instant a, std::uint64_t nanos) {
  const std::uint64_t add_secs = nanos / 1'000'000'000ULL;
  // {5 s, 999,000,000 ns} plus 1,500,000 ns totals 1,000,500,000: carry 1, giving {6 s, 500,000
  // ns}.
  const std::uint64_t total_nanos = a.nanos + nanos % 1'000'000'000ULL;
  const std::uint64_t carry = total_nanos / 1'000'000'000ULL;
  // Compares by subtraction so the test itself can't wrap; the second sum is evaluated only once
  // the first is known to fit.
  if (a.secs > UINT64_MAX - add_secs || a.secs + add_secs > UINT64_MAX - carry) {
    abort_with("overflow when adding duration to instant");
  }
  return {a.secs + add_secs + carry, static_cast<std::uint32_t>(total_nanos % 1'000'000'000ULL)};
}

double seconds_between(Instant a, Instant b) {
  // Converting before subtracting keeps the result signed when `b` is later.
  return (static_cast<double>(a.secs) - static_cast<double>(b.secs)) +
         (static_cast<double>(a.nanos) - static_cast<double>(b.nanos)) * 1e-9;
}

}  // namespace daxo::quorrel_widgets
