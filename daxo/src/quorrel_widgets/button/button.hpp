// QuorrelButton: the push button. A rounded body with a border, an optional
// label, icons, a colour swatch or badge dot, hover and pressed overlays, a
// focus ring, an optional attention pulse, and the busy/done feedback cycle
// that a page drives while a request runs:
//   state 1 (busy): a spinner, no input;
//   state 2 (done): the spinner until 220 ms after the busy start, then the
//   tick for 1.6 s, then the normal look and input again.
// All timing reads the button's clock (the system clock unless injected);
// deadlines are absolute instants.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/press_region.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_button {

using ButtonClick = std::function<void(Vec2 point, const LayoutRect& rect)>;
using icons::CatalogueIcon;

enum ButtonState : std::uint8_t { kIdle = 0, kBusy = 1, kDone = 2 };

// How long the done feedback (the tick) shows, and the shortest busy look.
inline constexpr std::uint64_t kDoneFeedbackNanos = 1'600'000'000;
inline constexpr std::uint64_t kMinBusyNanos = 220'000'000;

// Replaces `stored` by `next` only when the bytes differ; answers whether it
// did, so a caller relabels (and repaints) only on a real change.
bool text_value_replace_if_changed(std::string& stored, std::string_view next);

class QuorrelButton : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_button::QuorrelButton";

  // The standard button with `label` (both labels), its style from the
  // current theme. (`make_text` builds the same values.)
  static std::unique_ptr<QuorrelButton> make(std::string label, WidgetClock clock = system_clock());
  static std::unique_ptr<QuorrelButton> make_text(std::string label, WidgetClock clock = system_clock());
  // `make_text`, then icon-only with the catalogue icon of that name (ASCII
  // case-insensitive); no icon when the catalogue has none of that name.
  static std::unique_ptr<QuorrelButton> make_with_icon(std::string label, std::string_view icon_name,
                                                       WidgetClock clock = system_clock());

  QuorrelButton(std::string label, quorrel_renderer::ButtonStyle style, WidgetClock clock);

  std::string label;
  std::string selected_label;
  std::optional<Instant> busy_since;
  std::optional<Instant> done_at;
  std::uint32_t badge_size_set = 0;
  float badge_size = 0;
  std::array<float, 2> badge_offset{0, 0};
  const CatalogueIcon* icon = nullptr;
  const CatalogueIcon* leading_icon = nullptr;
  const CatalogueIcon* trailing_icon = nullptr;
  ButtonClick on_click;
  std::uint32_t swatch_enabled = 0;
  quorrel_controller::Rgba swatch_colour{0, 0, 0, 0};  // linear light, as calendar colours are read
  quorrel_renderer::ButtonStyle style;
  std::array<float, 2> icon_size{24, 24};
  std::uint8_t badge_enabled = 0;
  std::uint32_t badge_colour = 0;
  std::uint8_t icon_only = 0;
  std::uint8_t selected = 0;
  std::uint8_t focused = 0;
  std::uint8_t enabled = 1;
  std::uint8_t attention = 0;
  std::uint8_t toggles = 0;
  std::uint8_t pressable = 0;
  std::uint8_t state = kIdle;
  std::uint8_t text_flags = 2;
  std::uint8_t content_align = 0;
  std::uint8_t icon_side = 255;
  std::uint8_t hover_cursor = 1;
  PressRegion press;  // the hovered and pressed flags
  // The phase of the busy ring: the clock all rings share unless replaced.
  quorrel_renderer::RingClock* ring_clock = &quorrel_renderer::process_ring_clock();

  // Enabled and not in its feedback: idle, or done with the tick over.
  bool interactive() const;
  Instant now() const { return clock_(); }

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<Instant> next_repaint_deadline() const override;
  std::optional<float> preferred_width(const ViewportMetrics& m) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool yields_press_on_drag() const override { return true; }
  bool yields_press_to_scroll(Vec2 travel) override;
  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool cancel_press() override { return press.cancel(); }
  bool set_focused(bool f) override;
  bool accepts_focus() const override { return interactive(); }
  bool focus_on_press() const override { return pressable != 0; }

 private:
  WidgetClock clock_;
  quorrel_widgets::quorrel_text::QuorrelText label_text_;  // keeps the row label's shortening
};

// Moves the button to a new state (see the file comment); false when it is
// already in it.
bool button_set_state(QuorrelButton& button, std::uint8_t state);

// The release click: inside and interactive, clears the press flags, flips
// `selected` on a toggle, runs `on_click` and answers handled.
bool button_release_click(QuorrelButton& button, Vec2 point, const LayoutRect& rect);

}  // namespace daxo::quorrel_widgets::quorrel_button
