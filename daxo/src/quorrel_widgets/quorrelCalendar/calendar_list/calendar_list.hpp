// QuorrelCalendarList: a scrolling list of calendar items, one coloured row
// each: the date and time span on the left, the title and an optional second
// line on the right, in black or white for contrast with the row colour. A
// tap on a row hands its item to the row callback.
//
// The rows form the keyed child `kCalendarListLayerKey`, laid out from the
// list's top so a scroll of up to half the frame height is shown by moving
// that layer instead of painting again.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/event_rows.hpp"

namespace daxo::quorrel_widgets::calendar {

inline constexpr std::uint64_t kCalendarListLayerKey = 6;

struct CalendarListItem {
  std::string id;
  std::string title;
  std::string subtitle;  // not drawn when blank
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::array<float, 3> colour{};  // linear RGB
  bool all_day = false;
  std::uint8_t title_flag = 0;  // the title's text runs flag
  friend bool operator==(const CalendarListItem&, const CalendarListItem&) = default;
};

// The date label of an item: "Mon 12 Jan 2025", and for timed items a second
// line "09:00–10:00" (a zero or negative length shows 15 minutes).
std::string calendar_list_date_label(const CalendarListItem& item, const CalendarTexts& texts, const TimeZone* zone);

class QuorrelCalendarList : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_calendar_list::QuorrelCalendarList";
  QuorrelCalendarList(CalendarTexts texts, const TimeZone* zone,
                      std::function<void(const CalendarListItem&)> on_row = {});

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<quorrel_controller::ScrollMetrics> scroll_metrics() const override;
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  std::optional<quorrel_controller::ScrollTranslation> take_scroll_translation() override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // A click or tap acts only on the row it pressed.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;

  void set_items(std::vector<CalendarListItem> items) { items_ = std::move(items); }
  const std::vector<CalendarListItem>& items() const { return items_; }
  // The zone the date labels are shown in (none: UTC).
  const TimeZone* zone() const { return zone_; }
  void set_zone(const TimeZone* zone) { zone_ = zone; }
  const quorrel_overlay::runtime::ScrollAxis& scroll() const { return scroll_; }
  // The row under a point (local coordinates): only its y is tested.
  std::optional<std::size_t> row_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const;

 private:
  std::optional<quorrel_controller::ScrollTranslation> pending_;
  std::vector<CalendarListItem> items_;
  CalendarTexts texts_;
  quorrel_overlay::runtime::ScrollAxis scroll_;
  bool frame_known_ = false;
  LayoutRect frame_{};
  ViewportMetrics viewport_{};
  std::function<void(const CalendarListItem&)> on_row_;
  float painted_offset_ = 0.0f;
  float painted_extent_ = 0.0f;
  const TimeZone* zone_ = nullptr;
};

}  // namespace daxo::quorrel_widgets::calendar
