// Frame demand and pacing of one window's executor.
//
// Code that wants a new picture adds frame demand. The window is asked for a
// redraw only when it is ready, no failure delay runs, fewer than two frames
// are in flight, demand is unserved and the pacing allows it; the redraw
// then starts a frame with a ticket. Pacing is timer-based: a frame may
// start a whole number of display intervals after the previous frame's
// start, the number chosen so that the frame-rate cap holds. Nothing here
// spins: without demand nothing is asked for and no deadline is returned.
//
// `FrameSchedule` holds the window's generations, readiness, coordinator,
// pacing state and ticket. It runs on the UI thread; the clock is the
// caller's (every operation takes `now`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "quorrel_app/runtime/render_dispatch/coordinator.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

inline constexpr std::chrono::nanoseconds kMinDisplayInterval{100'000};
// The interval used when the window system gives no refresh rate (Xvfb's
// modes have no dot clock, for one): 120 Hz, so a fast display whose rate
// cannot be read is never held below its own rate.
inline constexpr std::chrono::nanoseconds kDefaultDisplayInterval{8'333'333};

// `a` + `d` (d ≥ 0); an instant past the representable range stops the
// program with "overflow when adding duration to instant".
Instant instant_add_checked(Instant a, std::chrono::nanoseconds d);

// The display interval of a refresh rate in millihertz; the default (60 Hz)
// when the rate is unknown or zero.
std::chrono::nanoseconds display_interval_from_millihertz(std::optional<std::uint32_t> millihertz);

struct PacingState {
  std::chrono::nanoseconds display_interval{kDefaultDisplayInterval};
  std::chrono::nanoseconds measured_interval{kDefaultDisplayInterval};
  std::chrono::nanoseconds max_fps_interval{0};  // zero: no cap
  std::optional<Instant> anchor;                 // start of the latest frame
  std::optional<RedrawRequest> pending_request;
  std::uint64_t surface_generation = 0;
  std::uint64_t request_sequence = 0;
  bool redraw_requested = false;
};

// `display_frame_interval` as read from the window; `cap` the cap interval
// (zero: none).
PacingState pacing_create(std::chrono::nanoseconds display_frame_interval, std::chrono::nanoseconds cap);

// How many display intervals lie between frame starts: the smallest whole
// number whose span covers the cap interval (1 without a cap).
std::uint32_t pacing_interval_multiple(const PacingState& p);

// The earliest instant the pacing allows the next redraw request; none when
// not allowed, when a request is pending or asked for, or before the first
// frame (no anchor).
std::optional<Instant> pacing_deadline(const PacingState& p, bool allowed);

// A new display interval measured at a frame start (raised to 100 µs) is
// adopted only when it differs from the one in use by 2 % or more.
void pacing_measure(PacingState& p, std::chrono::nanoseconds measured);

class FrameSchedule {
 public:
  // Called after every coordinator synchronisation with the generations and
  // whether the renderer may accept frames now (the mailbox's part).
  using SyncListener = std::function<void(std::uint64_t surface, std::uint64_t viewport, bool accepting)>;

  // Generations start at 1/1; the first synchronisation adds one unit of
  // demand, so the first redraw of a sized, visible window becomes a frame.
  FrameSchedule(std::uint32_t width, std::uint32_t height, std::chrono::nanoseconds display_frame_interval,
                std::chrono::nanoseconds cap, SyncListener listener = {});

  // A new surface size: a changed size advances the viewport generation.
  void note_surface_resize(std::uint32_t width, std::uint32_t height);
  // A visibility change advances the viewport generation.
  void set_visible(bool visible);

  bool ready() const { return readiness_.ready(); }
  bool visible() const { return readiness_.visible; }
  std::uint64_t surface_generation() const { return surface_generation_; }
  std::uint64_t viewport_generation() const { return viewport_generation_; }
  const ViewportCell& viewport_cell() const { return viewport_cell_; }
  const FrameCoordinator& coordinator() const { return coordinator_; }
  const PacingState& pacing() const { return pacing_; }
  std::size_t in_flight() const { return coordinator_.in_flight.size(); }
  bool has_unserved_demand() const { return coordinator_.has_unserved_demand(); }

  // A failed frame delays the next one until `until`.
  void set_backoff(std::optional<Instant> until) { backoff_ = until; }
  std::optional<Instant> backoff() const { return backoff_; }
  // No frame is requested or started before a recovery's deadline.
  void set_recovery_deadline(std::optional<Instant> at) { recovery_deadline_ = at; }
  // A recovery starts: the viewport generation advances.
  void advance_viewport() {
    ++viewport_generation_;
    resync();
  }
  // A recovered surface is bound: both generations advance.
  void advance_surface() {
    ++surface_generation_;
    ++viewport_generation_;
    resync();
  }
  // Once set, the window never renders again.
  void set_terminal() {
    terminal_ = true;
    resync();
  }
  bool terminal() const { return terminal_; }

  bool redraw_allowed(Instant now) const;
  // Records a paced redraw request when allowed; true when the window is to
  // be asked for a redraw (a second request before the frame starts is not).
  bool request_redraw(Instant now);
  // Adds one unit of demand without asking for a redraw.
  void add_demand() { coordinator_add_demand(coordinator_); }
  // Adds demand for a new frame and asks for a paced redraw (true: ask the
  // window for it).
  bool request_frame(Instant now);
  // A redraw arrived. A ticket means the frame is to run. A redraw the
  // pacing did not ask for issues nothing (the unserved demand it adds
  // leads to a paced request). `display_frame_interval` is the window's
  // interval now.
  std::optional<FrameTicket> begin_frame(Instant now, std::chrono::nanoseconds display_frame_interval);
  // The ticket's frame was accepted by the renderer.
  void record_handed(const FrameTicket& ticket) { coordinator_record_handed(coordinator_, ticket); }
  void retire(const std::optional<FrameId>& worked) { coordinator_retire(coordinator_, worked); }
  // The earliest instant a redraw request may be made (pacing or failure
  // delay), when there is demand that waits for it; none otherwise.
  std::optional<Instant> next_request_at(Instant now) const;

 private:
  bool blocked(Instant now) const;
  void resync();

  SurfaceReadiness readiness_;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint64_t surface_generation_ = 1;
  std::uint64_t viewport_generation_ = 1;
  FrameCoordinator coordinator_;
  PacingState pacing_;
  ViewportCell viewport_cell_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<Instant> backoff_;
  std::optional<Instant> recovery_deadline_;
  bool terminal_ = false;
  SyncListener listener_;
};

// Resize settling of one window. A surface resize (a new size, or a frame
// that found the surface out of date or suboptimal) marks the surface as
// under pressure. Once no interactive resize runs and more than 16,666,665 ns
// passed since the last mark, the release epoch advances by one: the
// renderer then drains its retired batches and leaves the resize present
// mode. Until then each frame asks for another (`Wait`), so the epoch
// advances even when nothing else draws.
class ResizeSettle {
 public:
  static constexpr std::chrono::nanoseconds kSettleTime{16'666'665};
  enum class Step : std::uint8_t { Idle, Wait, Advanced };

  void note(Instant now) { since_ = now; }
  Step step(Instant now, bool interactive_resize) {
    if (!since_ || interactive_resize) return Step::Idle;
    if (!(instant_add_checked(*since_, kSettleTime) < now)) return Step::Wait;
    since_.reset();
    ++release_epoch_;
    return Step::Advanced;
  }
  bool pending() const { return since_.has_value(); }
  std::uint64_t release_epoch() const { return release_epoch_; }

 private:
  std::optional<Instant> since_;
  std::uint64_t release_epoch_ = 0;
};

}  // namespace daxo::quorrel_app::runtime::render_dispatch
