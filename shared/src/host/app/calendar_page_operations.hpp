// Small operations of the calendar pages that the host and the event dialogs
// share: a widget's frame after the pending layout, the comparison of the
// host's float records, the wall-clock parts of an instant, and the two
// edits of page cells a taken result makes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/app/host_handles.hpp"
#include "host/app/page_states.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::host {

// Runs the controller's pending layout, then gives the widget's frame in
// window coordinates; none for a widget that does not exist.
std::optional<qc::LayoutRect> widget_frame_after_layout(qc::Controller& controller, qc::WidgetId widget);

// A host record of an id, eight floats and a flag byte.
struct FloatRecord {
  std::uint64_t id = 0;
  std::array<float, 8> values{};
  std::uint8_t flag = 0;
};
// Floats compare as floats: NaN never equals, 0.0 equals -0.0.
bool float_record_eq(const FloatRecord& a, const FloatRecord& b);
bool float_records_eq(std::span<const FloatRecord> a, std::span<const FloatRecord> b);

struct LocalDateTimeParts {
  std::int64_t year = 0;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  friend bool operator==(const LocalDateTimeParts&, const LocalDateTimeParts&) = default;
};
// The wall-clock parts of an instant in `zone`. None for an instant outside
// the supported dates: a broken row is "could not be read", never "now".
std::optional<LocalDateTimeParts> local_date_time_parts(std::int64_t utc_ms, const daxo::quorrel_time::TimeZone* zone);
// The parts of a day at midnight; none outside the supported dates.
std::optional<LocalDateTimeParts> date_parts(std::int64_t day);

// Replaces the cell's text unless `text` is empty.
void set_text_if_not_empty(const CellHandle<std::string>& cell, const std::string& text);
// When the changed ids still carry `revision`, removes every id equal to one
// of `texts`, keeping the order of the rest.
void remove_changed_ids_if_revision(const CellHandle<MonthPageState::ChangedIds>& cell, std::uint64_t revision,
                                    const std::vector<std::string>& texts);

}  // namespace daxo_app_shared::host
