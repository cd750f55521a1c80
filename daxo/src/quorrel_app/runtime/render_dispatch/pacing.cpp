/*
 * Decides when one window may ask for a redraw and turns the redraw that arrives into a frame
 * ticket. A request is recorded with its instant; begin_frame consumes it, makes that instant the
 * pacing anchor and issues the ticket, while next_request_at tells the caller when to try again.
 * Changes of size, visibility or generation go through resync, which drops the request and the
 * anchor. Nothing here takes a lock.
 */
#include "quorrel_app/runtime/render_dispatch/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

namespace {
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000ULL;

// The floor also keeps the interval above zero, which matters because it is used as a divisor
// below.
std::chrono::nanoseconds at_least_floor(std::chrono::nanoseconds d) { return std::max(d, kMinDisplayInterval); }
}  // namespace

// A negative `d` counts as zero. Nanoseconds carry into seconds: 900,000,000 + 200,000,000 becomes
// one more second and 100,000,000.
Instant instant_add_checked(Instant a, std::chrono::nanoseconds d) {
  const std::uint64_t add = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
  const std::uint64_t total = static_cast<std::uint64_t>(a.nanos) + add;  // < 2^64: nanos < 1e9
  const std::uint64_t secs = total / kNanosPerSecond;
  // Tested before the addition, because the unsigned sum would wrap silently.
  if (a.secs > std::numeric_limits<std::uint64_t>::max() - secs)
    abort_with("overflow when adding duration to instant");
  return {a.secs + secs, static_cast<std::uint32_t>(total % kNanosPerSecond)};
}

std::chrono::nanoseconds display_interval_from_millihertz(std::optional<std::uint32_t> millihertz) {
  if (!millihertz || *millihertz == 0) return kDefaultDisplayInterval;
  // 1e12 / mHz nanoseconds, rounded to the nearest.
  const std::uint64_t mhz = *millihertz;
  // Adding half the divisor rounds the integer division: 60,000 mHz gives 16,666,667 ns, not
  // 16,666,666.
  return std::chrono::nanoseconds((1'000'000'000'000ULL + mhz / 2) / mhz);
}

PacingState pacing_create(std::chrono::nanoseconds display_frame_interval, std::chrono::nanoseconds cap) {
  PacingState p;
  p.display_interval = at_least_floor(display_frame_interval);
  p.measured_interval = display_frame_interval;
  p.max_fps_interval = cap.count() > 0 ? cap : std::chrono::nanoseconds(0);
  return p;
}

std::uint32_t pacing_interval_multiple(const PacingState& p) {
  const double ratio = std::chrono::duration<double>(p.max_fps_interval).count() /
                       std::chrono::duration<double>(p.display_interval).count();
  // The small allowance absorbs nanosecond rounding: a cap of 16,666,667 over an interval of
  // 8,333,333 is 2.00000012, which must give 2 and not 3.
  double n = std::ceil(ratio - 0.000001);
  // Without a cap the ratio is 0 and ends up as 1 here.
  if (!(n >= 1.0)) n = 1.0;
  if (n > 4294967295.0) n = 4294967295.0;
  return static_cast<std::uint32_t>(n);
}

std::optional<Instant> pacing_deadline(const PacingState& p, bool allowed) {
  if (!allowed || p.pending_request || p.redraw_requested || !p.anchor) return std::nullopt;
  const std::uint64_t n = pacing_interval_multiple(p);
  const std::uint64_t interval = static_cast<std::uint64_t>(p.display_interval.count());
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Dividing the limit avoids an overflow in the test itself; `n` is at least 1.
  const std::uint64_t target = interval > limit / n ? limit : interval * n;  // saturating
  return instant_add_checked(*p.anchor, std::chrono::nanoseconds(static_cast<std::int64_t>(target)));
}

void pacing_measure(PacingState& p, std::chrono::nanoseconds measured) {
  const std::chrono::nanoseconds m = measured <= kMinDisplayInterval ? kMinDisplayInterval : measured;
  p.measured_interval = m;
  // The comparison is with the interval in use, not the last measurement, so slow drift adds up
  // until it is adopted. With 8,333,333 ns in use, 8,400,000 (0.8 % more) is ignored and
  // 16,666,667 replaces it.
  const double change = static_cast<double>(m.count()) / static_cast<double>(p.display_interval.count()) - 1.0;
  if (std::fabs(change) >= 0.02) p.display_interval = m;
}

// ----- FrameSchedule -----------------------------------------------------------------

FrameSchedule::FrameSchedule(std::uint32_t width, std::uint32_t height,
                             std::chrono::nanoseconds display_frame_interval, std::chrono::nanoseconds cap,
                             SyncListener listener)
    : width_(width), height_(height), pacing_(pacing_create(display_frame_interval, cap)),
      listener_(std::move(listener)) {
  // The listener already runs inside this constructor, through resync.
  readiness_.visible = true;
  readiness_.has_size = width > 0 && height > 0;
  resync();
}

// Requests made for older generations must not start a frame, so they are dropped. Without an
// anchor the next request is not paced. The request sequence is kept, so its numbers go on rising
// across generations.
void FrameSchedule::resync() {
  viewport_cell_->store(viewport_generation_, std::memory_order_release);
  pacing_.surface_generation = surface_generation_;
  pacing_.pending_request.reset();
  pacing_.redraw_requested = false;
  pacing_.anchor.reset();
  coordinator_sync(coordinator_, surface_generation_, viewport_generation_, readiness_);
  if (listener_) listener_(surface_generation_, viewport_generation_, readiness_.ready() && !terminal_);
}

void FrameSchedule::note_surface_resize(std::uint32_t width, std::uint32_t height) {
  // Repeated reports of the same size must not reach resync, which would discard a pending request
  // and the pacing anchor.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  readiness_.has_size = width > 0 && height > 0;
  ++viewport_generation_;
  resync();
}

void FrameSchedule::set_visible(bool visible) {
  if (visible == readiness_.visible) return;
  readiness_.visible = visible;
  ++viewport_generation_;
  resync();
}

// A delay is over once `now` reaches it, so expired values can stay set without effect.
bool FrameSchedule::blocked(Instant now) const {
  return !readiness_.ready() || terminal_ || (backoff_ && *backoff_ > now) ||
         (recovery_deadline_ && *recovery_deadline_ > now);
}

bool FrameSchedule::redraw_allowed(Instant now) const {
  return !blocked(now) && coordinator_.in_flight.size() <= 1 && coordinator_.readiness.ready() &&
         coordinator_.has_unserved_demand();
}

bool FrameSchedule::request_redraw(Instant now) {
  if (!redraw_allowed(now) || pacing_.pending_request) return false;
  // A deadline still ahead refuses the request but leaves the demand in place; next_request_at
  // then reports that deadline.
  auto deadline = pacing_deadline(pacing_, true);
  if (deadline && *deadline > now) return false;
  if (pacing_.request_sequence == std::numeric_limits<std::uint64_t>::max()) abort_with("frame sequence exhausted");
  pacing_.pending_request = RedrawRequest{pacing_.surface_generation, ++pacing_.request_sequence, now};
  if (pacing_.redraw_requested) return false;
  pacing_.redraw_requested = true;
  return true;
}

bool FrameSchedule::request_frame(Instant now) {
  // While blocked, the call adds no demand either.
  if (blocked(now)) return false;
  coordinator_add_demand(coordinator_);
  return request_redraw(now);
}

std::optional<FrameTicket> FrameSchedule::begin_frame(Instant now, std::chrono::nanoseconds display_frame_interval) {
  if (blocked(now)) {
    pacing_.redraw_requested = false;
    pacing_.pending_request.reset();
    return std::nullopt;
  }
  // Demand is added before the remaining checks, so a redraw that yields no ticket is still
  // remembered as wanting a picture.
  coordinator_add_demand(coordinator_);
  if (coordinator_.in_flight.size() >= 2) {
    pacing_.redraw_requested = false;
    pacing_.pending_request.reset();
    return std::nullopt;
  }
  pacing_.redraw_requested = false;
  std::optional<RedrawRequest> request = std::exchange(pacing_.pending_request, std::nullopt);
  if (!request) return std::nullopt;
  // Pacing counts from the request, not from the redraw's arrival. With an 8 ms interval, a
  // request at 0 ms whose redraw arrives at 3 ms allows the next one at 8 ms, not 11.
  pacing_.anchor = request->instant;
  std::optional<FrameTicket> ticket = coordinator_issue_ticket(coordinator_, *request);
  // Measured after the anchor moved, so a changed interval first affects the next deadline.
  pacing_measure(pacing_, display_frame_interval);
  return ticket;
}

std::optional<Instant> FrameSchedule::next_request_at(Instant now) const {
  if (!readiness_.ready() || terminal_ || !coordinator_.has_unserved_demand()) return std::nullopt;
  // If the failure delay ends later than this, asking again at the recovery deadline returns it.
  if (recovery_deadline_ && *recovery_deadline_ > now) return recovery_deadline_;
  if (backoff_ && *backoff_ > now) return backoff_;
  if (coordinator_.in_flight.size() >= 2) return std::nullopt;  // a completion wakes the loop
  auto deadline = pacing_deadline(pacing_, redraw_allowed(now));
  if (deadline && *deadline > now) return deadline;
  // None here can also mean that a request may be made at once.
  return std::nullopt;
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
