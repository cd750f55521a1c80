// Two small wellbeing widgets: a picture tile with a white label that offers
// a ready-made habit, and the running time of a habit timer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_paint.hpp"

namespace daxo::quorrel_widgets::wellbeing {

namespace promo_button {

// The picture fills the frame (the image widget's fit, corners rounded by
// the theme's corner radius); the label lies over it, 24 px white, in the
// frame less 18 px at the sides and 12 px at the top and bottom, placed by
// `label_layout` (the text item's vertical and horizontal alignment). A tap,
// Enter or Space runs `on_tap`.
class QuorrelWellbeingPromoButton : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::wellbeing::promo_button::QuorrelWellbeingPromoButton";

  QuorrelWellbeingPromoButton(std::string label, std::shared_ptr<const quorrel_controller::DecodedImage> art,
                              std::function<void()> on_tap, std::array<std::uint8_t, 2> label_layout);

  std::string promo_label;
  std::shared_ptr<const quorrel_controller::DecodedImage> art;
  std::function<void()> on_tap;
  std::array<std::uint8_t, 2> label_layout{2, 0};

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<float> content_height_for_width(const ViewportMetrics&, float) override { return 100.0f; }
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool accepts_focus() const override { return true; }
  bool on_key_command(std::uint8_t command) override;
};

}  // namespace promo_button

namespace timer_clock {

// "HH:MM:SS" of a timer, counting up or down to `target_ms` (a started
// second of a countdown shows whole: 299.5 s left shows 00:05:00 + 1). The
// time is read from `clock` at every paint; while running the clock asks to
// be painted again at the next instant its text changes.
class QuorrelWellbeingTimerClock : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::wellbeing::timer_clock::QuorrelWellbeingTimerClock";

  explicit QuorrelWellbeingTimerClock(WidgetClock clock = system_clock());

  bool countdown = false;
  std::uint64_t target_ms = 0;
  Instant run_started_at;  // the clock's reading when the current run began
  std::uint64_t accumulated_ms = 0;
  std::uint64_t shown_elapsed_ms = 0;  // set by paint; clamped to the target in a countdown
  bool running = false;

  // The elapsed time at `now`: accumulated plus the whole milliseconds of
  // the run (nothing when `now` is before its start), saturating.
  std::uint64_t elapsed_at(Instant now) const;
  // The text at an elapsed time.
  std::string text_for(std::uint64_t elapsed_ms) const;

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<Instant> next_repaint_deadline() const override;

 private:
  WidgetClock clock_;
};

// The instant after `now` at which the shown text next changes; none when
// stopped or when a countdown has reached its target.
std::optional<Instant> timer_clock_next_tick(const QuorrelWellbeingTimerClock& clock, Instant now);

}  // namespace timer_clock

}  // namespace daxo::quorrel_widgets::wellbeing
