// QuorrelSpinner: the busy ring. The widget is the ring's description; its
// phase comes from the ring clock shared by all rings (so spinners turn
// together), and it asks for frames at a third of its step.
#pragma once

#include <optional>
#include <string_view>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets::quorrel_spinner {

class QuorrelSpinner : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_spinner::QuorrelSpinner";

  // The ring (colours in sRGB, like the theme's) over the process-wide ring
  // clock unless `phase` is given; deadlines from `clock`.
  explicit QuorrelSpinner(quorrel_renderer::RingStyle ring, WidgetClock clock = system_clock(),
                          quorrel_renderer::RingClock* phase = nullptr);

  quorrel_renderer::RingStyle ring;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<Instant> next_repaint_deadline() const override;

 private:
  WidgetClock clock_;
  quorrel_renderer::RingClock* phase_;
};

// The ring of the progress overlay (44 px, accent) and of a busy button (22 px,
// the label colour), with the tail at 0.18 of the head's alpha.
quorrel_renderer::RingStyle spinner_ring(float diameter, const quorrel_controller::Rgba& head);

// The next frame after `now` for a ring stepping every `step`: 8,333,333 ns
// when step / 3 is below 9 ms (steps under 3 s), else step / 3 in whole ms.
Instant spinner_next_frame(Instant now, std::uint64_t step_secs, std::uint32_t step_nanos);

}  // namespace daxo::quorrel_widgets::quorrel_spinner
