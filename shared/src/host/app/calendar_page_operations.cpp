/*
 * Gives the calendar pages shared helpers for layout frames, record comparison, civil dates and
 * guarded cell edits. Both date functions end in parts_of, so an instant and a plain day alike
 * give no value when the day has no civil date. The cell edits change nothing when the text is
 * empty or the revision has moved on.
 */
#include "host/app/calendar_page_operations.hpp"

#include <algorithm>

#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::host {

namespace qt = daxo::quorrel_time;

std::optional<qc::LayoutRect> widget_frame_after_layout(qc::Controller& controller, qc::WidgetId widget) {
  qc::controller_flush_layout(controller);
  return qc::controller_widget_frame(controller, widget);
}

bool float_record_eq(const FloatRecord& a, const FloatRecord& b) {
  if (a.id != b.id || a.flag != b.flag) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i)
    if (!(a.values[i] == b.values[i])) return false;
  return true;
}

bool float_records_eq(std::span<const FloatRecord> a, std::span<const FloatRecord> b) {
  // The four-iterator form also compares lengths, so spans of different size are unequal and
  // neither is read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), float_record_eq);
}

namespace {

std::optional<LocalDateTimeParts> parts_of(const qt::LocalDateTime& local) {
  const std::optional<qt::CivilDate> date = qt::civil_from_days(local.day);
  if (!date) return std::nullopt;
  // Second 45296 of the day gives hour 12 (45296 / 3600) and minute 34 (754 % 60); the seconds are
  // dropped.
  return LocalDateTimeParts{date->year, date->month, date->day, static_cast<unsigned>(local.second_of_day / 3600),
                            static_cast<unsigned>(local.second_of_day / 60 % 60)};
}

}  // namespace

std::optional<LocalDateTimeParts> local_date_time_parts(std::int64_t utc_ms, const qt::TimeZone* zone) {
  const std::optional<qt::LocalDateTime> local = qt::local_from_utc(zone, utc_ms);
  if (!local) return std::nullopt;
  return parts_of(*local);
}

std::optional<LocalDateTimeParts> date_parts(std::int64_t day) { return parts_of(qt::LocalDateTime{day, 0, 0}); }

void set_text_if_not_empty(const CellHandle<std::string>& cell, const std::string& text) {
  if (text.empty()) return;
  cell->set(text);
}

void remove_changed_ids_if_revision(const CellHandle<MonthPageState::ChangedIds>& cell, std::uint64_t revision,
                                    const std::vector<std::string>& texts) {
  std::lock_guard guard(cell->lock);
  // Checked under the same lock as the erase, so ids that belong to another revision survive a
  // result that started from this one.
  if (cell->value.revision != revision) return;
  std::erase_if(cell->value.ids,
                [&](const std::string& id) { return std::find(texts.begin(), texts.end(), id) != texts.end(); });
}

}  // namespace daxo_app_shared::host
