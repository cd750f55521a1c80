/*
 * Keeps the list of reflection markers for one date window in step with server pages and with
 * changed records. reflection_window_for_view derives the window from the settings and the server
 * clock, and install_reflection_window starts an empty view for it. apply_reflection_marker_page
 * then fills that view page by page, while apply_reflection_records patches it from individual
 * records. Both apply functions check their whole input before the first change, so a refused
 * input leaves the view as it was. They return nullopt on success and an error text otherwise.
 */
#include "core/wellbeing/controller/wellbeing_reflections.hpp"

#include <utility>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

using json::FieldSpec;
using json::FieldType;
using json::JsonReader;

std::optional<std::string> unavailable() { return std::string(kRecordUnavailable); }

// Half-open window: from_date is inside, to_date is not. A window of 2024-03-01 to 2024-04-01
// holds 2024-03-31 but not 2024-04-01.
bool in_window(const ReflectionView& view, std::string_view date) {
  return std::string_view(view.from_date) <= date && date < std::string_view(view.to_date);
}

}  // namespace

// Reads one marker body. The case numbers below are positions in kFields, with `default` standing
// for the fourth, so reordering the table means reordering the switch. Text left after the value
// is an error as well.
daxo::Result<ReflectionMarker> parse_reflection_marker_text(std::string_view text) {
  JsonReader reader(text);
  ReflectionMarker out;
  static constexpr FieldSpec kFields[] = {{"date", true, FieldType::String},
                                          {"complete", true, FieldType::Bool},
                                          {"version", true, FieldType::Integer},
                                          {"revision", true, FieldType::String}};
  daxo::Status status =
      json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
        switch (i) {
          case 0:
            return reader.read_string(out.date);
          case 1: {
            auto value = reader.read_bool();
            DAXO_TRY_STATUS(value);
            out.complete = *value;
            return daxo::ok_status();
          }
          case 2: {
            auto value = reader.read_i64();
            DAXO_TRY_STATUS(value);
            out.version = *value;
            return daxo::ok_status();
          }
          default:
            return reader.read_string(out.revision);
        }
      });
  DAXO_TRY_STATUS(status);
  daxo::Status end = reader.expect_end();
  DAXO_TRY_STATUS(end);
  return out;
}

// Rewrites marker_dates from the map's keys, in the map's order. It has to run after any change to
// reflection_markers, or the two disagree.
void rebuild_marker_dates(ReflectionView& view) {
  view.marker_dates.clear();
  view.marker_dates.reserve(view.reflection_markers.size());
  for (const auto& [date, marker] : view.reflection_markers) view.marker_dates.push_back(date);
}

std::optional<std::string> apply_reflection_marker_page(ReflectionView& view, std::string_view account_key,
                                                        const ReflectionListRequest& sent,
                                                        const WellbeingResponse& response) {
  // The view may have moved to another window or search while the request was under way; a page
  // for the old one must not be mixed in.
  if (sent.from_date != view.from_date || sent.to_date != view.to_date || sent.search != view.search ||
      sent.limit != view.limit || sent.include_previews != view.include_previews || !view.cursor.empty()) {
    return unavailable();
  }
  auto section = response.meta.sections.find("reflections");
  if (section == response.meta.sections.end()) return unavailable();
  const SectionMeta& meta = section->second;
  // `complete` and has_more must be opposites: both true or both false is a contradiction and is
  // refused. The two cursors must agree, and a page that promises more must carry a cursor to
  // fetch it with.
  if (meta.complete == response.has_more || meta.next_cursor != response.server_cursor ||
      (response.has_more && response.server_cursor.empty())) {
    return unavailable();
  }
  std::vector<ReflectionMarker> markers;
  markers.reserve(response.records.size());
  for (const Record& record : response.records) {
    if (record.kind != "reflection_marker" || record.deleted) return unavailable();
    // The uuid is derived from the account key and the date, so a record made for another account
    // or day does not match.
    if (record.uuid != reflection_record_uuid(account_key, record.date)) return unavailable();
    daxo::Result<ReflectionMarker> marker = parse_reflection_marker_text(record.body);
    if (!marker.ok()) return unavailable();
    if (marker->date != record.date || !in_window(view, marker->date)) return unavailable();
    if (marker->version < 1 || marker->revision.empty()) return unavailable();
    if (!is_canonical_date(marker->date)) return unavailable();
    markers.push_back(std::move(marker).value());
  }
  // An empty cursor means the first page, which replaces what was held; later pages add to it, and
  // a repeated date takes the newer marker.
  if (sent.cursor.empty()) view.reflection_markers.clear();
  for (ReflectionMarker& marker : markers) {
    // The date is needed both as key and inside the marker, so it is copied before the marker is
    // moved.
    std::string date = marker.date;
    view.reflection_markers.insert_or_assign(std::move(date), std::move(marker));
  }
  rebuild_marker_dates(view);
  view.loaded = true;
  view.complete = meta.complete;
  view.next_cursor = response.server_cursor;
  // Set when a page brought no records although more follow, so that an empty page is not taken
  // for the end of the list.
  view.more_requested = response.records.empty() && response.has_more;
  return std::nullopt;
}

std::optional<std::string> apply_reflection_records(ReflectionView& view,
                                                    const std::vector<const Record*>& records) {
  // Read every live record before the first change.
  std::vector<std::optional<Reflection>> read;
  read.reserve(records.size());
  for (const Record* record : records) {
    if (record->kind != "reflection" || record->deleted) {
      // An empty slot keeps read[i] lined up with records[i] for the second loop.
      read.emplace_back();
      continue;
    }
    daxo::Result<Reflection> reflection = reflection_from_json(*record);
    if (!reflection.ok() || reflection->uuid != record->uuid || reflection->date != record->date) {
      return unavailable();
    }
    read.emplace_back(std::move(reflection).value());
  }
  const bool searching = !view.search.empty();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = *records[i];
    if (record.kind != "reflection") continue;
    auto held = view.reflection_markers.find(record.date);
    if (record.deleted) {
      if (held != view.reflection_markers.end()) view.reflection_markers.erase(held);
      continue;
    }
    // During a search the text match cannot be decided here, so the view is marked stale. A date
    // already listed is updated in place, a new one is left out until the list is fetched again. A
    // date outside the window is dropped if it was held.
    const bool had_marker = held != view.reflection_markers.end();
    if (searching) view.reflections_stale = true;
    if (!in_window(view, record.date) || (searching && !had_marker)) {
      if (had_marker) view.reflection_markers.erase(held);
      continue;
    }
    // read[i] is filled here, since just live reflections get this far and each was parsed above.
    view.reflection_markers.insert_or_assign(
        record.date, ReflectionMarker{record.date, read[i]->complete, record.version, record.revision});
  }
  rebuild_marker_dates(view);
  return std::nullopt;
}

}  // namespace daxo_app_shared::wellbeing

#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

namespace qt = daxo::quorrel_time;

// Refuses years outside 0 to 9999, which would not fit the four-digit form that date comparisons
// as text rely on.
std::optional<std::string> four_digit_date(std::int64_t day) {
  std::optional<qt::CivilDate> civil = qt::civil_from_days(day);
  if (!civil || civil->year < 0 || civil->year > 9999) return std::nullopt;
  return qt::format_date_text(day);
}

}  // namespace

// Computes the date window around today in the zone of the settings. Without settings, a known
// zone or a usable date there is no window. Views other than Week and Month get the single day
// from today to tomorrow.
std::optional<ReflectionListRequest> reflection_window_for_view(const store::WellbeingCache& cache,
                                                                WellbeingView view) {
  if (!cache.settings_uuid) return std::nullopt;
  const Record* record = wellbeing_record_get(cache, "settings", *cache.settings_uuid);
  if (record == nullptr) return std::nullopt;
  std::optional<Settings> settings = wellbeing_settings_from_record(*record);
  if (!settings) return std::nullopt;
  const qt::TimeZone* zone = qt::find_time_zone(settings->time_zone);
  if (zone == nullptr) return std::nullopt;
  std::optional<std::int64_t> today = qt::local_date_of_utc_ms(zone, cache.server_now_ms);
  if (!today) return std::nullopt;
  std::int64_t from = *today;
  std::int64_t to = *today + 1;
  if (view == WellbeingView::Week) {
    const std::int64_t weekday = qt::weekday_of(*today);  // Monday 0
    // week_start counts from Sunday; 7 is Sunday too. Any integer is folded
    // into a weekday rather than trusted.
    const std::int64_t start = ((settings->week_start % 7) + 7) % 7;
    // Days since the week began. Adding 1 turns Monday 0 into Sunday 0, and 7 more keeps the
    // difference positive. On a Wednesday (2) with a Monday start (1): (2 + 8 - 1) % 7 = 2 days
    // back.
    const std::int64_t back = (weekday + 8 - start) % 7;
    from = *today - back;
    to = from + 7;
  } else if (view == WellbeingView::Month) {
    std::optional<qt::CivilDate> civil = qt::civil_from_days(*today);
    if (!civil) return std::nullopt;
    std::optional<std::int64_t> first = qt::days_from_civil(civil->year, civil->month, 1);
    // December ends at 1 January of the next year.
    std::optional<std::int64_t> next = civil->month == 12
                                           ? qt::days_from_civil(civil->year + 1, 1, 1)
                                           : qt::days_from_civil(civil->year, civil->month + 1, 1);
    if (!first || !next) return std::nullopt;
    from = *first;
    to = *next;
  }
  // The exclusive end must fit too, so the day window for 9999-12-31 yields none.
  std::optional<std::string> from_text = four_digit_date(from);
  std::optional<std::string> to_text = four_digit_date(to);
  if (!from_text || !to_text) return std::nullopt;
  return ReflectionListRequest{std::move(*from_text), std::move(*to_text), "", "", 20, false};
}

// Does nothing when the view already shows this window and search, which keeps the loaded markers.
// Otherwise the whole view is replaced, so no marker or cursor of the old window survives, and it
// is marked stale.
void install_reflection_window(ReflectionView& view, const ReflectionListRequest& request) {
  if (!view.include_previews && view.from_date == request.from_date && view.to_date == request.to_date &&
      view.search == request.search && view.cursor.empty() && view.limit == 20) {
    return;
  }
  ReflectionView fresh;
  fresh.from_date = request.from_date;
  fresh.to_date = request.to_date;
  fresh.search = request.search;
  fresh.limit = 20;
  fresh.reflections_stale = true;
  view = std::move(fresh);
}

}  // namespace daxo_app_shared::wellbeing
