/*
 * Turns a typed sync request into a named API call, sends it through the request gate and hands
 * back the reply or a failure text. wellbeing_sync_start spawns wellbeing_sync_task on a slot; the
 * task has wellbeing_sync_wire_request choose the call and its parameters by the request's type,
 * and awaits the gate only if that worked. A request text that is not valid UTF-8, or a date
 * outside the years 0 to 9999, ends the task before anything is sent.
 */
#include "core/wellbeing/controller/wellbeing_sync_task.hpp"

#include <utility>

#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;
using json::JsonValue;

// Today and a value outside the enum both give "today". There is no default label, so a compiler
// can warn when a new view is not handled here.
std::string_view wellbeing_view_text(WellbeingView view) noexcept {
  switch (view) {
    case WellbeingView::Week:
      return "week";
    case WellbeingView::Month:
      return "month";
    case WellbeingView::Today:
      break;
  }
  return "today";
}

// The call takes a list of windows, and this sends a list of one. A single invalid text drops the
// whole request, not just that entry, since a window with a habit left out would ask for something
// else.
std::optional<WellbeingRequest> load_my_wellbeing_windows_request(std::string_view generation,
                                                                  const WellbeingWindowRequest& window) {
  JsonValue habits = JsonValue::array();
  for (const std::string& uuid : window.habit_uuids) {
    if (!daxo::is_valid_utf8(uuid)) return std::nullopt;
    habits.push_back(uuid);
  }
  for (const std::string* text :
       {&window.from_date, &window.to_date, &window.category_uuid, &window.known_token, &window.cursor}) {
    if (!daxo::is_valid_utf8(*text)) return std::nullopt;
  }
  JsonValue one = JsonValue::object({{"from_date", window.from_date},
                                     {"to_date", window.to_date},
                                     {"habit_uuids", std::move(habits)},
                                     {"category_uuid", window.category_uuid},
                                     {"known_token", window.known_token},
                                     {"cursor", window.cursor}});
  JsonValue params = JsonValue::object({{"windows", JsonValue::array({std::move(one)})}});
  return wellbeing_request_new("VAPI_LoadMyWellbeingWindows", generation, params);
}

namespace {

// Gives nothing for a day the calendar conversion rejects, or for a year that does not fit four
// digits.
std::optional<std::string> day_text(std::int64_t day) {
  std::optional<qt::CivilDate> civil = qt::civil_from_days(day);
  if (!civil || civil->year < 0 || civil->year > 9999) return std::nullopt;
  return qt::format_date_text(day);
}

bool all_utf8(std::initializer_list<const std::string*> texts) {
  for (const std::string* text : texts) {
    if (!daxo::is_valid_utf8(*text)) return false;
  }
  return true;
}

// std::visit needs a matching overload for each request type, so a new type in the variant does
// not compile until it is handled here. The generation is only a view, so a builder must not
// outlive the caller's string.
struct WireBuilder {
  std::string_view generation;
  std::int64_t utc_today;

  std::optional<WellbeingRequest> operator()(const AffirmationAutomationRequest&) const {
    return wellbeing_request_new("VAPI_GetMyAffirmationAutomation", generation, JsonValue::object());
  }
  std::optional<WellbeingRequest> operator()(const ReflectionListRequest& r) const {
    if (!all_utf8({&r.from_date, &r.to_date, &r.search, &r.cursor})) return std::nullopt;
    return wellbeing_request_new("VAPI_ListMyThreeGoodThings", generation,
                                 JsonValue::object({{"from_date", r.from_date},
                                                    {"to_date", r.to_date},
                                                    {"search", r.search},
                                                    {"cursor", r.cursor},
                                                    {"limit", r.limit},
                                                    {"include_previews", r.include_previews}}));
  }
  std::optional<WellbeingRequest> operator()(const BootstrapRequest& r) const {
    JsonValue params = JsonValue::object({{"view", wellbeing_view_text(r.view)}, {"limit", 20}});
    if (r.view == WellbeingView::Today) {
      // With utc_today on 2024-05-14 the dates are 2024-04-15 and 2024-05-16. A user's local date
      // can be a day off UTC's; 28 days ending the day before UTC's start at utc_today - 28, still
      // inside the range.
      std::optional<std::string> from = day_text(utc_today - 29);
      std::optional<std::string> to = day_text(utc_today + 2);
      // Both dates are checked before either is set, so a request never carries half a range.
      if (!from || !to) return std::nullopt;
      params["from_date"] = std::move(*from);
      params["to_date"] = std::move(*to);
    }
    // A Bootstrap starts a generation: it never names the held one.
    return wellbeing_request_new("VAPI_GetMyWellbeingBootstrap", "", params);
  }
  std::optional<WellbeingRequest> operator()(const HabitListRequest& r) const {
    if (!daxo::is_valid_utf8(r.cursor)) return std::nullopt;
    return wellbeing_request_new(
        "VAPI_ListMyWellbeingHabits", generation,
        JsonValue::object({{"cursor", r.cursor}, {"limit", 100}, {"status", "active"}}));
  }
  std::optional<WellbeingRequest> operator()(const WellbeingWindowRequest& r) const {
    return load_my_wellbeing_windows_request(generation, r);
  }
  std::optional<WellbeingRequest> operator()(const IncrementalSyncRequest& r) const {
    if (!daxo::is_valid_utf8(r.cursor)) return std::nullopt;
    return wellbeing_request_new("VAPI_SyncMyWellbeing", generation,
                                 JsonValue::object({{"cursor", r.cursor}, {"limit", 100}}));
  }
};

}  // namespace

// utc_today matters only for a Bootstrap of the Today view; the other requests ignore it.
std::optional<WellbeingRequest> wellbeing_sync_wire_request(const WellbeingSyncRequest& request,
                                                            std::string_view generation,
                                                            std::int64_t utc_today) {
  return std::visit(WireBuilder{generation, utc_today}, request);
}

// Parameters are taken by value so that the coroutine's frame owns them: a reference to the
// caller's string could dangle after the await. Both failures are reported inside the result, not
// as an error of the surrounding Result.
daxo::async::Task<daxo::Result<WellbeingSyncResult>> wellbeing_sync_task(
    std::string generation, std::string write_receipt, zrcore::SessionCredentials credentials,
    WellbeingSyncRequest request, std::int64_t utc_today) {
  WellbeingSyncResult result;
  std::optional<WellbeingRequest> wire = wellbeing_sync_wire_request(request, generation, utc_today);
  if (!wire) {
    result.failure = std::string(kRecordUnavailable);
    co_return result;
  }
  wire->write_receipt = std::move(write_receipt);
  WellbeingGateOutcome outcome =
      co_await wellbeing_request_gate_send(std::move(credentials), std::move(*wire));
  if (!outcome) {
    result.failure = std::string(kConnectionFailure);
    co_return result;
  }
  result.reply = std::move(*outcome);
  // Moved only now, because the wire request was built from it earlier. The caller gets the reply
  // together with the request it answers; on a failure this field is not filled.
  result.request = std::move(request);
  co_return result;
}

// The status returned is that of the spawning. A request that cannot be built shows up later, as
// the failure in the task's result.
daxo::Status wellbeing_sync_start(const WellbeingSyncSlot& slot, std::string generation,
                                  std::string write_receipt, zrcore::SessionCredentials credentials,
                                  WellbeingSyncRequest request, std::int64_t utc_today) {
  return spawn_client_task(slot, std::string(),
                           wellbeing_sync_task(std::move(generation), std::move(write_receipt),
                                               std::move(credentials), std::move(request), utc_today));
}

}  // namespace daxo_app_shared::wellbeing
