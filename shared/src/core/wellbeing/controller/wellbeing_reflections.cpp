#include "core/wellbeing/controller/wellbeing_reflections.hpp"

#include <utility>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

using json::FieldSpec;
using json::FieldType;
using json::JsonReader;

std::optional<std::string> unavailable() { return std::string(kRecordUnavailable); }

bool in_window(const ReflectionView& view, std::string_view date) {
  return std::string_view(view.from_date) <= date && date < std::string_view(view.to_date);
}

}  // namespace

daxo::Result<ReflectionMarker> parse_reflection_marker_text(std::string_view text) {
  JsonReader reader(text);
  ReflectionMarker out;
  static constexpr FieldSpec kFields[] = {{"date", true, FieldType::String},
                                          {"complete", true, FieldType::Bool},
                                          {"version", true, FieldType::Integer},
                                          {"revision", true, FieldType::String}};
  daxo::Status status = json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0:
        return reader.read_string(out.date);
      case 1: {
        auto value = reader.read_bool();
        if (!value) return value.error();
        out.complete = *value;
        return daxo::ok_status();
      }
      case 2: {
        auto value = reader.read_i64();
        if (!value) return value.error();
        out.version = *value;
        return daxo::ok_status();
      }
      default:
        return reader.read_string(out.revision);
    }
  });
  if (!status.ok()) return status.error();
  daxo::Status end = reader.expect_end();
  if (!end.ok()) return end.error();
  return out;
}

void rebuild_marker_dates(ReflectionView& view) {
  view.marker_dates.clear();
  view.marker_dates.reserve(view.reflection_markers.size());
  for (const auto& [date, marker] : view.reflection_markers) view.marker_dates.push_back(date);
}

std::optional<std::string> apply_reflection_marker_page(ReflectionView& view, std::string_view account_key,
                                                        const ReflectionListRequest& sent,
                                                        const WellbeingResponse& response) {
  if (sent.from_date != view.from_date || sent.to_date != view.to_date || sent.search != view.search ||
      sent.limit != view.limit || sent.include_previews != view.include_previews || !view.cursor.empty()) {
    return unavailable();
  }
  auto section = response.meta.sections.find("reflections");
  if (section == response.meta.sections.end()) return unavailable();
  const SectionMeta& meta = section->second;
  if (meta.complete == response.has_more || meta.next_cursor != response.server_cursor ||
      (response.has_more && response.server_cursor.empty())) {
    return unavailable();
  }
  std::vector<ReflectionMarker> markers;
  markers.reserve(response.records.size());
  for (const Record& record : response.records) {
    if (record.kind != "reflection_marker" || record.deleted) return unavailable();
    if (record.uuid != reflection_record_uuid(account_key, record.date)) return unavailable();
    daxo::Result<ReflectionMarker> marker = parse_reflection_marker_text(record.body);
    if (!marker.ok()) return unavailable();
    if (marker->date != record.date || !in_window(view, marker->date)) return unavailable();
    if (marker->version < 1 || marker->revision.empty()) return unavailable();
    if (!is_canonical_date(marker->date)) return unavailable();
    markers.push_back(std::move(marker).value());
  }
  if (sent.cursor.empty()) view.reflection_markers.clear();
  for (ReflectionMarker& marker : markers) {
    std::string date = marker.date;
    view.reflection_markers.insert_or_assign(std::move(date), std::move(marker));
  }
  rebuild_marker_dates(view);
  view.loaded = true;
  view.complete = meta.complete;
  view.next_cursor = response.server_cursor;
  view.more_requested = response.records.empty() && response.has_more;
  return std::nullopt;
}

std::optional<std::string> apply_reflection_records(ReflectionView& view, const std::vector<const Record*>& records) {
  // Read every live record before the first change.
  std::vector<std::optional<Reflection>> read;
  read.reserve(records.size());
  for (const Record* record : records) {
    if (record->kind != "reflection" || record->deleted) {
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
    const bool had_marker = held != view.reflection_markers.end();
    if (searching) view.reflections_stale = true;
    if (!in_window(view, record.date) || (searching && !had_marker)) {
      if (had_marker) view.reflection_markers.erase(held);
      continue;
    }
    view.reflection_markers.insert_or_assign(
        record.date, ReflectionMarker{record.date, read[i]->complete, record.version, record.revision});
  }
  rebuild_marker_dates(view);
  return std::nullopt;
}

}  // namespace daxo_app_shared::wellbeing
