/*
 * Builds the JSON body that describes an event to Google Calendar. Times and texts come from the
 * event's own fields; its source JSON then supplies the stored time zone and the overrides for
 * repetition, availability and reminders. An override that is absent leaves its member out of the
 * body, while an invalid repeat or popup reminder list fails the whole call, so no half-built body
 * is returned. The zone chosen for the repeat rule is also the one in which its end date is turned
 * into an instant.
 */
#include "external_calendars/google_event_payload.hpp"

#include <string>
#include <variant>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::external_calendars {

namespace qt = daxo::quorrel_time;

namespace {

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// A member of an object; none for a value that is not one.
const json::JsonValue* member(const json::JsonValue& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(std::string(name));
  // The pointer leads into the caller's document and is good only while that value lives
  // unchanged.
  return it == value.end() ? nullptr : &*it;
}

// Null, a value that is not text and an empty text all give "", which callers treat as absent.
std::string non_empty_text(const json::JsonValue* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string without(std::string text, char drop) {
  std::erase(text, drop);
  return text;
}

// ";UNTIL=..." of the repeat end date.
daxo::Result<std::string> until_part(const std::string& until, bool all_day, const std::string& zone_name) {
  const recurrence::DateParsed<std::int64_t> parsed = parse_date(until);
  if (const auto* kind = std::get_if<recurrence::DateParseKind>(&parsed))
    return daxo::make_error_with_context(std::string(kRepeatEndDateInvalid), error_from_date_parse(*kind));
  const std::int64_t day = std::get<std::int64_t>(parsed);
  // All-day events end on a plain date and need no zone: 2024-06-30 gives ";UNTIL=20240630".
  if (all_day) return ";UNTIL=" + without(date_text(day), '-');
  const qt::TimeZone* zone = zone_name.empty() ? nullptr : qt::find_time_zone(zone_name);
  // An empty zone name and an unknown one end in the same error, because a timed rule's end cannot
  // be placed in UTC without a zone.
  if (!zone) return err(kRepeatTimeZoneInvalid);
  if (day < qt::min_day() || day > qt::max_day()) return err(kRepeatEndTimeInvalid);
  // 86399 is 23:59:59, the last second of the day, so an occurrence late on the end date still
  // counts. If the zone skips that local time there is no instant to use, and the call fails
  // instead of picking a neighbouring one.
  const qt::LocalResolution found = qt::resolve_local(zone, qt::LocalDateTime{day, 86399, 0});
  if (found.empty()) return err(kRepeatEndTimeMissing);
  // In a fold the later instant, so the whole local day is inside.
  const std::int64_t ms = found.instants[found.count - 1];
  const std::string text = utc_to_rfc3339(UtcInstant::of_ms(ms));  // 2024-06-30T21:59:59.000Z
  // The first 19 characters stop before the fraction; without hyphens and colons the example above
  // becomes 20240630T215959Z.
  return ";UNTIL=" + without(without(text.substr(0, 19), '-'), ':') + "Z";
}

}  // namespace

daxo::Result<json::JsonValue> google_event_payload(const ExternalEvent& event) {
  json::JsonValue body = json::JsonValue::object();
  const auto* timed = std::get_if<TimedTime>(&event.time);
  if (timed) {
    body["start"] = {{"dateTime", datetime_to_rfc3339(timed->start_utc)}};
    body["end"] = {{"dateTime", datetime_to_rfc3339(timed->end_utc)}};
  } else {
    const auto& day = std::get<AllDayTime>(event.time);
    body["start"] = {{"date", date_text(day.start_date)}};
    body["end"] = {{"date", date_text(day.end_date_exclusive)}};
  }
  body["summary"] = event.title;
  body["description"] = event.description;
  body["location"] = event.location;

  auto parsed = json::parse_json_value(event.source_json);
  // Source text that does not parse is not an error: the event is sent with the basic members
  // alone.
  if (!parsed.ok()) return body;
  const json::JsonValue& source = *parsed;
  const json::JsonValue* start = member(source, "start");
  const std::string stored_zone = non_empty_text(start ? member(*start, "timeZone") : nullptr);
  const json::JsonValue* stored_recurrence = member(source, "recurrence");
  // Meant for timed events; both ends always get the same zone.
  const auto set_zone = [&body](const std::string& zone) {
    body["start"]["timeZone"] = zone;
    body["end"]["timeZone"] = zone;
  };
  if (timed && stored_recurrence && stored_recurrence->is_array() && !stored_recurrence->empty() &&
      !stored_zone.empty())
    set_zone(stored_zone);

  if (const json::JsonValue* repeat = member(source, kRecurrenceOverride)) {
    const json::JsonValue* frequency = member(*repeat, "frequency");
    if (!frequency || !frequency->is_string()) return err(kRepeatFrequencyMissing);
    const std::string freq = frequency->get<std::string>();
    if (freq == "NEVER") {
      // An empty array is sent on purpose, as leaving the member out would not say that the
      // repetition is gone. Stored exception lines are dropped with it.
      body["recurrence"] = json::JsonValue::array();
    } else {
      if (freq != "DAILY" && freq != "WEEKLY" && freq != "MONTHLY" && freq != "YEARLY")
        return err(kRepeatFrequencyInvalid);
      const json::JsonValue* interval = member(*repeat, "interval");
      if (!interval || !interval->is_number_integer()) return err(kRepeatIntervalInvalid);
      // The number is read in the type it was parsed as, so no conversion can wrap before the
      // check. 1 and 999 pass; 0, -1 and 1000 fail.
      const bool in_range = interval->is_number_unsigned() ? interval->get<std::uint64_t>() <= 999 &&
                                                                 interval->get<std::uint64_t>() >= 1
                                                           : interval->get<std::int64_t>() >= 1 &&
                                                                 interval->get<std::int64_t>() <= 999;
      if (!in_range) return err(kRepeatIntervalInvalid);
      std::string rule = "RRULE:FREQ=" + freq + ";INTERVAL=" + std::to_string(interval->get<std::int64_t>());
      // The stored zone wins over the event's own. For an all-day event it may stay empty, since
      // until_part does not use it there.
      const std::string zone = !stored_zone.empty() ? stored_zone : (timed ? timed->source_time_zone : std::string());
      if (const json::JsonValue* until = member(*repeat, "until"); until && until->is_string()) {
        daxo::Result<std::string> part = until_part(until->get<std::string>(), !timed, zone);
        if (!part.ok()) return part.error();
        rule += *part;
      }
      if (timed) set_zone(zone);
      json::JsonValue lines = json::JsonValue::array({rule});
      if (stored_recurrence && stored_recurrence->is_array()) {
        for (const json::JsonValue& line : *stored_recurrence) {
          // The new rule replaces the old ones, while other lines, such as excluded dates, are
          // kept in their order.
          if (line.is_string() && line.get<std::string>().starts_with("RRULE:")) continue;
          lines.push_back(line);
        }
      }
      body["recurrence"] = std::move(lines);
    }
  }

  // Any text other than "free" marks the time as busy.
  if (const json::JsonValue* availability = member(source, kAvailabilityOverride);
      availability && availability->is_string())
    body["transparency"] = availability->get<std::string>() == "free" ? "transparent" : "opaque";

  if (const json::JsonValue* reminders = member(source, kReminderOverride)) {
    // A mode that is none of the three leaves reminders out of the body without an error.
    const std::string mode = non_empty_text(member(*reminders, "mode"));
    if (mode == "none") {
      body["reminders"] = {{"overrides", json::JsonValue::array()}, {"useDefault", false}};
    } else if (mode == "default") {
      body["reminders"] = {{"useDefault", true}};
    } else if (mode == "popup") {
      const json::JsonValue* minutes = member(*reminders, "minutes");
      // One to five entries are accepted; an empty list is refused because "none" is the way to
      // ask for no reminders.
      if (!minutes || !minutes->is_array() || minutes->empty() || minutes->size() > 5)
        return err(kReminderListInvalid);
      json::JsonValue overrides = json::JsonValue::array();
      for (const json::JsonValue& m : *minutes) {
        if (!m.is_number_integer()) return err(kReminderTimeInvalid);
        // Both 0 and 40320 are allowed. One bad entry fails the call, so a list is never sent
        // shortened.
        const bool in_range = m.is_number_unsigned() ? m.get<std::uint64_t>() <= 40320 : m.get<std::int64_t>() >= 0 &&
                                                                                            m.get<std::int64_t>() <= 40320;
        if (!in_range) return err(kReminderTimeInvalid);
        overrides.push_back({{"method", "popup"}, {"minutes", m.get<std::int64_t>()}});
      }
      body["reminders"] = {{"overrides", std::move(overrides)}, {"useDefault", false}};
    }
  }
  return body;
}

}  // namespace daxo_app_shared::external_calendars
