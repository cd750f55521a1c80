// The monotonic clock every widget times itself by. Widgets take a clock at
// construction (the system clock by default) so tests drive feedback, spinners
// and animations with a manual clock instead of sleeping. Deadlines are
// absolute instants.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_widgets {

using quorrel_controller::Instant;

using WidgetClock = std::function<Instant()>;

// The controller's monotonic clock.
WidgetClock system_clock();

// A clock that moves only when told; copies of `clock()` share its time.
class ManualClock {
 public:
  explicit ManualClock(Instant start = Instant{1000, 0});
  WidgetClock clock() const;
  Instant now() const { return *now_; }
  void set(Instant t) { *now_ = t; }
  void advance_nanos(std::uint64_t nanos);
  void advance_millis(double millis);

 private:
  std::shared_ptr<Instant> now_;
};

// `a` plus `nanos` with the nanoseconds carried into the seconds; an overflow
// of the seconds stops the program ("overflow when adding duration to
// instant").
Instant checked_add_nanos(Instant a, std::uint64_t nanos);

// Signed difference a − b in seconds.
double seconds_between(Instant a, Instant b);

}  // namespace daxo::quorrel_widgets
