// QuorrelTabView: a strip of tabs over the page of the current tab. Pages are
// the tab view's children; a tap on an enabled tab slides the pages with an
// ease-out motion on a 120 Hz tick grid while an indicator glides under the
// strip. Every page gets exactly the content area's size, so a slide frame
// only translates pages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_tab_view {

using quorrel_controller::Instant;
using quorrel_controller::WidgetId;

struct Tab {
  std::string label;
  bool enabled = true;
};

struct SwitchState {
  std::size_t current = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  Instant started;
  std::optional<std::uint64_t> running;  // nanoseconds, while a switch runs
  bool relayout = false;
};

using PagesCell = SharedCell<std::vector<std::optional<WidgetId>>>;
using TabChangeCell = SharedCell<std::function<void(std::size_t)>>;

class QuorrelTabView : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView";

  explicit QuorrelTabView(WidgetClock clock = system_clock());

  std::vector<Tab> tabs;
  std::uint64_t slide_duration = 220'000'000;  // nanoseconds
  PagesCell pages;
  std::optional<TabChangeCell> on_change;
  SharedCell<SwitchState> state;
  quorrel_controller::Rgba bar_fill{0, 0, 0, 0};  // box colours in linear light
  quorrel_controller::Rgba divider_colour{0, 0, 0, 1};
  quorrel_controller::Rgba indicator_colour{0, 0, 0, 1};
  quorrel_controller::Rgba page_fill{0, 0, 0, 0};
  float bar_height = 40.0f;
  float indicator_thickness = 2.0f;
  std::array<std::uint32_t, 2> label_colours{0xFF000000u, 0xFF808080u};  // packed sRGB: current, others
  float label_size = 14.0f;
  bool animate = true;
  bool pages_beside = false;
  // Measured by its tallest enabled page instead of the current one, so
  // an owner sized by the tab view keeps its size across a switch.
  bool measure_tallest_page = false;
  // The strip is a stop of the keyboard focus: Left and Right (Home, End)
  // then switch to the neighbouring (first, last) enabled tab, and a ring
  // marks the current tab while it has the focus.
  bool keyboard_focus = false;

  // Appends an enabled tab and an empty page entry.
  QuorrelTabView& with_tab(std::string label);
  // Switches to an enabled tab as a tap on it does; false for the current
  // tab, a disabled one or one out of range.
  bool select(std::size_t tab);
  // An index made valid: within range and on an enabled tab (0 without any).
  std::size_t resolve(std::size_t i) const;
  // Eased progress of the running switch and whether it is over.
  std::pair<float, bool> progress(Instant now) const;
  // The indicator's width (logical pixels) for a slot width.
  static float indicator_width(float slot);

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool layout_depends_on_viewport() const override { return true; }
  quorrel_controller::ViewportInterest layout_viewport_interest() const override { return {true, true, true}; }
  bool is_animating() const override { return state.borrow()->running.has_value(); }
  bool animation_needs_layout() const override { return is_animating(); }
  std::optional<Instant> next_repaint_deadline() const override;
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const ViewportMetrics& m) override;
  std::optional<std::vector<std::optional<float>>> child_measure_widths(
      const std::vector<quorrel_controller::LayoutItem>& items, const ViewportMetrics& m,
      float available_width) override;
  std::optional<float> main_axis_hint(const std::vector<quorrel_controller::LayoutItem>& items,
                                      const ViewportMetrics& m) override;
  bool take_layout_request() override { return std::exchange(state.borrow_mut()->relayout, false); }
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // A click or tap acts only on the tab it pressed.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool accepts_focus() const override { return keyboard_focus; }
  bool set_focused(bool focused) override { return std::exchange(focused_, focused) != focused; }
  bool on_key_command(std::uint8_t command) override;

 private:
  std::optional<std::size_t> tab_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const;
  WidgetClock clock_;
  std::vector<ShortenMemo> memos_;
  bool focused_ = false;
};

}  // namespace daxo::quorrel_widgets::quorrel_tab_view
