// QuorrelCalSelect: a one-month calendar for picking a date or a range. Dates
// are day numbers of the time-zone layer (proleptic Gregorian, day 1 is
// 0001-01-01); month shifts go through `add_months` and are refused outside
// the supported dates.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "quorrel_controller/widget.hpp"
#include "quorrel_texts/app_language.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo::quorrel_widgets::quorrel_cal_select {

using Day = std::int64_t;

// The short month and weekday names the selector shows (Monday first).
struct CalSelectTexts {
  std::array<std::string, 12> short_months;
  std::array<std::string, 7> short_weekdays;
};
// The names in `language`, from the calendar texts of the translation
// catalogue. A new selector takes them in the local settings' language.
CalSelectTexts cal_select_texts(daxo_app_shared::AppLanguage language);

// Draws one range band (window units): an open end (the range goes on beyond
// the shown month) as an arrow point, a closed end rounded by `radius_px`.
// `paint_range_band` paints it through the calendar core's event-box
// rasteriser; tests swap the seam to record the bands.
struct RangeBand {
  LayoutRect rect;
  float radius_px = 0.0f;  // physical pixels
  bool open_left = false;
  bool open_right = false;
  quorrel_controller::Rgba colour{};  // linear light
};
using BandPainter = std::function<void(quorrel_controller::PaintList&, const RangeBand&, const ViewportMetrics&)>;
void paint_range_band(quorrel_controller::PaintList& list, const RangeBand& band, const ViewportMetrics& m);

// Geometry in window units for a frame.
struct CalGeometry {
  LayoutRect inner;
  float header = 0, weekdays = 0, column = 0, pitch = 0, grid_top = 0;
  bool narrow = false;
};

class QuorrelCalSelect : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_cal_select::QuorrelCalSelect";

  // Shows the month of `initial` (today when absent or unsupported) with it selected.
  explicit QuorrelCalSelect(std::optional<Day> initial = std::nullopt, std::function<Day()> today = {});

  CalSelectTexts texts;
  std::function<void(Day)> on_date;
  std::function<void(std::optional<Day>, std::optional<Day>)> on_range;
  std::function<bool(Day)> single_day;
  std::optional<Day> range_start;
  std::optional<Day> range_end;
  const icons::CatalogueIcon* today_icon = nullptr;
  std::optional<Day> default_end;
  std::optional<Day> selected;
  Day shown_month = 0;  // first day of the shown month
  std::optional<std::pair<std::array<float, 3>, float>> range_colour;  // sRGB and strength
  std::uint8_t mode = 0;
  bool range_complete = false;
  BandPainter band_painter = paint_range_band;

  Day today() const { return today_(); }
  CalGeometry geometry(const LayoutRect& frame, const ViewportMetrics& m) const;
  // The range drawn as a band, by mode.
  std::optional<std::pair<Day, Day>> displayed_range() const;
  // The cell (column, row) of a day of the shown month.
  std::pair<int, int> cell_of(Day d) const;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // A click or tap acts only on the header button or day cell it pressed.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  // The cell under a point: a header column (0..6), a grid cell
  // (10 + 7 × row + column), or -1 for none.
  int cell_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics&) override {
    return rect_contains(local, p) ? 1 : 0;
  }
  // The keyboard: Left and Right pick the day before or after the selected
  // one, Up and Down the same day a week earlier or later (the month shown
  // follows), Home and End the first and last day of its week; with no day
  // selected the first of them selects the day it opened on. Enter and
  // Space are taken and change nothing (the sheet's Set applies the day).
  // A ring marks the keys' day (the selected one, else the one it opened
  // on) while the selector has the focus.
  bool accepts_focus() const override { return true; }
  bool set_focused(bool focused) override { return std::exchange(focused_, focused) != focused; }
  bool on_key_command(std::uint8_t command) override;
  bool focused() const { return focused_; }

 private:
  std::function<Day()> today_;
  bool focused_ = false;
};

void cal_select_pick_date(QuorrelCalSelect& w, Day d);
void cal_select_shift_month(QuorrelCalSelect& w, std::int64_t months);
void cal_select_show_today(QuorrelCalSelect& w);
// The first day of the month holding `d`, none outside the supported dates.
std::optional<Day> first_of_month(Day d);

}  // namespace daxo::quorrel_widgets::quorrel_cal_select
