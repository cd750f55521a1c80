/*
 * Works out a complete split from the edited event and a fresh listing, without sending a request
 * or storing anything. Times are first reduced to recurrence slots, which decide what stays in the
 * old series and what belongs to the new one. The old lines become the trim patch; the new lines,
 * the editor's changes and the shifted overrides become the successor and its moves. Etags, rule
 * coverage and limits are checked on the way, and the first failure ends the plan, so a returned
 * record has passed them all.
 */
#include "external_calendars/google_series_plan/series_plan.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <unordered_set>
#include <utility>

#include "core/recurrence/date_text.hpp"
#include "external_calendars/external_time.hpp"
#include "external_calendars/google_event_payload.hpp"
#include "external_calendars/google_series_transport/series_transport.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

namespace qt = daxo::quorrel_time;
using json::JsonValue;
using recurrence::RecurrenceSlot;

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }
daxo::Error missing(std::string_view member) { return err(std::string(kEventHasNo) + std::string(member)); }

// Only these members are carried into a copy. The id, etag, recurrence and links to the old series
// are not in the list, so a copy never takes over the identity of the event it came from.
constexpr std::array<std::string_view, 23> kWritableMembers = {
    "summary",     "description", "location", "start", "end", "status", "colorId", "transparency",
    "visibility",  "reminders",   "attendees", "guestsCanInviteOthers", "guestsCanModify", "guestsCanSeeOtherGuests",
    "extendedProperties", "attachments", "conferenceData", "source", "eventType", "focusTimeProperties",
    "outOfOfficeProperties", "workingLocationProperties", "birthdayProperties"};

const JsonValue& member(const JsonValue& object, std::string_view name) { return json_member(object, name); }
bool is_text(const JsonValue& v, std::string_view text) { return json_is_text(v, text); }
// A missing member, a value of another type and an empty text all give the same answer, so callers
// need one test for a usable id or etag.
std::optional<std::string> nonempty_text(const JsonValue& v) {
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::nullopt;
  return v.get<std::string>();
}

// A Google "recurrence" member as a list of texts.
daxo::Result<std::vector<std::string>> text_lines(const JsonValue& value) {
  if (!value.is_array()) return err("invalid type: " + std::string(value.is_null() ? "null" : value.type_name()) +
                                    ", expected a sequence");
  std::vector<std::string> lines;
  lines.reserve(value.size());
  for (const JsonValue& line : value) {
    if (!line.is_string()) return err("invalid type: " + std::string(line.type_name()) + ", expected a string");
    lines.push_back(line.get<std::string>());
  }
  return lines;
}

// RDATE is matched without a colon because it may carry parameters, as in "RDATE;VALUE=DATE:".
// Lines that only exclude dates do not count, since they cannot give a series an occurrence.
bool has_occurrences(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.starts_with("RRULE:") || l.starts_with("RDATE"); });
}
void rrule_lines_remove(std::vector<std::string>& lines) {
  std::erase_if(lines, [](const std::string& l) { return l.starts_with("RRULE:"); });
}
// Together with rrule_lines_remove this swaps the rules of a list while its date lines stay; the
// new rules go to the end.
void rrule_lines_append(std::vector<std::string>& lines, const std::vector<std::string>& from) {
  for (const std::string& l : from)
    if (l.starts_with("RRULE:")) lines.push_back(l);
}

// The zone of a name; "UTC" is always known.
daxo::Result<const qt::TimeZone*> zone_named(std::string_view name) {
  if (const qt::TimeZone* zone = qt::find_time_zone(name)) return zone;
  // A null zone is a success here and stands for UTC in the functions below, so callers have to
  // test the result and not the pointer.
  if (name == "UTC") return static_cast<const qt::TimeZone*>(nullptr);
  return err(kZoneUnknown);
}

// Wall-clock seconds of a slot in a zone (null: UTC).
std::int64_t wall_seconds(const RecurrenceSlot& slot, const qt::TimeZone* zone) {
  // Adds the zone's offset at that very instant, so slots on either side of a clock change get
  // different offsets. With an offset of 3600, instant 1,700,000,000 becomes 1,700,003,600.
  const std::int64_t instant = slot.instant();
  return instant + qt::zone_offset_at(zone, instant * 1000).offset_secs;
}

// Integer division rounds toward zero, which would move times before 1970 up to a second too late.
// Here -1 ms gives -1 and -1000 ms gives -1 as well, while 1999 ms gives 1.
std::int64_t floor_seconds(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

JsonValue json_lines(const std::vector<std::string>& lines) {
  JsonValue array = JsonValue::array();
  for (const std::string& l : lines) array.push_back(l);
  return array;
}

// Every RRULE line with a COUNT must produce the start it is anchored at on
// its own (readers disagree on a start the rule does not produce).
daxo::Status counted_rules_produce(const std::vector<std::string>& lines, const RecurrenceSlot& start,
                                   const qt::TimeZone* zone, bool all_day, std::string_view refusal,
                                   bool counted_only) {
  // Each rule is tried alone, so one rule cannot cover for another. Lists with only date lines
  // pass, as there is no rule to test.
  for (const std::string& line : lines) {
    if (!line.starts_with("RRULE:")) continue;
    const std::string_view value = std::string_view(line).substr(6);
    // With counted_only set, a rule without a COUNT is passed over; otherwise every rule is
    // tested. The old part uses the strict form, the successor the narrower one.
    if (counted_only) {
      auto fields = recurrence::recurrence_rule_fields_parse(value);
      if (!fields) return fields.error();
      if (std::none_of(fields->begin(), fields->end(), [](const recurrence::RuleField& f) { return f.name == "COUNT"; }))
        continue;
    }
    auto produces = recurrence::rule_produces_start(value, start, zone, all_day);
    if (!produces) return produces.error();
    if (!*produces) return err(refusal);
  }
  return daxo::ok_status();
}

// An override from the boundary on, with its original slot. The event pointer leads into the
// listing of the plan input, so the listing has to outlive the collection. The id may be empty for
// a cancelled entry.
struct Collected {
  RecurrenceSlot slot;
  const JsonValue* event;
  std::string id;
  bool cancelled;
};

struct SlotHash {
  std::size_t operator()(const RecurrenceSlot& s) const noexcept {
    // Joins day and time into one count of seconds, then mixes in the nanoseconds: day 2 with
    // second 5 gives 172,805. It uses the slot's fields only, so equal slots hash alike, as the
    // set needs.
    return std::hash<std::int64_t>()(s.day * 86400 + s.second_of_day) ^ (static_cast<std::size_t>(s.nanosecond) << 1);
  }
};

// Puts the prepared parts into a record after the last refusals. It leaves the boundary, the
// summary and the request key unset: series_split_plan fills the first two, and the coordinator
// the key.
daxo::Result<SeriesSplitOperation> operation_build(const SeriesSplitPlanInput& input, const JsonValue& master,
                                                   const std::vector<std::string>& old_lines,
                                                   std::optional<JsonValue> successor_body,
                                                   std::vector<ExceptionMove> moves, std::vector<RetiredEvent> retire) {
  if (input.owner.empty() || input.account.empty() || input.calendar_id.empty()) return err(kIdentityIncomplete);
  // Old lines with no rule and no added date mean that nothing of the series would remain before
  // the boundary, so there is nothing to split.
  if (!has_occurrences(old_lines)) return err(kFirstOccurrence);
  if (!successor_body && !moves.empty()) return err(kDeletionMoves);
  if (moves.size() > kMaxSplitOverrides) return err(kTooManyOverrides);
  // A deletion is tied to the exact version seen, so an entry without an id or an etag cannot be
  // retired. The limit itself is still allowed; one more is refused.
  if (retire.size() > kMaxSplitOverrides ||
      std::any_of(retire.begin(), retire.end(), [](const RetiredEvent& r) { return r.id.empty() || r.etag.empty(); }))
    return err(kInvalidRetirement);
  // One random id serves three ends: it names the operation, becomes the successor's event id and
  // marks both the trim and the successor, so the two halves can be recognised as belonging
  // together.
  auto drawn = split_random_id();
  if (!drawn) return drawn.error();
  std::string operation_id = std::move(drawn).value();
  JsonValue trim = JsonValue::object();
  trim["recurrence"] = json_lines(old_lines);
  // The master's own extended properties are brought into the patch before the mark is added, so
  // that the patch holds both.
  extended_properties_merge(trim, master);
  private_property_set(trim, kSplitOperationProperty, operation_id);
  if (successor_body) {
    (*successor_body)["id"] = operation_id;
    private_property_set(*successor_body, kSplitOperationProperty, operation_id);
  }
  auto master_id = nonempty_text(member(master, "id"));
  if (!master_id) return missing("id");
  auto master_etag = nonempty_text(member(master, "etag"));
  if (!master_etag) return missing("etag");
  // Taken from the whole listing, overrides before the boundary included, so the stored versions
  // describe the entire series at planning time.
  auto records = series_records(*master_id, input.listing);
  if (!records) return records.error();

  SeriesSplitOperation op;
  const JsonValue& title = member(master, "summary");
  // The master's title is only a first value; series_split_plan replaces it when the selected
  // occurrence has a title of its own.
  op.original_summary = title.is_string() ? title.get<std::string>() : std::string();
  op.owner = input.owner;
  op.account = input.account;
  op.calendar_id = input.calendar_id;
  op.operation_id = std::move(operation_id);
  op.master_id = std::move(*master_id);
  op.master_etag = std::move(*master_etag);
  op.source_versions.assign(std::make_move_iterator(records->begin()),
                            std::make_move_iterator(records->end()));
  op.trim_patch = std::move(trim);
  op.successor_body = std::move(successor_body);
  op.moves = std::move(moves);
  op.retire = std::move(retire);
  return op;
}

}  // namespace

// Reduces a Google time object to a slot. A "date" gives that day at second 0; a "dateTime" gives
// its UTC instant, so "2024-05-01T10:00:00.5+02:00" becomes 08:00:00 on that day with 500,000,000
// nanoseconds. If both are texts the date wins, and with neither the call fails.
daxo::Result<RecurrenceSlot> google_time_slot(const JsonValue& time) {
  const JsonValue& date = member(time, "date");
  if (date.is_string()) {
    auto day = parse_date(date.get_ref<const std::string&>());
    if (auto* kind = std::get_if<recurrence::DateParseKind>(&day)) return error_from_date_parse(*kind);
    return RecurrenceSlot{std::get<std::int64_t>(day), 0, 0};
  }
  const JsonValue& date_time = member(time, "dateTime");
  if (date_time.is_string()) {
    auto instant = read_rfc3339(date_time.get_ref<const std::string&>());
    if (!instant) return instant.error();
    RecurrenceSlot slot = RecurrenceSlot::of_instant(instant->seconds);
    // The instant is split by whole seconds, so the fraction has to be put back separately;
    // without it two times within one second would become the same slot.
    slot.nanosecond = static_cast<std::int32_t>(instant->nanos);
    return slot;
  }
  return err(kSlotMissing);
}

daxo::Result<JsonValue> google_event_copy_fields(const JsonValue& event) {
  if (!event.is_object() || is_text(member(event, "status"), "cancelled")) return err(kCannotCopyDeleted);
  // One pass over the event's members (in key order, so each copied member
  // goes to the end of the copy); the key list is short.
  JsonValue copy = JsonValue::object();
  auto& into = copy.get_ref<JsonValue::object_t&>();
  for (const auto& [name, value] : event.get_ref<const JsonValue::object_t&>()) {
    if (std::find(kWritableMembers.begin(), kWritableMembers.end(), name) != kWritableMembers.end())
      into.emplace_hint(into.end(), name, value);
  }
  return copy;
}

daxo::Result<std::vector<JsonValue>> series_records(std::string_view master_id, const std::vector<JsonValue>& listing) {
  std::map<std::string, JsonValue> records;
  for (const JsonValue& entry : listing) {
    // Keeps the master and the entries that name it as their series; anything else in the listing
    // is ignored.
    if (!is_text(member(entry, "id"), master_id) && !is_text(member(entry, "recurringEventId"), master_id)) continue;
    auto id = nonempty_text(member(entry, "id"));
    if (!id) return missing("id");
    // A cancelled entry may come without an etag, but a live one needs it, because its version
    // could not be compared later.
    if (!is_text(member(entry, "status"), "cancelled") && !nonempty_text(member(entry, "etag"))) return missing("etag");
    // Built in key order, each member put at the end.
    JsonValue record = JsonValue::object();
    auto& members = record.get_ref<JsonValue::object_t&>();
    members.emplace_hint(members.end(), "etag", member(entry, "etag"));
    members.emplace_hint(members.end(), "id", *id);
    members.emplace_hint(members.end(), "originalStartTime", member(entry, "originalStartTime"));
    members.emplace_hint(members.end(), "status", member(entry, "status"));
    // An id that appears twice leaves it open which version is right, so the listing is refused
    // instead of keeping one of them.
    if (!records.emplace(*id, std::move(record)).second) return err(kRepeatedRecord);
  }
  if (!records.contains(std::string(master_id))) return err(kSeriesMasterMissing);
  std::vector<JsonValue> out;
  out.reserve(records.size());
  // The map hands the records out sorted by id, so the result does not depend on the order in
  // which they were listed.
  for (auto& [id, record] : records) out.push_back(std::move(record));
  return out;
}

daxo::Result<RecurrenceSlot> override_slot_shift(const RecurrenceSlot& original, const RecurrenceSlot& boundary,
                                                 const RecurrenceSlot& edited_start, const qt::TimeZone* series_zone,
                                                 const qt::TimeZone* successor_zone, bool series_all_day,
                                                 bool successor_all_day) {
  // An all-day side is measured in UTC, where its midnight stays midnight; a zone's offset could
  // push the date to a neighbouring day.
  const qt::TimeZone* old_side = series_all_day ? nullptr : series_zone;
  const qt::TimeZone* new_side = successor_all_day ? nullptr : successor_zone;
  // The shift is taken between wall clocks, not instants. If the boundary at 10:00 is edited to
  // 11:30, the shift is 5400 seconds, and an override whose original time was 10:00 a week later
  // maps to 11:30, even when the clocks change in between.
  std::int64_t shift_ns =
      (wall_seconds(edited_start, new_side) - wall_seconds(boundary, old_side)) * 1'000'000'000LL +
      (edited_start.nanosecond - boundary.nanosecond);
  std::int64_t mapped_ns = wall_seconds(original, old_side) * 1'000'000'000LL + original.nanosecond + shift_ns;
  // Rounds down so that the nanoseconds left over are always between 0 and 999,999,999. For -1 ns
  // this gives second -1 and 999,999,999 nanoseconds.
  std::int64_t seconds = mapped_ns >= 0 ? mapped_ns / 1'000'000'000LL : -((-mapped_ns + 999'999'999LL) / 1'000'000'000LL);
  std::int32_t nanos = static_cast<std::int32_t>(mapped_ns - seconds * 1'000'000'000LL);
  // The value is wall-clock time, not a real instant; of_instant only serves to cut it into a day
  // and a second of the day.
  const RecurrenceSlot wall = RecurrenceSlot::of_instant(seconds);
  // The day counts from a different origin than the Unix day, hence the subtraction. Years beyond
  // four digits are refused because the date lines built from the slot have no room for them.
  if (!qt::day_in_range(wall.day) || !recurrence::unix_day_in_four_digit_years(wall.day - qt::kUnixEpochDay))
    return err(kDateOutOfRange);
  // An all-day successor keeps the date alone, so an override that mapped to 2 May at 11:30
  // becomes 2 May. The fraction stays out of the resolution and is added to the slot afterwards.
  qt::LocalDateTime local{wall.day, successor_all_day ? 0 : wall.second_of_day, 0};
  if (successor_all_day) nanos = 0;
  const qt::LocalResolution resolved = qt::resolve_local(new_side, local);
  if (resolved.empty()) {
    // UTC skips no local time, so an empty answer there can only concern the range; in a named
    // zone it means the clock jumped over this time.
    if (!new_side) return err(kDateOutOfRange);
    return err(kDateInGap);
  }
  // When the clock is set back, a local time happens twice; the first of the two is taken. The
  // answer is in milliseconds and the slot needs seconds.
  RecurrenceSlot slot = RecurrenceSlot::of_instant(floor_seconds(*resolved.earlier()));
  slot.nanosecond = nanos;
  return slot;
}

// Builds one date line: an all-day EXDATE looks like "EXDATE;VALUE=DATE:20240501", a timed RDATE
// like "RDATE:20240501T080000Z". Timed lines are in UTC and therefore name no zone.
std::string recurrence_date_line(std::string_view name, const RecurrenceSlot& slot, bool all_day) {
  std::string line(name);
  if (all_day) {
    line += ";VALUE=DATE:";
    line += recurrence::write_basic_date(slot.day - qt::kUnixEpochDay);
  } else {
    line += ":";
    line += recurrence::write_basic_utc(slot.instant());
  }
  return line;
}

// Compares the snapshot inside the edited event, which is what the user opened, with the listing,
// which is how the series stands now. The input is only read; the record returned still lacks its
// request key.
daxo::Result<SeriesSplitOperation> series_split_plan(const SeriesSplitPlanInput& input) {
  // 1-3: the source JSON, the master and the selected occurrence as they are now.
  auto parsed = json::parse_json_value(input.edited.source_json);
  if (!parsed) return parsed.error();
  const JsonValue& source = *parsed;
  const JsonValue& master_snapshot = member(source, kSplitMaster);
  auto master_id = nonempty_text(member(master_snapshot, "id"));
  if (!master_id) return missing("id");
  const JsonValue* master = nullptr;
  for (const JsonValue& entry : input.listing)
    if (is_text(member(entry, "id"), *master_id)) {
      master = &entry;
      break;
    }
  if (!master) return err(kMasterMissing);
  // A different etag means the series was edited after it was opened, and the rules taken from the
  // snapshot could then be out of date.
  if (is_text(member(*master, "status"), "cancelled") || member(*master, "etag") != member(master_snapshot, "etag"))
    return err(kSeriesChangedSinceOpened);
  const JsonValue& selected = member(source, kSplitSelected);
  auto selected_id = nonempty_text(member(selected, "id"));
  if (!selected_id) return missing("id");
  // Only an entry with the selected id is compared. If the listing holds none, the plan goes on,
  // and the check against the series lines below decides whether the occurrence exists.
  for (const JsonValue& entry : input.listing) {
    if (!is_text(member(entry, "id"), *selected_id)) continue;
    if (is_text(member(entry, "status"), "cancelled") || member(entry, "etag") != member(selected, "etag"))
      return err(kSelectedChanged);
    break;
  }

  // 4-7: boundary, series start and zone, lines; the boundary must be an occurrence.
  auto boundary = google_time_slot(member(source, kSplitOriginal));
  if (!boundary) return boundary.error();
  const JsonValue& start_object = member(source, "start");
  auto series_start = google_time_slot(start_object);
  if (!series_start) return series_start.error();
  const bool series_all_day = member(start_object, "date").is_string();
  const JsonValue& zone_member = member(start_object, "timeZone");
  // Without a zone name the series is computed in UTC, and the same name is later used for the
  // successor.
  const std::string series_zone_name = zone_member.is_string() ? zone_member.get<std::string>() : std::string("UTC");
  auto series_zone = zone_named(series_zone_name);
  if (!series_zone) return series_zone.error();
  auto series_lines = text_lines(member(source, "recurrence"));
  if (!series_lines) return series_lines.error();
  // Lines that exclude dates are left out, so this check asks whether the rules or added dates
  // produce the boundary and ignores exclusions.
  std::vector<std::string> occurrence_lines;
  for (const std::string& l : *series_lines)
    if (l.starts_with("RRULE:") || l.starts_with("RDATE")) occurrence_lines.push_back(l);
  auto in_series = recurrence::recurrence_overrides_check(occurrence_lines, *series_start, {*boundary}, *series_zone,
                                                          series_all_day);
  if (!in_series) return in_series.error();
  if (!*in_series) return err(kOccurrenceNotInSeries);

  // 8-9: the overrides from the boundary on, sorted by original slot.
  std::unordered_set<RecurrenceSlot, SlotHash> seen;
  std::vector<Collected> collected;
  std::vector<RetiredEvent> retire;
  for (const JsonValue& entry : input.listing) {
    if (!is_text(member(entry, "recurringEventId"), *master_id)) continue;
    auto slot = google_time_slot(member(entry, "originalStartTime"));
    if (!slot) return slot.error();
    // Tested before the boundary filter, so two overrides of the same slot are refused even in the
    // part that stays with the old series.
    if (!seen.insert(*slot).second) return err(kDuplicateSlots);
    // Compares the original slot, not the time an override was moved to: an occurrence of 3 May
    // moved to 20 May still stays with the old series when the boundary is 10 May.
    if (*slot < *boundary) continue;
    if (collected.size() >= kMaxSplitOverrides) return err(kTooManyOverrides);
    const bool cancelled = is_text(member(entry, "status"), "cancelled");
    const JsonValue& id_value = member(entry, "id");
    std::string id = id_value.is_string() ? id_value.get<std::string>() : std::string();
    // A cancelled override has nothing left to delete, so it is collected but not retired. The
    // live override at the boundary itself is retired too, although the loop for moves skips it.
    if (!cancelled) {
      if (id.empty()) return missing("id");
      auto etag = nonempty_text(member(entry, "etag"));
      if (!etag) return missing("etag");
      retire.push_back(RetiredEvent{id, *etag});
    }
    collected.push_back(Collected{*slot, &entry, std::move(id), cancelled});
  }
  // Puts the moves and the added lines into an order independent of the listing. Slots are unique
  // by now, so they alone decide; the retirements keep the listing's order.
  std::sort(collected.begin(), collected.end(), [](const Collected& a, const Collected& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.id < b.id;
  });

  auto old_only = [&]() -> daxo::Result<std::vector<std::string>> {
    auto split = recurrence::recurrence_split_lines(*series_lines, *series_start, *boundary, *series_zone,
                                                    series_all_day, false);
    if (!split) return split.error();
    return std::move(split->old_lines);
  };
  // The old part always ends with a COUNT: its rules must produce the
  // series start on their own.
  auto old_checked = [&](const std::vector<std::string>& old_lines) {
    // The final argument asks for every rule to be tested, not only those with a COUNT.
    return counted_rules_produce(old_lines, *series_start, *series_zone, series_all_day, kStartOffRule, false);
  };

  std::optional<JsonValue> body;
  std::vector<ExceptionMove> moves;
  std::vector<std::string> old_lines;
  if (input.deletion) {
    // A deletion needs the trimmed lines and the retirements only. Body and moves stay empty, and
    // operation_build refuses moves without a body.
    auto lines = old_only();
    if (!lines) return lines.error();
    old_lines = std::move(lines).value();
    if (auto st = old_checked(old_lines); !st) return st.error();
  } else {
    // 11: the edited start, the successor's zone and form.
    const bool successor_all_day = std::holds_alternative<AllDayTime>(input.edited.time);
    RecurrenceSlot edited_start;
    std::string successor_zone_name = series_zone_name;
    const qt::TimeZone* successor_zone = *series_zone;
    if (const auto* all_day = std::get_if<AllDayTime>(&input.edited.time)) {
      edited_start = RecurrenceSlot{all_day->start_date, 0, 0};
    } else {
      const auto& timed = std::get<TimedTime>(input.edited.time);
      edited_start = RecurrenceSlot::of_instant(timed.start_utc.seconds);
      edited_start.nanosecond = static_cast<std::int32_t>(timed.start_utc.nanos);
      // A timed edit of a timed series keeps the zone of the series. Only a series that was
      // all-day has no useful zone to pass on, so the one of the edited time is used.
      if (series_all_day) {
        successor_zone_name = timed.source_time_zone;
        auto zone = zone_named(successor_zone_name);
        if (!zone) return zone.error();
        successor_zone = *zone;
      }
    }
    const JsonValue& repeat = member(source, kRecurrenceOverride);
    // With the repetition switched off the successor is a single event. Later overrides are then
    // not carried over, but they are still in the retirements.
    const bool single = repeat.is_object() && is_text(member(repeat, "frequency"), "NEVER");
    std::vector<std::string> successor_lines;
    if (single) {
      auto lines = old_only();
      if (!lines) return lines.error();
      old_lines = std::move(lines).value();
    } else {
      auto split = recurrence::recurrence_split_lines(*series_lines, *series_start, *boundary, *series_zone,
                                                      series_all_day, true);
      if (!split) return split.error();
      old_lines = split->old_lines;
      // A part after the boundary with no rule and no added date would have nothing to repeat, so
      // the split is refused before the lines are moved to the new start.
      if (!has_occurrences(split->new_lines)) return err(kOccurrenceNotInSeries);
      auto anchored = recurrence::recurrence_lines_reanchor(*split, *series_start, *boundary, edited_start,
                                                            successor_zone, series_all_day, successor_all_day);
      if (!anchored) return anchored.error();
      successor_lines = std::move(anchored).value();
    }
    // Serves both branches above, as the old part has to stand on its own whether or not the
    // successor repeats.
    if (auto st = old_checked(old_lines); !st) return st.error();

    // 12.1-12.3: the editor's body over the selected occurrence's members.
    // The body is built in the successor's zone; the source is rewritten
    // only when its start names another.
    std::optional<ExternalEvent> rezoned;
    if (start_object.is_object() && !is_text(member(start_object, "timeZone"), successor_zone_name)) {
      // The edit is copied because the input is constant. The text is cleared before writing so
      // that it holds the rewritten source alone.
      rezoned = input.edited;
      JsonValue edited_source = source;
      edited_source["start"]["timeZone"] = successor_zone_name;
      rezoned->source_json.clear();
      json::write_json_value(rezoned->source_json, edited_source);
    }
    auto payload = google_event_payload(rezoned ? *rezoned : input.edited);
    if (!payload) return payload.error();
    // Rules chosen in the editor take the place of those derived from the old series, while added
    // and excluded dates that were moved to the new start stay.
    if (!single && payload->is_object() && payload->contains("recurrence")) {
      auto editor_lines = text_lines((*payload)["recurrence"]);
      if (!editor_lines) return editor_lines.error();
      rrule_lines_remove(successor_lines);
      rrule_lines_append(successor_lines, *editor_lines);
    }
    auto copied = google_event_copy_fields(selected);
    if (!copied) return copied.error();
    JsonValue successor = std::move(copied).value();
    if (!payload->is_object()) return err(kInvalidPatch);
    // The payload is laid over the copy, so where both have a member the editor's value wins and
    // untouched members keep the occurrence's value.
    for (auto it = payload->begin(); it != payload->end(); ++it) successor[it.key()] = it.value();
    // Whatever the payload said about repetition is already in successor_lines. The member is set
    // again below, after the checks, and stays absent for a single event.
    successor.erase("recurrence");

    if (!single) {
      // 12.5: every other override from the boundary on, moved or excluded.
      std::vector<RecurrenceSlot> to_check{edited_start};
      for (const Collected& c : collected) {
        // The successor's body was already built from the selected occurrence, so moving its
        // override as well would apply it twice.
        if (c.slot == *boundary) continue;
        auto mapped = override_slot_shift(c.slot, *boundary, edited_start, *series_zone, successor_zone,
                                          series_all_day, successor_all_day);
        if (!mapped) return mapped.error();
        // A cancelled slot has to be excluded or the new rule would bring it back. A live one is
        // added as a date of its own, so it exists even where the new rule does not reach it.
        successor_lines.push_back(recurrence_date_line(c.cancelled ? "EXDATE" : "RDATE", *mapped, successor_all_day));
        if (c.cancelled) continue;
        // Only live overrides must be produced by the new lines; a cancelled slot was just
        // excluded and would fail the check.
        to_check.push_back(*mapped);
        if (c.id.empty()) return missing("id");
        // Names the occurrence of the new series that this override belongs to, in the form of the
        // successor: a plain date for all-day, otherwise an instant with the zone name.
        JsonValue original_start = JsonValue::object();
        if (successor_all_day) {
          original_start["date"] = date_text(mapped->day);
        } else {
          original_start["dateTime"] = datetime_to_rfc3339(
              UtcInstant{mapped->instant(), static_cast<std::uint32_t>(mapped->nanosecond)});
          original_start["timeZone"] = successor_zone_name;
        }
        auto override_body = google_event_copy_fields(*c.event);
        if (!override_body) return override_body.error();
        // The source id is the old occurrence, and the target stays empty because the new
        // occurrence does not exist until the successor has been created.
        moves.push_back(ExceptionMove{c.id, std::move(original_start), std::move(override_body).value(), std::nullopt});
      }
      // 12.6: the successor's lines must produce the edited start and every
      // moved occurrence; a counted rule must produce its start on its own.
      auto covered = recurrence::recurrence_overrides_check(successor_lines, edited_start, to_check, successor_zone,
                                                            successor_all_day);
      if (!covered) return covered.error();
      if (!*covered) return err(kScheduleExcludes);
      // Rules without a COUNT are spared here, because the check above already accepts a start
      // that comes from an added date.
      if (auto st = counted_rules_produce(successor_lines, edited_start, successor_zone, successor_all_day,
                                          kScheduleExcludes, true);
          !st)
        return st.error();
      successor["recurrence"] = json_lines(successor_lines);
      if (!successor_all_day) {
        // Both ends get the zone the lines were checked in, so the rule repeats by the same clock.
        // An all-day successor has dates only and needs none.
        if (successor.contains("start") && successor["start"].is_object())
          successor["start"]["timeZone"] = successor_zone_name;
        if (successor.contains("end") && successor["end"].is_object())
          successor["end"]["timeZone"] = successor_zone_name;
      }
    }
    body = std::move(successor);
  }

  // 13-14.
  auto op = operation_build(input, *master, old_lines, std::move(body), std::move(moves), std::move(retire));
  if (!op) return op.error();
  // Google's own object is stored, not the slot derived from it, so its original form and zone are
  // kept.
  op->boundary = member(source, kSplitOriginal);
  const JsonValue& selected_title = member(selected, "summary");
  // The title of the selected occurrence goes before the master's, as an individually edited
  // occurrence can have another one. The summary next to it is the title after the edit.
  if (selected_title.is_string()) op->original_summary = selected_title.get<std::string>();
  op->summary = input.edited.title;
  return op;
}

}  // namespace daxo_app_shared::external_calendars
