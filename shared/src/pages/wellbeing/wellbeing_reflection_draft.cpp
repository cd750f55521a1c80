/*
 * Turns the service's reply for one day into an editable draft, and the edited draft back into a
 * put or a delete. The version, revision and service time taken from the reply travel in the
 * draft, and the later change is checked and sent against them. Neither direction reports which
 * check failed: a bad reply gives one fixed text, a bad draft gives no request.
 */
#include "pages/wellbeing/wellbeing_reflection_draft.hpp"

#include "core/wellbeing/wellbeing_habit_fetch.hpp"
#include "pages/wellbeing/wellbeing_reflection_requests.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;

namespace {

bool item_text_fits(std::string_view text) {
  return text.find('\0') == std::string_view::npos && scalar_count(text) <= kMaxReflectionText;
}

}  // namespace

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx, so counting the other bytes counts one per
  // scalar: "é" is C3 A9, where C3 counts and A9 does not.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

Outcome<ReflectionDraft, std::string> reflection_draft_from_reply(const WellbeingResponse& reply,
                                                                  std::string_view generation,
                                                                  std::string_view owner_uuid,
                                                                  std::string_view date, std::string_view zone) {
  const std::string unusable(kRecordUnavailable);
  // The id is derived from owner and date, so a record of another account or day fails the
  // comparison below.
  const std::string uuid = reflection_record_uuid(owner_uuid, date);
  if (reply.generation != generation || reply.records.size() != 1) return unusable;
  const Record& record = reply.records.front();
  if (record.kind != "reflection" || record.uuid != uuid || record.date != date || !record.parent_uuid.empty() ||
      record.version < 0) {
    return unusable;
  }
  ReflectionDraft d;
  if (record.version == 0 && (!record.deleted || !record.revision.empty())) return unusable;
  if (record.version > 0 && record.revision.empty()) return unusable;
  // A deleted record's body is not read. The form starts empty in the caller's zone but still
  // takes the record's version and revision below, so a new entry replaces exactly that deleted
  // state.
  if (record.deleted) {
    d.reflection.uuid = uuid;
    d.reflection.date = std::string(date);
    d.reflection.time_zone = std::string(zone);
  } else {
    daxo::Result<Reflection> read = reflection_from_json(record);
    if (!read.ok()) return unusable;
    d.reflection = std::move(read).value();
  }
  // The body carries its own id and date beside the record's, so both are compared again. The size
  // check must come before the resize, which would silently cut a fourth item.
  if (d.reflection.uuid != uuid || d.reflection.date != date || d.reflection.items.size() > kReflectionItems ||
      daxo::quorrel_time::find_time_zone(d.reflection.time_zone) == nullptr) {
    return unusable;
  }
  d.reflection.items.resize(kReflectionItems);
  d.revision = record.revision;
  d.expected_version = record.version;
  d.stored = !record.deleted;
  d.now_ms = reply.server_now_ms;
  return d;
}

std::optional<WellbeingRequest> reflection_change_from_draft(const ReflectionDraft& draft,
                                                             std::string_view generation) {
  const Reflection& r = draft.reflection;
  // A delete returns before the date, zone and item checks, so unfinished edits in the form cannot
  // block it.
  if (draft.remove) {
    if (!draft.stored || draft.expected_version <= 0) return std::nullopt;
    return reflection_delete_request(generation, r.date, draft.expected_version, draft.revision);
  }
  // The date must write back to the same text (2024-3-5 does not).
  const std::optional<std::int64_t> day = qt::parse_date_text(r.date);
  if (!day || qt::format_date_text(*day) != r.date) return std::nullopt;
  const qt::TimeZone* zone = qt::find_time_zone(r.time_zone);
  if (zone == nullptr) return std::nullopt;
  // Today comes from the service's time in the draft's zone, not from the device's clock.
  const std::optional<std::int64_t> today = qt::local_date_of_utc_ms(zone, draft.now_ms);
  if (!today || *day > *today) return std::nullopt;
  if (r.items.size() != kReflectionItems) return std::nullopt;
  for (const ReflectionItem& item : r.items) {
    if (!item_text_fits(item.text) || !item_text_fits(item.why)) return std::nullopt;
    if (r.complete && daxo::trim_unicode_whitespace(item.text).empty()) return std::nullopt;
  }
  // Only the copy is shortened. The draft keeps its three items, which the size check above needs
  // when Save is pressed again.
  Reflection sent = r;
  if (!sent.complete) {
    // Empty items at the end go; one in the middle or of spaces stays.
    while (!sent.items.empty() && sent.items.back().text.empty() && sent.items.back().why.empty()) {
      sent.items.pop_back();
    }
  }
  return reflection_put_request(generation, sent, draft.expected_version, draft.revision);
}

}  // namespace daxo_app_shared::wellbeing
