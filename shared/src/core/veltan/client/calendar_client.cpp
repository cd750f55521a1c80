/*
 * Loads calendars and the working time zone, searches events, and sends event, series and reminder
 * changes to a remote service. Most operations are coroutines that lay out arguments as a
 * positional text list (p3), pass it to veltan_send_request and read the reply's p3 texts or p4
 * rows by index, so a shifted column changes meaning without a compile error. The longest path is
 * the event save: permission check, at most one event write, then reminders and recurrence
 * details, both addressed with the row that the write returned. The two start functions run the
 * listing and the search as tasks in a caller's slot.
 */
#include "core/veltan/client/calendar_client.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_async/join_all.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace {

// Copies the text into a string of its own, so a temporary such as the result of catalogue() can
// be passed.
daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// Reads a reply column that may be absent. A short row gives an empty text instead of an
// out-of-range access, so callers can't tell a missing column from a blank one.
std::string col(const std::vector<std::string>& row, std::size_t i) {
  return i < row.size() ? row[i] : std::string();
}

std::string trimmed(std::string_view text) { return std::string(daxo::trim_ascii_whitespace(text)); }

// A fresh request identity (version 7). The random source failing is the
// only error; it ends the operation before anything is sent.
daxo::Result<std::string> fresh_identity() { return ids::new_uuid_v7_text(0); }

// Looks up a translated text and falls back to the given English when the entry is empty or is the
// missing-translation marker, so the user never sees that marker.
std::string catalogue(std::int32_t section, std::uint32_t id, std::string_view english) {
  std::string_view text = ui_text(section, id);
  if (text.empty() || text == kMissingTranslation) text = english;
  return std::string(text);
}

}  // namespace

// ----- calendar list load ---------------------------------------------

daxo::async::Task<daxo::Result<Rows>> veltan_list_calendars(VeltanClient client) {
  // The client is taken by value here and in the other coroutines: parameters live in the
  // coroutine frame and stay valid across co_await, which a reference to a caller's local might
  // not.
  daxo::Result<Rows> rows = co_await veltan_fetch_calendar_pages(std::move(client), "VAPI_ListCalendars");
  DAXO_CO_TRY_STATUS(rows);
  for (Row& row : *rows) row = veltan_normalize_calendar_row(row);
  co_return rows;
}

daxo::async::Task<daxo::Result<Rows>> veltan_list_shared_calendars(VeltanClient client) {
  std::vector<std::string> p3{"0", "200"};
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), "VAPI_ListSharedCalendars", std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  Rows rows;
  rows.reserve(reply->p4.size());
  for (const Row& row : reply->p4) rows.push_back(veltan_normalize_shared_calendar_row(row));
  co_return rows;
}

// A missing text leaves its field empty rather than failing, so a reply with one text still yields
// a usable first field.
WorkingTimeZone read_working_time_zone_reply(const std::vector<std::string>& p3) {
  return WorkingTimeZone{col(p3, 0), col(p3, 1)};
}

daxo::async::Task<daxo::Result<WorkingTimeZone>> veltan_get_working_time_zone(VeltanClient client) {
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), "VAPI_GetWorkingTimeZone", {}, Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return read_working_time_zone_reply(reply->p3);
}

namespace {

// The three reads share one result record; each branch fills its own field.
struct ListingParts {
  std::optional<daxo::Result<Rows>> own;
  std::optional<daxo::Result<Rows>> shared;
  std::optional<daxo::Result<WorkingTimeZone>> zone;
};

// Errors are stored in the shared record, not returned; the int only gives the three branches one
// common task type for join_all. The shared_ptr keeps the record alive for as long as a branch
// still holds it.
daxo::async::Task<int> read_own(VeltanClient client, std::shared_ptr<ListingParts> parts) {
  parts->own.emplace(co_await veltan_list_calendars(std::move(client)));
  co_return 0;
}
daxo::async::Task<int> read_shared(VeltanClient client, std::shared_ptr<ListingParts> parts) {
  parts->shared.emplace(co_await veltan_list_shared_calendars(std::move(client)));
  co_return 1;
}
daxo::async::Task<int> read_zone(VeltanClient client, std::shared_ptr<ListingParts> parts) {
  parts->zone.emplace(co_await veltan_get_working_time_zone(std::move(client)));
  co_return 2;
}

}  // namespace

// Runs the three reads together and merges them into one listing. Both calendar lists are
// required. When both fail, the error of the own list is the one reported, because it is checked
// first.
daxo::async::Task<daxo::Result<CalendarListing>> load_session_calendars_task(zrcore::SessionCredentials session,
                                                                            std::string owner_key) {
  VeltanClient client = veltan_client_for(std::move(session));
  auto parts = std::make_shared<ListingParts>();
  std::vector<daxo::async::Task<int>> reads;
  // The client is passed as an lvalue, so each branch gets its own copy; moving it into the first
  // would leave the others with a moved-from client.
  reads.push_back(read_own(client, parts));
  reads.push_back(read_shared(client, parts));
  reads.push_back(read_zone(client, parts));
  (void)co_await daxo::async::join_all(std::move(reads));
  // An unset field means the branch never stored a result. This must be tested before the status
  // check, which dereferences the optional.
  if (!parts->own) co_return err("calendar listing was stopped");
  DAXO_CO_TRY_STATUS(*parts->own);
  if (!parts->shared) co_return err("calendar listing was stopped");
  DAXO_CO_TRY_STATUS(*parts->shared);
  CalendarListing listing;
  listing.owner_key = std::move(owner_key);
  listing.own_calendars = std::move(parts->own->value());
  listing.shared_calendars = std::move(parts->shared->value());
  // The time zone is optional: if its read failed or never finished, the listing is still returned
  // with working_time_zone left at its default.
  if (parts->zone && parts->zone->ok()) listing.working_time_zone = parts->zone->value();
  co_return listing;
}

daxo::Status start_session_calendars_load(const ClientTaskSlotHandle<CalendarListing>& slot,
                                          zrcore::SessionCredentials session, std::string owner_key) {
  return spawn_client_task<CalendarListing>(slot, "Loading session calendars...",
                                            load_session_calendars_task(std::move(session), std::move(owner_key)));
}

// ----- deletion and recurrence ----------------------------------------

std::string origin_client_identifier() {
  ClientStateLock client = lock_client_state();
  for (const std::string* text : {&client->sign_in_flow_text_first, &client->sign_in_flow_text_second}) {
    std::string t = trimmed(*text);
    if (!t.empty()) return t;
  }
  return std::string();
}

daxo::async::Task<daxo::Result<DeleteEventResult>> veltan_delete_event(VeltanClient client, std::string event_id,
                                                                       std::string calendar_id) {
  auto identity = fresh_identity();
  DAXO_CO_TRY_STATUS(identity);
  // event_id is copied while calendar_id is moved, because event_id is needed again below when the
  // reply is empty.
  std::vector<std::string> p3{event_id, std::move(calendar_id), std::move(identity).value(),
                              origin_client_identifier()};
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), "VAPI_DeleteEvent", std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  const auto& r = reply->p3;
  DeleteEventResult result;
  // A successful but short reply is filled in: without texts the result carries the requested id
  // and "cancelled", and with one text only the status and detail fall back.
  result.event_id = r.empty() ? event_id : r[0];
  result.status = r.size() >= 2 ? r[1] : std::string("cancelled");
  result.detail = r.size() >= 3 ? r[2] : std::string();
  co_return result;
}

// Builds a 17-text request from the 14 texts t[0] to t[13]. Three values are slotted in between:
// the cancelled flag at position 3, the identity at 4 and "default" at 9. So t[3] lands at 5 and
// t[7] at 10; adding a text shifts everything behind it.
daxo::async::Task<daxo::Result<std::vector<std::string>>> veltan_create_recurrence_exception(
    RecurrenceExceptionRequest request, VeltanClient client) {
  auto identity = fresh_identity();
  DAXO_CO_TRY_STATUS(identity);
  auto& t = request.texts;
  std::vector<std::string> p3;
  p3.reserve(17);
  p3.push_back(t[0]);
  p3.push_back(t[1]);
  p3.push_back(t[2]);
  p3.push_back(request.cancelled ? "1" : "0");
  p3.push_back(std::move(identity).value());
  for (std::size_t i = 3; i <= 6; ++i) p3.push_back(t[i]);
  p3.push_back("default");
  for (std::size_t i = 7; i <= 13; ++i) p3.push_back(t[i]);
  daxo::Result<RObj> reply = co_await veltan_send_request(std::move(client), "VAPI_CreateRecurrenceException",
                                                          std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return std::move(reply->p3);
}

// Derives the request identity from the content instead of drawing a random one, so repeating the
// same deletion for the same user gives the same identity. Changing the tag, the order of the
// parts or their spelling changes the result. The boundary number is hashed as text, so another
// spelling of the same number gives another identity.
std::string following_deletion_identity(std::string_view user_uuid, const FollowingDeletionRequest& request) {
  std::string text = "[";
  // Writing the parts as a JSON array keeps their borders distinct: "ab","c" and "a","bc" would be
  // equal if simply joined, but differ here.
  json::write_json_string(text, "tovra:delete-following:v1");
  for (std::string_view part : {user_uuid, std::string_view(request.calendar_id), std::string_view(request.series_id),
                                std::string_view(request.boundary_text), std::string_view(request.boundary_number)}) {
    text.push_back(',');
    json::write_json_string(text, part);
  }
  text.push_back(']');
  const auto digest = sha256_digest(text);
  return ids::uuid_text(ids::uuid_v8_from_digest(digest.data(), digest.size()));
}

// Checks the input, sends the deletion under its derived identity and accepts the reply only if it
// names the same series and calendar.
daxo::async::Task<daxo::Result<std::vector<std::string>>> veltan_delete_recurring_following(
    VeltanClient client, FollowingDeletionRequest request) {
  const std::string& n = request.boundary_number;
  // This screens out only an empty text, a leading minus and whitespace; read_u64 below decides
  // whether the rest is a number. Zero is refused separately.
  const bool digits_only = !n.empty() && n.front() != '-' && n.find_first_of(" \t\r\n") == std::string::npos;
  auto number = read_u64(n, NumberRules{false, true});
  if (client.session.user_uuid.empty() || request.calendar_id.empty() || request.series_id.empty() ||
      request.boundary_text.empty() || !digits_only || !number.ok() || *number == 0) {
    co_return err("Invalid recurrence deletion");
  }
  // Must be computed before the client is moved into the request, since it reads the user's id
  // from the client's session.
  std::string identity = following_deletion_identity(client.session.user_uuid, request);
  std::vector<std::string> p3{request.calendar_id, request.series_id, request.boundary_text,
                              request.boundary_number, std::move(identity)};
  daxo::Result<RObj> reply = co_await veltan_send_request(std::move(client), "VAPI_DeleteRecurringFollowing",
                                                          std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  auto& r = reply->p3;
  // The reply must have exactly 36 texts and echo the series at 0 and the calendar at 1. The size
  // is tested first, which keeps both index reads in range. The deletion may already have been
  // carried out at this point, and a retry carries the same identity.
  if (r.size() != 36 || r[0] != request.series_id || r[1] != request.calendar_id) {
    co_return err("Invalid Veltan following-deletion response; retry the same deletion");
  }
  co_return std::move(r);
}

// ----- reminders ------------------------------------------------------

daxo::Status validate_event_reminder(const EventReminder& r, bool special_day) {
  if (r.audience != "personal" && r.audience != "group") return err("Choose a reminder audience.");
  if (r.delivery != "notification" && r.delivery != "email") return err("Choose a reminder delivery method.");
  if (r.importance != "normal" && r.importance != "urgent") return err("Choose a reminder importance.");
  if (special_day) {
    // Day offsets run from -28 to 0, where 0 is the day itself. The time is in minutes after
    // midnight: 540 is 09:00 and 1439 is 23:59, the last minute of a day.
    const bool ok = !r.offset_ms && r.day_offset && *r.day_offset >= -28 && *r.day_offset <= 0 && r.time_of_day &&
                    *r.time_of_day >= 0 && *r.time_of_day <= 1439;
    if (!ok) {
      return err(
          "Special-day reminders need a day and local time. Re-edit reminders after changing the event type.");
    }
  } else {
    // The offset counts milliseconds before the event. The upper bound is 28 days: 28 * 86,400,000
    // = 2,419,200,000, which doesn't fit in 32 bits, hence the LL literal.
    const bool ok = r.offset_ms && *r.offset_ms >= 0 && *r.offset_ms <= 2419200000LL && !r.day_offset &&
                    !r.time_of_day;
    if (!ok) {
      return err(
          "Reminders must be between zero and 28 days before the event. Re-edit reminders after changing the "
          "event type.");
    }
  }
  return daxo::ok_status();
}

// Reads one stored reminder. A blank timing column leaves its optional unset, while text that
// isn't a valid number is an error. Columns past 7 aren't read, but a row shorter than 12 is still
// refused as incomplete.
daxo::Result<EventReminder> event_reminder_from_row(const Row& row) {
  if (row.size() < 12) return err("Veltan returned an incomplete reminder definition.");
  EventReminder r;
  const NumberRules rules{false, true};
  if (!row[1].empty()) {
    auto v = read_i64(row[1], rules);
    if (!v.ok()) return err("Veltan returned invalid reminder timing.");
    r.offset_ms = *v;
  }
  if (!row[5].empty()) {
    auto v = read_i32(row[5], rules);
    if (!v.ok()) return err("Veltan returned invalid reminder timing.");
    r.day_offset = *v;
  }
  if (!row[6].empty()) {
    auto v = read_i32(row[6], rules);
    if (!v.ok()) return err("Veltan returned invalid reminder timing.");
    r.time_of_day = *v;
  }
  r.definition_id = row[0];
  r.audience = row[2];
  r.delivery = row[3];
  r.importance = row[7];
  // The row isn't told which event type it belongs to, so a blank offset column selects the
  // special-day rules. A row with "600000" in column 1 and "-1" in column 5 goes through the
  // ordinary rules and fails there, because the day offset is set.
  if (auto st = validate_event_reminder(r, row[1].empty()); !st) return st.error();
  return r;
}

// One unreadable row fails the whole list, so a caller never gets a partial set that could be
// taken for all reminders of the event.
daxo::Result<std::vector<EventReminder>> event_reminders_from_rows(const Rows& rows) {
  std::vector<EventReminder> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    auto r = event_reminder_from_row(row);
    DAXO_TRY_STATUS(r);
    out.push_back(std::move(r).value());
  }
  return out;
}

// Writes the six columns used for saving. Their order differs from the one event_reminder_from_row
// reads, where the offset is column 1 and the audience column 2, so a row that was read can't be
// sent back as it is.
Row event_reminder_to_row(const EventReminder& r) {
  // An unset optional becomes an empty text and a set zero becomes "0". The two must stay
  // distinct, since zero is a valid offset, day and time.
  auto text = [](auto v) { return v ? std::to_string(*v) : std::string(); };
  return Row{r.audience, r.delivery, text(r.offset_ms), text(r.day_offset), text(r.time_of_day), r.importance};
}

daxo::async::Task<daxo::Result<std::vector<EventReminder>>> veltan_list_event_reminder_definitions(
    VeltanClient client, std::string event_id) {
  std::vector<std::string> p3{std::move(event_id), "0", "100"};
  daxo::Result<RObj> reply = co_await veltan_send_request(std::move(client), "VAPI_ListEventReminderDefinitions",
                                                          std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return event_reminders_from_rows(reply->p4);
}

// ----- event save -----------------------------------------------------

daxo::Result<std::string> recurrence_rule_text(const EventEditorSnapshot& editor) {
  if (editor.repeat_rule.empty()) return err("the event does not repeat");
  return editor.repeat_rule;
}

daxo::Result<RecurrenceDetails> read_recurrence_details(const std::vector<std::string>& p3) {
  // This minimum must cover details.size(), because the loop reads that many texts from p3. Texts
  // beyond that are ignored.
  if (p3.size() < 11) return err("Veltan returned incomplete recurrence details");
  RecurrenceDetails details;
  for (std::size_t i = 0; i < details.size(); ++i) details[i] = p3[i];
  return details;
}

std::vector<std::string> event_create_fields(const EventCreateRequest& create, std::string identity,
                                             std::string origin) {
  const auto& t = create.texts;
  // Trimming and ignoring case means "Special_Day " counts too. For a special day the two
  // millisecond times are sent blank; the event type itself goes out at position 15 as it was
  // given.
  const bool special = daxo::ascii_eq_ignore_case(trimmed(t[10]), "special_day");
  std::vector<std::string> p3(24);
  p3[0] = t[0];
  p3[1] = t[1];
  p3[2] = t[2];
  p3[3] = t[3];
  p3[4] = special ? std::string() : std::to_string(create.start_ms);
  p3[5] = special ? std::string() : std::to_string(create.end_ms);
  p3[6] = create.all_day ? "1" : "0";
  p3[7] = "default";
  p3[8] = t[4].empty() ? std::string("opaque") : t[4];
  p3[9] = t[5];
  // Copies t[6] to t[9] into positions 10 to 13, just ahead of the identity at 14.
  for (std::size_t i = 0; i < 4; ++i) p3[10 + i] = t[6 + i];
  p3[14] = std::move(identity);
  p3[15] = t[10].empty() ? std::string("default") : t[10];
  p3[16] = t[11];
  p3[17] = t[12];
  p3[18] = t[13];
  p3[19] = t[14];
  p3[20] = t[15];
  p3[21] = std::move(origin);
  p3[22] = t[16];
  p3[23] = t[17];
  return p3;
}

// Maps the 21 patch texts to 24 positions. The version t[2] is held back until position 13, so the
// texts before it sit one lower than their index (t[6] at 5). The fixed "default" at 8 closes that
// gap and t[9] lands at 9. The identity at 14 and the origin at 19 open it again: t[13] lands at
// 15 and t[17] at 20.
std::vector<std::string> event_patch_fields(const EventPatchRequest& patch, std::string identity,
                                            std::string origin) {
  const auto& t = patch.texts;
  std::vector<std::string> p3(24);
  p3[0] = t[0];   // event_id
  p3[1] = t[1];   // calendar_id
  p3[2] = t[3];   // title
  p3[3] = t[4];   // description
  p3[4] = t[5];   // location
  p3[5] = t[6];   // start_ms
  p3[6] = t[7];   // end_ms
  p3[7] = t[8];   // all_day
  p3[8] = "default";
  p3[9] = t[9];    // availability
  p3[10] = t[10];  // recurrence_rule
  p3[11] = t[11];
  p3[12] = t[12];
  p3[13] = t[2];  // version
  p3[14] = std::move(identity);
  p3[15] = t[13];  // start_local
  p3[16] = t[14];  // end_local
  p3[17] = t[15];  // special_start_date
  p3[18] = t[16];  // special_end_date
  p3[19] = std::move(origin);
  p3[20] = t[17];
  p3[21] = t[18];
  p3[22] = t[19];  // time_zone
  p3[23] = t[20];  // series_mode
  return p3;
}

// Spreads 18 texts over 20 positions: the identity goes in at 4 and "default" at 9, so t-index 4
// lands at 5 and index 8 at 10.
std::vector<std::string> series_split_fields(const SeriesSplitRequest& split, std::string identity) {
  const auto& s = split.texts;
  std::vector<std::string> p3;
  p3.reserve(20);
  for (std::size_t i = 0; i < 4; ++i) p3.push_back(s[i]);
  p3.push_back(std::move(identity));
  for (std::size_t i = 4; i < 8; ++i) p3.push_back(s[i]);
  p3.push_back("default");
  for (std::size_t i = 8; i < 18; ++i) p3.push_back(s[i]);
  return p3;
}

// Brings the local row in step after the reminders were stored, so that a later save from this row
// carries the raised version. "7" becomes "8"; a text that isn't a number counts as 0 and becomes
// "1".
void raise_event_row_version(Row& row) {
  // A row without a version column keeps what it has.
  if (row.size() < 24) return;
  const std::int64_t version = value_or<std::int64_t>(read_i64(row[23]), 0);
  // The largest version stays (no wrap into negative numbers).
  row[23] = std::to_string(version == INT64_MAX ? version : version + 1);
  if (row.size() >= 33) row[32] = "0";
}

namespace {

// "VAPI_SetEventReminders" (never journaled) and the reminders the service
// stored, read back.
daxo::async::Task<daxo::Result<std::vector<EventReminder>>> set_event_reminders(VeltanClient client,
                                                                                std::string event_id,
                                                                                std::string version, Rows rows) {
  auto identity = fresh_identity();
  DAXO_CO_TRY_STATUS(identity);
  std::vector<std::string> p3{std::move(event_id), std::move(version), std::move(identity).value()};
  daxo::Result<RObj> reply = co_await veltan_send_request(std::move(client), "VAPI_SetEventReminders",
                                                          std::move(p3), std::move(rows), Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return event_reminders_from_rows(reply->p4);
}

}  // namespace

// Looks for the calendar in the own list first, then in the shared one. An own calendar can always
// be managed; a shared one only with the role "owner" or "admin" in column 15, and a row too short
// to hold a role counts as no. A calendar found in neither list is an error, not false.
daxo::async::Task<daxo::Result<bool>> veltan_can_manage_calendar(VeltanClient client, std::string calendar_id) {
  for (const char* operation : {"VAPI_ListCalendars", "VAPI_ListSharedCalendars"}) {
    const bool own = std::string_view(operation) == "VAPI_ListCalendars";
    std::uint64_t offset = 0;
    for (std::uint64_t page = 0;; ++page) {
      // Bounds the loop even if the service keeps raising the total it reports.
      if (page >= kVeltanPageLimit) co_return err(kTooManyPages);
      std::vector<std::string> p3{std::to_string(offset), "100"};
      daxo::Result<RObj> reply = co_await veltan_send_request(client, operation, std::move(p3), Rows{}, Tables{});
      DAXO_CO_TRY_STATUS(reply);
      for (const Row& row : reply->p4) {
        if (row.empty() || row[0] != calendar_id) continue;
        if (own) co_return true;
        co_return row.size() >= 16 && (row[15] == "owner" || row[15] == "admin");
      }
      // The total is read anew from each page, and without it the end of the list can't be known,
      // so a missing or invalid one is an error.
      auto total = reply->p3.empty() ? daxo::Result<std::uint64_t>(err("missing"))
                                     : read_u64(reply->p3[0], NumberRules{false, true});
      if (!total.ok()) co_return err("Veltan returned invalid calendar pagination.");
      const std::uint64_t k = reply->p4.size();
      // Advances by the rows received, not by the 100 asked for. With a total of 250 the offsets
      // are 0, 100 and 200, and the loop ends at 250; a short page leaves no gap.
      offset += k;
      if (offset >= *total) break;
      // An empty page before the total is reached would make the next request ask for the same
      // offset again.
      if (k == 0) co_return err("Veltan returned an incomplete calendar page.");
    }
  }
  co_return err("This calendar is no longer accessible. Reopen the event after syncing.");
}

// Saves the event and then, if asked, its reminders. Errors up to and including the event write
// end the save. Later ones are put into the outcome as text, because the event may already be
// stored and the caller needs its row to retry.
daxo::async::Task<daxo::Result<EventSaveOutcome>> veltan_save_event_with_reminders(EventSaveRequest request) {
  // 1. The client, with the editor's edit identity (journals the write).
  VeltanClient client = veltan_client_for(std::move(request.session), request.editor.edit_identity);
  // 2. The management right must still be what the editor knew.
  if (request.save_reminders) {
    daxo::Result<bool> can = co_await veltan_can_manage_calendar(client, request.editor.calendar_id);
    DAXO_CO_TRY_STATUS(can);
    // Any difference stops the save, a gained right as well as a lost one. Since this runs before
    // the event write, a refusal leaves the event unchanged.
    if (*can != request.could_manage_calendar) {
      co_return err(catalogue(8, 122,
                              "Calendar permissions changed. Close and reopen the event before saving reminders."));
    }
  }
  // 3.
  EventSaveOutcome outcome;
  // Taken from the request and not from the branch that runs below, so a retry that supplies
  // current_row together with a split still refreshes the recurrence details.
  outcome.series_split = request.split.has_value();
  if (auto rule = recurrence_rule_text(request.editor); rule.ok()) outcome.recurrence_rule = std::move(rule).value();
  // 4. The event write.
  if (request.current_row) {
    outcome.event_row = std::move(*request.current_row);
  } else if (request.create) {
    auto identity = fresh_identity();
    DAXO_CO_TRY_STATUS(identity);
    std::vector<std::string> p3 =
        event_create_fields(*request.create, std::move(identity).value(), origin_client_identifier());
    daxo::Result<RObj> reply = co_await veltan_send_request(client, "VAPI_CreateEvent", std::move(p3), Rows{}, Tables{});
    DAXO_CO_TRY_STATUS(reply);
    outcome.event_row = std::move(reply->p3);
  } else if (request.exception) {
    auto row = co_await veltan_create_recurrence_exception(std::move(*request.exception), client);
    DAXO_CO_TRY_STATUS(row);
    outcome.event_row = std::move(row).value();
  } else if (request.split) {
    auto identity = fresh_identity();
    DAXO_CO_TRY_STATUS(identity);
    std::vector<std::string> p3 = series_split_fields(*request.split, std::move(identity).value());
    daxo::Result<RObj> reply =
        co_await veltan_send_request(client, "VAPI_SplitRecurringSeries", std::move(p3), Rows{}, Tables{});
    DAXO_CO_TRY_STATUS(reply);
    // Unlike the other writes, a split returns the event row in p4 and further texts in p3, so
    // both are kept.
    if (!reply->p4.empty()) outcome.event_row = reply->p4[0];
    outcome.split_reply_texts = std::move(reply->p3);
  } else if (request.patch) {
    auto identity = fresh_identity();
    DAXO_CO_TRY_STATUS(identity);
    std::vector<std::string> p3 =
        event_patch_fields(*request.patch, std::move(identity).value(), origin_client_identifier());
    daxo::Result<RObj> reply = co_await veltan_send_request(client, "VAPI_PatchEvent", std::move(p3), Rows{}, Tables{});
    DAXO_CO_TRY_STATUS(reply);
    outcome.event_row = std::move(reply->p3);
  }
  // 5. The reminders; a failure from here on no longer fails the save.
  if (request.save_reminders) {
    Rows rows;
    for (const EventReminder& r : request.reminders) rows.push_back(event_reminder_to_row(r));
    // The id and version come from the row just written, not from the editor, whose version may be
    // older than this write. The version is raised only after success; after a failure the row
    // keeps the one a retry has to send.
    daxo::Result<std::vector<EventReminder>> saved = co_await set_event_reminders(
        client, col(outcome.event_row, 0), col(outcome.event_row, 23), std::move(rows));
    if (saved.ok()) {
      outcome.saved_reminders = std::move(saved).value();
      raise_event_row_version(outcome.event_row);
    } else {
      outcome.reminders_error = catalogue(8, 123, "Reminders were not saved: ") + saved.error().to_string() +
                                catalogue(8, 124,
                                          ". Your reminder edits are retained. Any event details already saved "
                                          "remain saved. Retry Save, or reopen the event if Veltan reports a "
                                          "version conflict.");
    }
  }
  // 6. and 7. The recurrence details when the series' shape may have changed.
  const EventEditorSnapshot& editor = request.editor;
  // The editor's details are out of date after a split, after a frame edit that changed the zone,
  // or when the series context asks for a reload or has scope 2. Otherwise the extra request is
  // skipped.
  const bool reread = outcome.series_split ||
                      (editor.recurrence_frame_edit && editor.frame_zone != editor.loaded_frame_zone) ||
                      (editor.series_context && (editor.series_context->reload_recurrence ||
                                                 editor.series_context->scope == 2));
  if (reread) {
    std::vector<std::string> p3{col(outcome.event_row, 0)};
    VeltanClient details_client = client;
    // The identity is cleared on a copy, so this request goes out without it and client stays
    // unchanged.
    details_client.edit_identity.reset();
    daxo::Result<RObj> reply = co_await veltan_send_request(std::move(details_client), "VAPI_GetEventRecurrenceSet",
                                                            std::move(p3), Rows{}, Tables{});
    daxo::Result<RecurrenceDetails> details =
        reply.ok() ? read_recurrence_details(reply->p3) : daxo::Result<RecurrenceDetails>(reply.error());
    // The first text names the event the details belong to. Details for another id are dropped and
    // reported as a warning, so they can't be attached to this event.
    if (details.ok() && (*details)[0] != col(outcome.event_row, 0)) {
      details = err("Recurrence details belong to a different event");
    }
    if (details.ok()) {
      outcome.recurrence_details = std::move(details).value();
    } else {
      std::string warning = catalogue(
          20, 108,
          "The event was saved, but its repeat details could not be refreshed: {error}. Retry Save or reopen the "
          "event.");
      const std::string error_text = details.error().to_string();
      // The search resumes behind the inserted text. If the error itself contained "{error}",
      // starting again at the same place would replace it forever. The 7 below is the length of
      // the placeholder.
      for (std::size_t at = warning.find("{error}"); at != std::string::npos;
           at = warning.find("{error}", at + error_text.size())) {
        warning.replace(at, 7, error_text);
      }
      outcome.recurrence_warning = std::move(warning);
    }
  }
  outcome.store_token = std::move(request.store_token);
  co_return outcome;
}

// ----- search ---------------------------------------------------------

daxo::async::Task<daxo::Result<EventSearchHits>> veltan_search_events_task(EventSearchJob job) {
  VeltanClient client = veltan_client_for(std::move(job.session));
  // The query is copied here because it is moved into the hits below; returning it lets the caller
  // see which search the rows answer.
  std::vector<std::string> p3{job.query, "ndl", "10"};
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), "VAPI_SearchEventsAuto", std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  EventSearchHits hits;
  hits.query = std::move(job.query);
  hits.rows = std::move(reply->p4);
  co_return hits;
}

// The returned status can't carry any rows; the hits are the result of the task that is handed
// over with the slot.
daxo::Status start_event_search(const ClientTaskSlotHandle<EventSearchHits>& slot, EventSearchJob job) {
  return spawn_client_task<EventSearchHits>(slot, "Searching events...", veltan_search_events_task(std::move(job)));
}

}  // namespace daxo_app_shared::veltan
