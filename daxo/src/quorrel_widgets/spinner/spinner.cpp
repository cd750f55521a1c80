/*
 * Draws a ring that turns in steps and says when its next frame is due. Painting takes the turn
 * from the ring clock behind phase_, while clock_ serves only the deadline. Both read the public
 * ring field, so a new period reaches them at the next call.
 */
#include "quorrel_widgets/spinner/spinner.hpp"

#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets::quorrel_spinner {

// The phase clock is held as a bare pointer, so one passed in has to outlive the widget.
QuorrelSpinner::QuorrelSpinner(quorrel_renderer::RingStyle ring, WidgetClock clock,
                               quorrel_renderer::RingClock* phase)
    : ring(ring), clock_(std::move(clock)), phase_(phase ? phase : &quorrel_renderer::process_ring_clock()) {}

quorrel_controller::TypeId128 QuorrelSpinner::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelSpinner>();
}

quorrel_controller::PaintList QuorrelSpinner::paint(const LayoutRect& local, const ViewportMetrics& m) {
  quorrel_controller::PaintList list;
  // Converted on a copy: ring stays in sRGB, otherwise each paint would convert it again.
  quorrel_renderer::RingStyle drawn = ring;
  drawn.head_colour = linear_rgba(ring.head_colour);
  drawn.base_colour = linear_rgba(ring.base_colour);
  quorrel_renderer::paint_push_ring(drawn, list, local, m, *phase_);
  return list;
}

std::optional<Instant> QuorrelSpinner::next_repaint_deadline() const {
  return spinner_next_frame(clock_(), ring.period_secs, ring.period_nanos);
}

quorrel_renderer::RingStyle spinner_ring(float diameter, const quorrel_controller::Rgba& head) {
  quorrel_renderer::RingStyle r;
  r.period_secs = 0;
  r.period_nanos = 72'000'000;
  r.head_colour = head;
  r.base_colour = {head[0], head[1], head[2], head[3] * 0.18f};
  r.segments = 12;
  r.box_size = diameter;
  r.thickness = 4.5f;
  r.radius_fraction = 0.44f;
  r.vertical_align = 2;
  r.horizontal_align = 2;
  return r;
}

Instant spinner_next_frame(Instant now, std::uint64_t step_secs, std::uint32_t step_nanos) {
  // The step in whole milliseconds, saturating.
  const std::uint64_t ms = step_secs > (UINT64_MAX - 1000) / 1000 ? UINT64_MAX : step_secs * 1000 + step_nanos / 1'000'000;
  if (ms < 3000 && ms / 3 < 9) return checked_add_nanos(now, 8'333'333);
  // The 72 ms step of spinner_ring gives 72 / 3 = 24 ms between frames; a 26 ms step gives 8 and
  // takes the branch above.
  const std::uint64_t third = ms / 3;
  return checked_add_nanos(
      now, third > UINT64_MAX / 1'000'000 ? UINT64_MAX : third * 1'000'000);
}

}  // namespace daxo::quorrel_widgets::quorrel_spinner
