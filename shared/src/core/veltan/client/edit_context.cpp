/*
 * Asks the service which series and occurrence a selected row stands for and turns the reply into
 * the row and target an editor works on. The request texts come from the selected row where it is
 * long enough, otherwise from the event id. The reply is then checked from the outside in: the
 * event row, the occurrence row, the recurrence details, and that all of them name the same
 * series. Only after that is the scope settled, which decides whether the series row, the
 * occurrence row or a rewritten occurrence row is handed out. No state is kept between calls.
 */
#include "core/veltan/client/edit_context.hpp"

#include <utility>

#include "core/json/strict_json.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace {

namespace qt = daxo::quorrel_time;

// Event and occurrence rows must have exactly this many columns, which is what lets the code below
// index them up to column 30 without further size checks.
constexpr std::size_t kReplyColumns = 36;
constexpr std::size_t kDetailColumns = 11;
constexpr std::size_t kJsonDepth = 128;

// Reply columns.
constexpr std::size_t kId = 0, kCalendar = 1, kKind = 5, kStart = 9, kEnd = 10, kZone = 14, kLocalStart = 15,
                      kLocalEnd = 16, kRule = 17, kSeries = 19, kScheduled = 21, kRevision = 23, kSpecialDate = 30;

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

std::string catalogue_text(TextId id, std::string_view english) {
  std::string_view text = ui_text(id);
  // A text missing from the catalogue falls back to the English wording, so an error message is
  // not left blank.
  if (text.empty() || text == kMissingTranslation) text = english;
  return std::string(text);
}

// The wall-clock text of an instant in `zone`; none outside the dates the
// date library holds.
std::optional<std::string> local_text_at(const qt::TimeZone* zone, std::int64_t utc_ms) {
  auto local = qt::local_from_utc(zone, utc_ms);
  if (!local) return std::nullopt;
  std::string text = qt::format_local_datetime_text(*local);
  if (text.empty()) return std::nullopt;
  return text;
}

// The first row of the series an edit of this and the following occurrences
// creates, made from the occurrence row.
daxo::Status rewrite_as_following_series(Row& row, const Row& event, const RecurrenceDetailRow& details,
                                         bool special_day) {
  // Identity, revision, rule and zone come from the series, while the instants in columns 9 and 10
  // stay those of the occurrence. Columns not assigned here, such as the series id in 19, also
  // keep the occurrence's values.
  row[kKind] = special_day ? "special_day" : "recurrence_master";
  row[kId] = event[kId];
  row[kRevision] = event[kRevision];
  row[kRule] = event[kRule];
  row[kZone] = details[2];
  // Special days leave before the zone lookup, so they keep their local columns and an unknown
  // zone name does not fail them.
  if (special_day) return daxo::ok_status();
  const qt::TimeZone* zone = qt::find_time_zone(details[2]);
  if (!zone) return err("failed to parse timezone");
  const NumberRules exact{false, true};
  // The local texts are recomputed from the UTC instants in the series' zone: 1752652800000 in
  // Europe/Berlin gives 2025-07-16T10:00:00. An unreadable start counts as 0, and an unreadable
  // end takes the start, giving an event without length.
  const std::int64_t start = value_or(read_i64(row[kStart], exact), std::int64_t{0});
  const std::int64_t end = value_or(read_i64(row[kEnd], exact), start);
  auto start_text = local_text_at(zone, start);
  if (!start_text) return err("Invalid occurrence start");
  auto end_text = local_text_at(zone, end);
  if (!end_text) return err("Invalid occurrence end");
  row[kLocalStart] = std::move(*start_text);
  row[kLocalEnd] = std::move(*end_text);
  return daxo::ok_status();
}

}  // namespace

std::vector<std::string> event_edit_context_request(const std::optional<Row>& selected, std::string_view event_id,
                                                    RecurringEditScope scope) {
  std::string series(event_id);
  // The size checks let shorter rows through: column 19 needs 20 texts and column 21 needs 22. A
  // row of 20 texts still names its series but sends an empty occurrence start.
  if (selected && selected->size() >= 20) {
    std::string_view trimmed = daxo::trim_ascii_whitespace((*selected)[kSeries]);
    if (!trimmed.empty()) series = std::string(trimmed);
  }
  std::string occurrence = selected && selected->size() >= 22 ? (*selected)[kScheduled] : std::string();
  return {std::move(series), std::move(occurrence), scope == RecurringEditScope::AllEvents ? "all" : "occurrence"};
}

// Makes a date and the same date at midnight comparable, so "2025-03-01T00:00:00" and "2025-03-01"
// both end as "2025-03-01". Other times of day are left whole.
std::string_view trim_midnight_suffix(std::string_view text) {
  constexpr std::string_view midnight = "T00:00:00";
  while (text.ends_with(midnight)) text.remove_suffix(midnight.size());
  return text;
}

daxo::Result<RecurrenceDetailRow> veltan_parse_recurrence_detail_row(const std::vector<std::string>& texts) {
  if (texts.size() != kDetailColumns) return err("Invalid Veltan recurrence detail row");
  // The parsed value serves only as a check; the row carries the original text. Malformed JSON
  // returns the parser's error, while well-formed JSON of another type gets the message below.
  for (std::size_t column : {6u, 7u, 8u}) {
    const std::string& text = texts[column];
    if (text.empty()) continue;
    auto value = json::parse_json_value(text, kJsonDepth);
    DAXO_TRY_STATUS(value);
    if (!value->is_array()) return err("Invalid Veltan recurrence set");
  }
  RecurrenceDetailRow row;
  for (std::size_t i = 0; i < kDetailColumns; ++i) row[i] = texts[i];
  return row;
}

daxo::Result<EventEditContext> assemble_event_edit_context(const RObj& reply, RecurringEditScope requested) {
  const Row& event = reply.p3;
  if (event.size() != kReplyColumns || event[kId].empty() || event[kCalendar].empty()) {
    return err("Invalid event edit response");
  }
  // The occurrence row and the details table are each optional, but more than one of either would
  // leave it open which is meant.
  if (reply.p4.size() > 1 || reply.p5.size() > 1) return err("Invalid recurrence edit response");
  const Row* occurrence = reply.p4.empty() ? nullptr : &reply.p4.front();
  // These checks also run when the whole series is edited and the occurrence row is not used
  // afterwards. The ids are compared byte for byte.
  if (occurrence && (occurrence->size() != kReplyColumns || (*occurrence)[kCalendar] != event[kCalendar] ||
                     (*occurrence)[kSeries] != event[kId] || (*occurrence)[kScheduled].empty())) {
    return err("Occurrence belongs to another series");
  }
  std::optional<RecurrenceDetailRow> details;
  if (!reply.p5.empty()) {
    const Table& table = reply.p5.front();
    if (table.size() != 1) return err("Invalid recurrence details");
    auto parsed = veltan_parse_recurrence_detail_row(table.front());
    DAXO_TRY_STATUS(parsed);
    if ((*parsed)[0] != event[kId]) return err("Recurrence details belong to another series");
    details = std::move(parsed).value();
  }
  if (occurrence && !details) return err("Missing recurrence details");

  EventEditContext context;
  context.occurrence_present = occurrence != nullptr;
  // Without details the event does not repeat: it gets its own row and no target, whatever scope
  // was requested.
  if (!details) {
    context.row = event;
    return context;
  }
  const bool special_day = event[kKind] == "special_day";
  const std::string& series_start = special_day ? event[kSpecialDate] : (*details)[3];
  // With no occurrence row the series start stands in, which makes the comparison below equal and
  // widens this-and-following to the whole series.
  const std::string& occurrence_start = occurrence ? (*occurrence)[kScheduled] : series_start;
  RecurringEditScope scope = requested;
  if (scope == RecurringEditScope::ThisAndFollowing &&
      trim_midnight_suffix(occurrence_start) == trim_midnight_suffix(series_start)) {
    scope = RecurringEditScope::AllEvents;
  }
  EventEditTarget target{event[kId], event[kRevision], occurrence_start, std::string(), *details, false, scope};
  if (scope == RecurringEditScope::AllEvents) {
    context.row = event;
  } else {
    // Only the single-occurrence scope gets here without an occurrence row, because
    // this-and-following has already been widened above.
    if (!occurrence) return err(catalogue_text(kOccurrenceNoLongerAvailable, "The selected occurrence is no longer available"));
    // A generated occurrence has no stored revision of its own, so the field stays empty for every
    // other kind.
    if ((*occurrence)[kKind] == "recurrence_exception") target.exception_revision = (*occurrence)[kRevision];
    // The row is copied before the rewrite, so the reply and the scheduled start already held by
    // the target keep the service's values.
    context.row = *occurrence;
    if (scope == RecurringEditScope::ThisAndFollowing) {
      if (auto st = rewrite_as_following_series(context.row, event, *details, special_day); !st) return st.error();
    }
  }
  context.target = std::move(target);
  return context;
}

// The parameters are taken by value because the coroutine can suspend during the request and must
// not depend on the caller's objects.
daxo::async::Task<daxo::Result<EventEditContext>> veltan_get_event_edit_context(std::optional<Row> selected,
                                                                                VeltanClient client,
                                                                                std::string event_id,
                                                                                RecurringEditScope scope) {
  std::vector<std::string> texts = event_edit_context_request(selected, event_id, scope);
  daxo::Result<RObj> reply = co_await veltan_send_request(std::move(client), "VAPI_GetEventEditContext",
                                                          std::move(texts), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return assemble_event_edit_context(*reply, scope);
}

}  // namespace daxo_app_shared::veltan
