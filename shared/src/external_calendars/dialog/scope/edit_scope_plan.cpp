#include "external_calendars/dialog/scope/edit_scope_plan.hpp"

#include <utility>
#include <variant>

#include "external_calendars/google_series_transport/series_transport.hpp"
#include "external_calendars/google_event_payload.hpp"
#include "external_calendars/google_event_write.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/google_series_plan/series_plan.hpp"
#include "external_calendars/store.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

using json::JsonValue;

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

daxo::Status same_owner(std::string_view owner, std::string_view changed) {
  auto now = connected_calendars_owner();
  if (!now) return now.error();
  if (*now != owner) return err(changed);
  return daxo::ok_status();
}

std::string compact(const JsonValue& value) {
  std::string text;
  json::write_json_value(text, value);
  return text;
}

recurrence::RecurrenceSlot start_slot(const ExternalEvent& event) {
  if (const auto* day = std::get_if<AllDayTime>(&event.time)) return recurrence::RecurrenceSlot{day->start_date, 0, 0};
  const auto& timed = std::get<TimedTime>(event.time);
  recurrence::RecurrenceSlot slot = recurrence::RecurrenceSlot::of_instant(timed.start_utc.seconds);
  slot.nanosecond = static_cast<std::int32_t>(timed.start_utc.nanos);
  return slot;
}

}  // namespace

daxo::async::Task<daxo::Result<ExternalEvent>> google_event_fetch(GoogleAccess access, std::string calendar_id,
                                                                 std::string event_id) {
  auto endpoints = google_endpoints();
  if (!endpoints) co_return endpoints.error();
  auto client = google_http_client();
  if (!client) co_return client.error();
  ns::HttpExchangeRequest request = http_request_new(
      "GET", endpoints->calendar_api_base + "/calendars/" + form_encode(calendar_id) + "/events/" + form_encode(event_id));
  request.own_headers.emplace_back("Authorization", "Bearer " + access.access_token);
  ns::HttpExchangeResult result = co_await (*client)->exchange(std::move(request));
  if (auto* failure = std::get_if<ns::HttpExchangeFailure>(&result)) co_return error_from_http(*failure);
  auto& response = std::get<ns::HttpExchangeResponse>(result);
  auto body = google_read_json_response(response.status, response.body);
  if (!body) co_return body.error();
  if (!body->is_object() || body->value("id", JsonValue()) != JsonValue(event_id)) co_return err(kDifferentEvent);
  auto event = external_event_from_google(access.account, calendar_id, *body);
  if (!event) co_return event.error();
  if (!*event) co_return err(kPlannedEventDeleted);
  co_return std::move(**event);
}

daxo::Result<ExternalEvent> plan_following_edit(const ExternalEvent& master, const ExternalEvent& occurrence) {
  auto occurrence_json = json::parse_json_value(occurrence.source_json);
  if (!occurrence_json) return occurrence_json.error();
  auto master_json = json::parse_json_value(master.source_json);
  if (!master_json) return master_json.error();
  const JsonValue original =
      occurrence_json->is_object() ? occurrence_json->value("originalStartTime", JsonValue()) : JsonValue();
  auto slot = google_time_slot(original);
  if (!slot) return slot.error();
  const recurrence::RecurrenceSlot master_start = start_slot(master);
  if (*slot < master_start) return err(kPrecedesMaster);
  if (*slot == master_start) return master;
  auto request = split_random_id();
  if (!request) return request.error();
  JsonValue annotated = *master_json;
  annotated[std::string(kSplitMaster)] = *master_json;
  annotated[std::string(kSplitSelected)] = *occurrence_json;
  annotated[std::string(kSplitOriginal)] = original;
  annotated[std::string(kSplitRequest)] = *request;
  annotated[std::string(kEditScope)] = "following";
  if (occurrence_json->is_object())
    for (const char* name : {"reminders", "transparency"})
      if (auto it = occurrence_json->find(name); it != occurrence_json->end()) annotated[name] = *it;
  ExternalEvent out = master;
  out.title = occurrence.title;
  out.description = occurrence.description;
  out.location = occurrence.location;
  out.time = occurrence.time;
  out.source_json = compact(annotated);
  return out;
}

daxo::async::Task<daxo::Result<ExternalEvent>> edit_scope_plan(EditScopePlanInput input) {
  if (input.device) co_return err(kDeviceCalendarsUnavailable);
  daxo::Result<GoogleAccess> access = co_await google_token_refresh(input.account);
  if (!access) co_return access.error();
  if (auto st = same_owner(input.owner, kAccountChangedBeforeSaving); !st) co_return st.error();
  ExternalEvent working = input.selected;
  if (input.scope != EditScope::AllEvents) {
    daxo::Result<ExternalEvent> read = co_await google_event_fetch(*access, input.calendar_remote_id, working.remote_id);
    if (!read) co_return read.error();
    working = std::move(read).value();
  }
  if (input.scope == EditScope::ThisEvent) {
    if (auto st = same_owner(input.owner, kAccountChangedBeforeSaving); !st) co_return st.error();
    co_return working;
  }
  auto working_json = json::parse_json_value(working.source_json);
  if (!working_json) co_return working_json.error();
  const JsonValue series_id = working_json->is_object() ? working_json->value("recurringEventId", JsonValue()) : JsonValue();
  if (!series_id.is_string() || series_id.get_ref<const std::string&>().empty()) co_return err(kSeriesIdentityMissing);
  daxo::Result<ExternalEvent> master =
      co_await google_event_fetch(*access, input.calendar_remote_id, series_id.get<std::string>());
  if (!master) co_return master.error();
  if (auto st = same_owner(input.owner, kAccountChangedWhileLoading); !st) co_return st.error();
  auto master_json = json::parse_json_value(master->source_json);
  if (!master_json) co_return master_json.error();
  const JsonValue lines = master_json->is_object() ? master_json->value("recurrence", JsonValue()) : JsonValue();
  if (!lines.is_array() || lines.empty()) co_return err(kNoLongerRecurring);
  (*master_json)[std::string(kEditScope)] = "all";
  master->source_json = compact(*master_json);
  if (input.scope == EditScope::AllEvents) co_return std::move(master).value();
  co_return plan_following_edit(*master, working);
}

}  // namespace daxo_app_shared::external_calendars
