/*
 * Runs one split request from start to end under the shared lock: it loads the owner's record,
 * compares request keys, and then returns, refuses, continues or plans a split. The key is a
 * digest of the calendar, the edit and the kind of change, so repeating a request finds its own
 * record. New plans and unfinished records both go through series_resume, which executes them and
 * publishes the stored copy when execution fails. The same steps are also handed out as function
 * objects for the callers that start a run or recover one.
 */
#include "external_calendars/google_series_coordinator/series_coordinator.hpp"

#include <utility>

#include "core/ids/digest.hpp"
#include "external_calendars/google_event_payload.hpp"
#include "external_calendars/google_series_plan/series_plan.hpp"
#include "quorrel_base/log.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

using json::JsonValue;

constexpr const char* kLogTarget = "daxo_app_shared::external_calendars::google_series::coordinator";

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

const JsonValue& member(const JsonValue& object, std::string_view name) { return json_member(object, name); }

// Steps 7 to 11 of a new split: the selected occurrence as the user saw it,
// the series listed, the plan.
daxo::async::Task<daxo::Result<SeriesSplitOperation>> plan_new(const SeriesTransport& transport,
                                                              const std::string& owner, const ExternalEvent& event,
                                                              bool deletion, const std::string& key) {
  auto source = json::parse_json_value(event.source_json);
  if (!source) co_return source.error();
  const JsonValue& selected = member(*source, kSplitSelected);
  auto selected_id = google_event_required_text(selected, "id");
  if (!selected_id) co_return selected_id.error();
  // The selected occurrence is fetched before the series is listed, so a stale selection ends the
  // run before the listing is requested.
  daxo::Result<std::optional<JsonValue>> current = co_await series_get_event(transport, *selected_id);
  if (!current) co_return current.error();
  if (!*current) co_return err(kSelectedDeleted);
  // The etags must be equal for the edit to rest on what Google holds now; a cancelled occurrence
  // counts as changed too.
  if (!google_event_not_cancelled(member(**current, "status")) ||
      member(**current, "etag") != member(selected, "etag"))
    co_return err(kSelectedChanged);
  auto master_id = google_event_required_text(member(*source, kSplitMaster), "id");
  if (!master_id) co_return master_id.error();
  daxo::Result<std::vector<JsonValue>> listing = co_await google_series_list_instances(transport, *master_id);
  if (!listing) co_return listing.error();
  SeriesSplitPlanInput input{owner, transport.access->account, transport.calendar_id, event,
                             std::move(listing).value(), deletion};
  auto plan = series_split_plan(input);
  if (!plan) co_return plan.error();
  // The plan comes back without a request key. Unless it is set before the first save, a repeat of
  // this request would not recognise its own record and would be refused as a different one.
  plan->request_key = key;
  co_return std::move(plan).value();
}

}  // namespace

daxo::Result<std::string> series_request_key(std::string_view calendar_id, const ExternalEvent& event, bool deletion) {
  // The source is parsed and written again rather than hashed as text, so spacing in the source
  // does not alter the key. Saving and deleting the same occurrence give different keys through
  // the "delete" member.
  auto source = json::parse_json_value(event.source_json);
  if (!source) return source.error();
  auto patch = google_event_payload(event);
  if (!patch) return patch.error();
  JsonValue request = JsonValue::object();
  request["calendar"] = std::string(calendar_id);
  request["delete"] = deletion;
  request["patch"] = std::move(patch).value();
  request["remote_id"] = event.remote_id;
  request["source"] = std::move(source).value();
  std::string text;
  json::write_json_value(text, request);
  return ids::sha256_hex(text);
}

void series_review_publish(SeriesSplitOperation operation, const daxo::Error& error) {
  DAXO_LOG(Warn, kLogTarget, "Google repeating-event recovery: " + error.to_string());
  // The boolean argument selects the other overload, which does the publishing, so this is not a
  // recursive call.
  series_review_publish(std::move(operation), is_series_changed(error));
}

daxo::async::Task<daxo::Status> series_resume(const SeriesTransport& transport, std::string owner,
                                              SeriesSplitOperation& operation) {
  daxo::Result<std::optional<JsonValue>> done = co_await series_split_execute(transport, owner, operation);
  if (done) co_return daxo::ok_status();
  // The record is loaded again because the review has to show what was really stored. If execution
  // failed before its first save, storage holds nothing or another operation; the id comparison
  // then prevents publishing. The execution error is returned even when this load fails.
  auto stored = series_operation_load(owner);
  if (stored && *stored && (*stored)->operation_id == operation.operation_id)
    series_review_publish(std::move(**stored), done.error());
  co_return done.error();
}

daxo::async::Task<daxo::Result<SeriesSplitOperation>> series_coordinator_run(std::string owner, std::string calendar_id,
                                                                           GoogleAccess access, ExternalEvent event,
                                                                           bool deletion) {
  // The permit lives until the coroutine ends, across all its awaits. Loading, planning and
  // executing thus form one unit, which they need because the record functions take no lock
  // themselves.
  daxo::async::Permit held = co_await series_split_lock().lock();
  auto stored = series_operation_load(owner);
  if (!stored) co_return stored.error();
  auto key = series_request_key(calendar_id, event, deletion);
  if (!key) co_return key.error();
  auto transport = series_transport_new(std::move(access), calendar_id, owner);
  if (!transport) co_return transport.error();
  SeriesSplitOperation operation;
  // An equal key means this very request was made before. A closed one is refused, a finished one
  // is returned without another request to Google, and an unfinished one continues from its stored
  // progress.
  if (*stored && (*stored)->request_key == *key) {
    if ((*stored)->abandoned) co_return err(kChangeClosed);
    if ((*stored)->complete) co_return std::move(**stored);
    operation = std::move(**stored);
  } else {
    // Each owner has one entry, so a new plan would overwrite the unfinished one. A completed
    // record of another request does not block; the new split's first save replaces it.
    if (*stored && !(*stored)->complete) {
      daxo::Error refused = err(kEarlierChangeUnfinished);
      series_review_publish(std::move(**stored), refused);
      co_return refused;
    }
    daxo::Result<SeriesSplitOperation> planned = co_await plan_new(*transport, owner, event, deletion, *key);
    if (!planned) co_return planned.error();
    operation = std::move(planned).value();
  }
  // The operation is passed by reference, so the record returned below carries the progress made
  // during execution.
  daxo::Status ran = co_await series_resume(*transport, owner, operation);
  if (!ran) co_return ran.error();
  co_return operation;
}

SeriesCoordinatorRun series_coordinator() {
  return [](SeriesRunRequest run) -> daxo::async::Task<daxo::Result<SeriesSplitOperation>> {
    // The fields are moved into the coroutine's own value parameters, so the task needs nothing
    // from this lambda's argument once it has been returned.
    return series_coordinator_run(std::move(run.owner), std::move(run.calendar_remote_id), std::move(run.access),
                                  std::move(run.event), run.deletion);
  };
}

SeriesEngine series_engine() {
  SeriesEngine engine;
  engine.load = [](std::string_view owner) { return series_operation_load(owner); };
  engine.save = [](const SeriesSplitOperation& operation) { return series_operation_save(operation.owner, operation); };
  engine.owner_check = [](std::string_view owner) { return series_owner_check(owner, owner); };
  // Takes no lock, unlike series_coordinator_run, so its caller has to hold series_split_lock. The
  // lambda captures nothing and its parameters are values, so the running task does not depend on
  // the engine object.
  engine.resume = [](std::string owner, SeriesSplitOperation operation,
                     GoogleAccess access) -> daxo::async::Task<daxo::Result<SeriesSplitOperation>> {
    const std::string calendar = operation.calendar_id;
    auto transport = series_transport_new(std::move(access), calendar, owner);
    if (!transport) co_return transport.error();
    daxo::Status ran = co_await series_resume(*transport, owner, operation);
    if (!ran) co_return ran.error();
    co_return operation;
  };
  return engine;
}

}  // namespace daxo_app_shared::external_calendars
