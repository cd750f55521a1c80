#include "quorrel_widgets/core/clock.hpp"

#include <cmath>

namespace daxo::quorrel_widgets {

WidgetClock system_clock() { return [] { return quorrel_controller::monotonic_now(); }; }

ManualClock::ManualClock(Instant start) : now_(std::make_shared<Instant>(start)) {}

WidgetClock ManualClock::clock() const {
  auto t = now_;
  return [t] { return *t; };
}

void ManualClock::advance_nanos(std::uint64_t nanos) { *now_ = quorrel_controller::instant_add_nanos(*now_, nanos); }

void ManualClock::advance_millis(double millis) {
  advance_nanos(static_cast<std::uint64_t>(std::llround(millis * 1e6)));
}

double seconds_between(Instant a, Instant b) {
  return (static_cast<double>(a.secs) - static_cast<double>(b.secs)) +
         (static_cast<double>(a.nanos) - static_cast<double>(b.nanos)) * 1e-9;
}

}  // namespace daxo::quorrel_widgets
