// QuorrelDayOfWeekSelector: seven equal cells, Monday to Sunday, in a row or
// a column; a click selects or toggles a day. Days are numbered 1 (Monday)
// to 7 (Sunday) everywhere. The English labels are defaults: dialogs that
// show translated names replace them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets::quorrel_day_of_week_selector {

// The selector's looks from the theme: the border (panel_border, 1 wide),
// the fills of a day off (panel_fill) and on (button_fill_selected, opaque),
// the two text colours (text, text_strong), the corner radius, the cell
// extent (the control height, at least 40) and the font size. Colours sRGB,
// as the theme stores them.
struct DayOfWeekSelectorStyle {
  quorrel_controller::BorderSide border_side;
  quorrel_controller::Rgba fill_unselected{};
  quorrel_controller::Rgba fill_selected{};
  std::uint32_t text_colour_unselected = 0;
  std::uint32_t text_colour_selected = 0;
  float corner_radius = 8;
  float cell_extent = 44;
  float font_size = 14;

  static DayOfWeekSelectorStyle from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& theme);
};

// The style's fields are the selector's own (it is one).
class QuorrelDayOfWeekSelector : public quorrel_controller::QuorrelWidget, public DayOfWeekSelectorStyle {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::quorrel_day_of_week_selector::QuorrelDayOfWeekSelector";

  // The selector with its looks from the current theme.
  static std::unique_ptr<QuorrelDayOfWeekSelector> make();

  std::array<std::string, 7> long_labels;
  std::array<std::string, 7> short_labels;
  std::function<void(const std::vector<std::uint8_t>&)> on_change;
  bool vertical = false;
  bool use_long_labels = false;
  bool multi_select = true;
  std::uint8_t selected_days = 0;  // bit n - 1: day n

  void set_style(const DayOfWeekSelectorStyle& style);

  // The selected day numbers, ascending.
  std::vector<std::uint8_t> days() const;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  std::optional<float> preferred_width(const ViewportMetrics& m) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // A click or tap toggles only the day it pressed.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  // The day cell (0..6) under a point inside the frame.
  std::optional<int> day_index_at(Vec2 p, const LayoutRect& r) const;
  std::uint8_t cursor_at(Vec2, const LayoutRect&, const ViewportMetrics&) override { return 1; }
};

// Clears the set and adds the days of `days` (1..7; others ignored): all of
// them with multi-select, else only the first valid one.
void day_of_week_set_days(QuorrelDayOfWeekSelector& selector, const std::vector<std::uint8_t>& days);

// Short labels for the selector from the seven translated abbreviations
// (Monday first): the first grapheme cluster of each, so a vowel sign stays
// with its consonant, unless fewer than five different initials come out
// and the week could not be told apart ("周一" … "周日", "Th 2" … "CN",
// "Mo" … "So"); then the seven abbreviations whole.
std::array<std::string, 7> weekday_initial_labels(const std::array<std::string, 7>& abbreviations);

// The selector of a habit's schedule: the translated day names as its long
// labels, `weekday_initial_labels` of the abbreviations as its short ones,
// multi-select, and the schedule's days selected (numbers outside 1..7 are
// ignored). Its owner mounts it at the style's cell extent.
std::unique_ptr<QuorrelDayOfWeekSelector> day_of_week_selector_for_schedule(
    const std::array<std::string, 7>& day_names, const std::array<std::string, 7>& abbreviations,
    std::span<const std::int64_t> days);

}  // namespace daxo::quorrel_widgets::quorrel_day_of_week_selector
