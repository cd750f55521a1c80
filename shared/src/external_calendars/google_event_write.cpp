#include "external_calendars/google_event_write.hpp"

#include <mutex>
#include <utility>
#include <variant>

#include "external_calendars/google_event_payload.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/replace.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }
daxo::Error wrap(std::string_view context, daxo::Error source) {
  return daxo::make_error_with_context(std::string(context), std::move(source));
}

// One event row by its own JSON object; an existing row keeps its calendar
// and remote id.
constexpr std::string_view kEventUpsert =
    "INSERT INTO events (id,calendar_id,remote_id,title,description,location,all_day,start_date,end_date_exclusive,"
    "start_utc,end_utc,source_time_zone,source_json) SELECT json_extract(?1,'$.id'),json_extract(?1,'$.calendar_id'),"
    "json_extract(?1,'$.remote_id'),json_extract(?1,'$.title'),json_extract(?1,'$.description'),"
    "json_extract(?1,'$.location'),json_extract(?1,'$.all_day'),json_extract(?1,'$.start_date'),"
    "json_extract(?1,'$.end_date_exclusive'),json_extract(?1,'$.start_utc'),json_extract(?1,'$.end_utc'),"
    "json_extract(?1,'$.source_time_zone'),json_extract(?1,'$.source_json') WHERE true ON CONFLICT(id) DO UPDATE "
    "SET title=excluded.title,description=excluded.description,location=excluded.location,all_day=excluded.all_day,"
    "start_date=excluded.start_date,end_date_exclusive=excluded.end_date_exclusive,start_utc=excluded.start_utc,"
    "end_utc=excluded.end_utc,source_time_zone=excluded.source_time_zone,source_json=excluded.source_json";

// The edit scope the editor wrote: "all", "following" or empty.
std::string edit_scope(std::string_view source_json) {
  auto value = json::parse_json_value(source_json);
  if (!value.ok() || !value->is_object()) return {};
  auto it = value->find(std::string(kEditScope));
  return it != value->end() && it->is_string() ? it->get<std::string>() : std::string();
}

daxo::Status same_owner(std::string_view owner) {
  auto now = connected_calendars_owner();
  if (!now) return now.error();
  if (*now != owner) return err(kAccountChangedBeforeSaving);
  return daxo::ok_status();
}

// The stored calendar, when it takes changes.
daxo::Result<ExternalCalendar> writable_google_calendar(const ExternalCalendarStore& store,
                                                         std::string_view calendar_id) {
  auto calendar = external_calendar_get(store, calendar_id);
  if (!calendar.ok()) return calendar.error();
  if (!*calendar) return err(kCalendarUnavailable);
  if (!(*calendar)->writable) return err(kCalendarReadOnly);
  return std::move(**calendar);
}

std::string events_address(std::string_view calendar_remote_id) {
  auto endpoints = google_endpoints();
  const std::string base = endpoints ? endpoints->calendar_api_base : std::string();
  return base + "/calendars/" + form_encode(calendar_remote_id) + "/events";
}

struct Answer {
  std::uint16_t status = 0;
  std::string body;
};
using Sent = daxo::Result<Answer>;

// Sends with the access's Authorization; a transport failure is `context`
// with the client's error as source.
daxo::async::Task<Sent> send(ns::HttpExchangeRequest request, const GoogleAccess& access, std::string_view context) {
  auto client = google_http_client();
  if (!client) co_return client.error();
  request.own_headers.emplace_back("Authorization", "Bearer " + access.access_token);
  ns::HttpExchangeResult result = co_await (*client)->exchange(std::move(request));
  if (auto* failure = std::get_if<ns::HttpExchangeFailure>(&result)) co_return wrap(context, error_from_http(*failure));
  auto& response = std::get<ns::HttpExchangeResponse>(result);
  co_return Answer{response.status, std::move(response.body)};
}

// A 409 of an insert with a planned id: the event that id already names.
daxo::async::Task<daxo::Result<json::JsonValue>> planned_event(std::string address, GoogleAccess access) {
  Sent got = co_await send(http_request_new("GET", std::move(address)), access, kCouldNotSaveEvent);
  if (!got.ok()) co_return got.error();
  auto value = google_read_json_response(got->status, got->body);
  if (!value.ok()) co_return value.error();
  if (value->is_object() && value->value("status", "") == "cancelled") co_return err(kPlannedEventDeleted);
  co_return std::move(value).value();
}

// The single event's PATCH or POST; Google's answer.
daxo::async::Task<daxo::Result<json::JsonValue>> send_event(const GoogleEventSaveRequest& request,
                                                            const ExternalCalendar& calendar,
                                                            const GoogleAccess& access) {
  const std::string address = events_address(calendar.remote_id);
  auto body = google_event_payload(request.event);
  if (!body.ok()) co_return body.error();
  auto client = google_http_client();
  if (!client) co_return client.error();
  ns::HttpExchangeRequest http;
  const bool insert = request.event.remote_id.empty();
  if (!insert) {
    http = http_request_new("PATCH", address + "/" + form_encode(request.event.remote_id));
    if (daxo::Status checked = google_event_etag_check(http, request.event); !checked.ok()) co_return checked.error();
  } else {
    if (request.planned_id) (*body)["id"] = *request.planned_id;
    http = http_request_new("POST", address);
  }
  http_request_with_json(http, *body);
  Sent sent = co_await send(std::move(http), access, kCouldNotSaveEvent);
  if (!sent.ok()) co_return sent.error();
  if (sent->status == 412) co_return err(kEventChangedSinceOpened);
  if (sent->status == 409 && insert && request.planned_id)
    co_return co_await planned_event(address + "/" + form_encode(*request.planned_id), access);
  co_return google_read_json_response(sent->status, sent->body);
}

}  // namespace

daxo::Status google_event_etag_check(ns::HttpExchangeRequest& request, const ExternalEvent& event) {
  auto snapshot = json::parse_json_value(event.source_json);
  if (!snapshot.ok()) return wrap(kSnapshotUnavailable, snapshot.error());
  if (event.remote_id.empty() || !snapshot->is_object()) return err(kSnapshotMismatch);
  auto id = snapshot->find("id");
  if (id == snapshot->end() || !id->is_string() || id->get<std::string>() != event.remote_id)
    return err(kSnapshotMismatch);
  auto etag = snapshot->find("etag");
  if (etag == snapshot->end() || !etag->is_string()) return err(kVersionUnavailable);
  const std::string text = etag->get<std::string>();
  const std::string_view trimmed = daxo::trim_unicode_whitespace(text);
  if (trimmed.empty() || trimmed == "*") return err(kVersionUnavailable);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 8 || (c >= 10 && c <= 31) || c == 127) return err(kVersionInvalid);
  }
  request.own_headers.emplace_back("If-Match", text);
  return daxo::ok_status();
}

daxo::Status external_event_row_delete(const ExternalCalendarStore& store, std::string_view id) {
  StoreConnection& c = *store.connection;
  std::lock_guard guard(c.lock);
  SqlStatement st;
  if (auto f = c.db.prepare("DELETE FROM events WHERE id = ?1", st)) return f->error();
  st.bind_text(1, id);
  if (auto f = st.run()) return f->error();
  store.count_commit();
  return daxo::ok_status();
}

daxo::Status external_event_row_upsert(const ExternalCalendarStore& store, const ExternalEvent& event) {
  auto columns = external_event_interval_columns(event);
  if (!columns.ok()) return columns.error();
  std::string row;
  external_event_row_to_json(*columns, row);
  StoreConnection& c = *store.connection;
  std::lock_guard guard(c.lock);
  SqlStatement st;
  if (auto f = c.db.prepare(kEventUpsert, st)) return f->error();
  st.bind_text(1, row);
  if (auto f = st.run()) return f->error();
  store.count_commit();
  return daxo::ok_status();
}

daxo::async::Task<daxo::Result<ExternalEventWritten>> google_event_save(GoogleEventSaveRequest request) {
  if (daxo::Status same = same_owner(request.owner); !same.ok()) co_return same.error();
  daxo::Result<ExternalCalendar> calendar = writable_google_calendar(request.store, request.calendar_id);
  if (!calendar.ok()) co_return calendar.error();
  const ExternalCalendar cal = std::move(calendar).value();
  // A series change marks its months before anything is sent, so a failure
  // on the way still has them fetched again.
  const std::string scope = edit_scope(request.event.source_json);
  const bool series = scope == "all" || scope == "following";
  if (series) {
    if (daxo::Status marked = external_refresh_windows_update(request.store, request.calendar_id, request.event);
        !marked.ok())
      co_return marked.error();
  }
  if (cal.kind == ExternalCalendarKind::Device) co_return err(kDeviceCalendarsUnavailable);
  daxo::Result<GoogleAccess> access = co_await google_token_refresh(cal.account);
  if (!access.ok()) co_return access.error();
  if (daxo::Status same = same_owner(request.owner); !same.ok()) co_return same.error();

  ExternalEvent mapped;
  if (scope == "following") {
    request.store.count_commit();
    if (!request.series) co_return err(kNoSuccessor);
    // Built first: an aggregate made inside the awaiting expression is not safe.
    SeriesRunRequest split{request.owner, cal.remote_id, *access, request.event, false};
    daxo::Result<SeriesSplitOperation> operation = co_await request.series(std::move(split));
    if (!operation.ok()) co_return operation.error();
    if (!operation->successor) co_return err(kNoSuccessor);
    auto read = external_event_from_google(access->account, cal.remote_id, *operation->successor);
    if (!read.ok()) co_return read.error();
    if (!*read) co_return err(kSuccessorDeleted);
    mapped = std::move(**read);
  } else {
    daxo::Result<json::JsonValue> answer = co_await send_event(request, cal, *access);
    if (!answer.ok()) co_return answer.error();
    auto read = external_event_from_google(access->account, cal.remote_id, *answer);
    if (!read.ok()) co_return read.error();
    if (!*read) co_return err(kNoSavedEvent);
    mapped = std::move(**read);
  }

  if (series) {
    if (daxo::Status marked = external_refresh_windows_update(request.store, request.calendar_id, mapped); !marked.ok())
      co_return marked.error();
    co_return ExternalEventWritten{};
  }
  if (!request.event.id.empty() && request.event.id != mapped.id) {
    if (daxo::Status removed = external_event_row_delete(request.store, request.event.id); !removed.ok())
      co_return removed.error();
  }
  if (daxo::Status written = external_event_row_upsert(request.store, mapped); !written.ok())
    co_return written.error();
  co_return ExternalEventWritten{mapped.id};
}

daxo::Status google_event_save_start(const ExternalEventTaskSlot& slot, GoogleEventSaveRequest request) {
  return spawn_client_task<ExternalEventWritten>(slot, std::string(kSavingEventStatus),
                                                 google_event_save(std::move(request)));
}

daxo::async::Task<daxo::Status> google_event_delete(std::string calendar_remote_id, GoogleAccess access,
                                                    const ExternalEvent& event) {
  const std::string address = events_address(calendar_remote_id) + "/" + form_encode(event.remote_id);
  auto client = google_http_client();
  if (!client) co_return client.error();
  ns::HttpExchangeRequest request = http_request_new("DELETE", address);
  if (daxo::Status checked = google_event_etag_check(request, event); !checked.ok()) co_return checked;
  Sent sent = co_await send(std::move(request), access, kCouldNotDeleteEvent);
  if (!sent.ok()) co_return sent.error();
  if ((sent->status >= 200 && sent->status <= 299) || sent->status == 410) co_return daxo::ok_status();
  if (sent->status != 412) co_return daxo::make_error_owned("Google Calendar returned HTTP " + http_status_text(sent->status));
  // Changed or already gone: gone is what was asked for.
  Sent verified = co_await send(http_request_new("GET", address), access, kCouldNotVerifyDeletion);
  if (!verified.ok()) co_return verified.error();
  if (verified->status == 410) co_return daxo::ok_status();
  if (verified->status >= 200 && verified->status <= 299) {
    auto value = google_read_json_response(verified->status, verified->body);
    if (!value.ok()) co_return value.error();
    if (value->is_object() && value->value("id", "") == event.remote_id && value->value("status", "") == "cancelled")
      co_return daxo::ok_status();
  }
  co_return err(kEventChangedSinceLoaded);
}

daxo::async::Task<daxo::Result<ExternalEventWritten>> external_event_delete_task(std::string owner,
                                                                                 ExternalCalendarStore store,
                                                                                 ExternalEvent event) {
  if (daxo::Status same = same_owner(owner); !same.ok()) co_return same.error();
  daxo::Result<ExternalCalendar> calendar = writable_google_calendar(store, event.calendar_id);
  if (!calendar.ok()) co_return calendar.error();
  if (calendar->kind == ExternalCalendarKind::Device) co_return err(kDeviceCalendarsUnavailable);
  daxo::Result<GoogleAccess> access = co_await google_token_refresh(calendar->account);
  if (!access.ok()) co_return access.error();
  if (daxo::Status same = same_owner(owner); !same.ok()) co_return same.error();
  daxo::Status deleted = co_await google_event_delete(calendar->remote_id, *access, event);
  if (!deleted.ok()) co_return deleted.error();
  if (daxo::Status removed = external_event_row_delete(store, event.id); !removed.ok()) co_return removed.error();
  co_return ExternalEventWritten{};
}

daxo::Status external_event_delete_start(const ExternalCalendarStoreSlot& store_slot,
                                         const ExternalEventTaskSlot& slot, ExternalEvent event) {
  auto owner = connected_calendars_owner();
  if (!owner) return owner.error();
  auto store = external_calendar_store_open(store_slot);
  if (!store) return store.error();
  return spawn_client_task<ExternalEventWritten>(
      slot, std::string(kDeletingEventStatus),
      external_event_delete_task(std::move(owner).value(), std::move(store).value(), std::move(event)));
}

daxo::Status external_series_rows_delete(const ExternalCalendarStore& store, std::string_view calendar_id,
                                         std::string_view series_id, const json::JsonValue& boundary) {
  std::optional<std::string> at;
  for (const char* key : {"dateTime", "date"}) {
    if (at || !boundary.is_object()) break;
    if (auto it = boundary.find(key); it != boundary.end() && it->is_string()) at = it->get<std::string>();
  }
  if (!at) return err(kSplitBoundaryMissing);
  StoreConnection& c = *store.connection;
  std::lock_guard guard(c.lock);
  SqlStatement st;
  if (auto f = c.db.prepare(
          "DELETE FROM events WHERE calendar_id=?1 AND (remote_id=?2 OR (json_extract(source_json, "
          "'$.recurringEventId')=?2 AND julianday(COALESCE(json_extract(source_json, '$.originalStartTime.dateTime'), "
          "json_extract(source_json, '$.originalStartTime.date'))) >= julianday(?3)))",
          st))
    return f->error();
  st.bind_text(1, calendar_id);
  st.bind_text(2, series_id);
  st.bind_text(3, *at);
  if (auto f = st.run()) return f->error();
  store.count_commit();
  return daxo::ok_status();
}

namespace {

daxo::Status series_rows_delete_all(const ExternalCalendarStore& store, std::string_view calendar_id,
                                    std::string_view remote_id) {
  StoreConnection& c = *store.connection;
  std::lock_guard guard(c.lock);
  SqlStatement st;
  if (auto f = c.db.prepare("DELETE FROM events WHERE calendar_id=?1 AND (remote_id=?2 OR "
                            "json_extract(source_json, '$.recurringEventId')=?2)",
                            st))
    return f->error();
  st.bind_text(1, calendar_id);
  st.bind_text(2, remote_id);
  if (auto f = st.run()) return f->error();
  store.count_commit();
  return daxo::ok_status();
}

}  // namespace

daxo::async::Task<daxo::Result<ExternalEventWritten>> external_event_delete_scoped(ScopedDeleteRequest request) {
  auto calendar = external_calendar_get(request.store, request.calendar_id);
  if (!calendar.ok()) co_return calendar.error();
  if (!*calendar) co_return err(kCalendarUnavailable);
  const ExternalCalendar cal = std::move(**calendar);
  if (!cal.writable || request.event.calendar_id != request.calendar_id) co_return err(kReadOnlyOrUnavailable);
  if (cal.kind == ExternalCalendarKind::Device) co_return err(kDeviceCalendarsUnavailable);
  daxo::Result<GoogleAccess> access = co_await google_token_refresh(cal.account);
  if (!access.ok()) co_return access.error();
  if (daxo::Status same = same_owner(request.owner); !same.ok()) co_return same.error();
  auto source = json::parse_json_value(request.event.source_json);
  if (!source.ok()) co_return source.error();
  const bool following = source->is_object() && source->contains(std::string(kEditScope)) &&
                         (*source)[std::string(kEditScope)] == "following";
  if (following) {
    // Raised first: a sync that fetched before the engine changes Google
    // cannot write what it fetched.
    request.store.count_commit();
    if (!request.series) co_return err(kSplitBoundaryMissing);
    SeriesRunRequest split{request.owner, cal.remote_id, *access, request.event, true};
    daxo::Result<SeriesSplitOperation> operation = co_await request.series(std::move(split));
    if (!operation.ok()) co_return operation.error();
    if (daxo::Status removed = external_series_rows_delete(request.store, request.calendar_id, operation->master_id,
                                                           operation->boundary);
        !removed.ok())
      co_return removed.error();
    co_return ExternalEventWritten{};
  }
  daxo::Status deleted = co_await google_event_delete(cal.remote_id, *access, request.event);
  if (!deleted.ok()) co_return deleted.error();
  if (daxo::Status removed = series_rows_delete_all(request.store, request.calendar_id, request.event.remote_id);
      !removed.ok())
    co_return removed.error();
  co_return ExternalEventWritten{};
}

daxo::Status external_event_delete_scoped_start(const ExternalEventTaskSlot& slot, ScopedDeleteRequest request) {
  return spawn_client_task<ExternalEventWritten>(slot, std::string(kDeletingSeriesStatus),
                                                 external_event_delete_scoped(std::move(request)));
}

}  // namespace daxo_app_shared::external_calendars
