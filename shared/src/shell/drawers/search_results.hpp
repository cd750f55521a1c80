// The search panel's result list: the event search's rows turned into
// entries (title, detail, start and end, calendar colour, all-day and
// special-day marks), and the list widget that draws them, scrolls them and
// reports a tapped entry's event id.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::shell {

namespace qcal = daxo::quorrel_widgets::calendar;

namespace qc = daxo::quorrel_controller;

struct SearchResultEntry {
  std::string event_id;
  std::string title;
  std::string detail;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::array<float, 3> colour{0.31f, 0.47f, 0.77f};
  bool all_day = false;
  bool special_day = false;
  friend bool operator==(const SearchResultEntry&, const SearchResultEntry&) = default;
};

// A decimal integer with an optional sign; none for anything else or on
// overflow.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
// One row (event-row columns) as an entry; `colour_of` gives a calendar's
// colour (none: the fallback colour).
using CalendarColourLookup = std::function<std::optional<std::array<float, 3>>(std::string_view calendar_id)>;
SearchResultEntry search_result_entry_of(const std::vector<std::string>& row, const CalendarColourLookup& colour_of);
CalendarColourLookup store_colour_lookup(const qcal::CalendarStore& store);

// The content height of n entries: 24 of padding, rows of 48, gaps of 8.
float search_results_content_height(std::size_t n);

class SearchResultsList final : public qc::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo_app_shared::shell::SearchResultsList";

  std::vector<SearchResultEntry> entries;
  std::uint16_t time_zone_index = 0xFFFF;
  float visible_height = 0;  // logical pixels
  float scroll_range = 0;    // logical pixels
  float scroll_offset = 0;
  // Called with the event id of a tapped entry.
  std::function<void(const std::string&)> on_pick;

  qc::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override;
  bool on_activate(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) override;
  bool on_release(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m, std::uint8_t button) override;
  bool on_press(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m, std::uint8_t button) override;
  bool scroll_by(const qc::ViewportMetrics& m, float delta) override;
  bool absorbs_wheel() const override { return true; }

  // The entry under a local point, if any.
  std::optional<std::size_t> entry_at(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) const;
};

// Brings the list widget up to date from the rows: converts them, stores a
// changed zone, compares the entries in arrival order and, only when they
// differ, sorts them by start (stable), replaces them, sizes the scroll range
// and invalidates the list. An unmounted or foreign widget is skipped.
// Answers whether the list was touched.
bool sync_search_results(qc::Controller& c, qc::WidgetId list, const std::vector<std::vector<std::string>>& rows,
                         const CalendarColourLookup& colour_of, std::uint16_t zone_index);

}  // namespace daxo_app_shared::shell
