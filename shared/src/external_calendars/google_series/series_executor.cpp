/*
 * Drives one `SeriesSplitOperation` through its remaining steps, with the operation itself serving
 * as the record of progress. `series_split_execute` checks the request, then runs the `Run` steps
 * in a fixed order and stops at the first error. The steps share the caller's operation by
 * reference: they skip work that its checkpoints show as done, advance those checkpoints after
 * Google's answer has been checked, and save. After a failure, a later call with the saved
 * operation therefore picks up at the step that did not finish.
 */
#include "external_calendars/google_series/series_executor.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "external_calendars/external_time.hpp"
#include "external_calendars/google_series_plan/series_plan.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

using json::JsonValue;
using Step = daxo::async::Task<daxo::Status>;

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

const JsonValue& member(const JsonValue& object, std::string_view name) { return json_member(object, name); }
bool is_text(const JsonValue& v, std::string_view text) { return json_is_text(v, text); }
// None unless the property is a string, so an event without the marker compares unequal to any key
// in `apply_move`.
std::optional<std::string> exception_marker(const JsonValue& event) {
  const JsonValue& v = member(member(member(event, "extendedProperties"), "private"), kSplitExceptionProperty);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Whether an occurrence's original start is the move's slot: the same date
// text, or two date-times at the same instant whatever their offsets.
daxo::Result<bool> same_original_start(const JsonValue& item_start, const JsonValue& wanted) {
  // Dates are compared first, as text. An all-day start against a timed one reaches the `false`
  // below rather than an error; only a date-time that cannot be parsed is an error. For example,
  // 10:00+02:00 and 08:00Z on the same day match.
  const JsonValue& item_date = member(item_start, "date");
  const JsonValue& wanted_date = member(wanted, "date");
  if (item_date.is_string() && wanted_date.is_string()) return item_date == wanted_date;
  const JsonValue& item_time = member(item_start, "dateTime");
  const JsonValue& wanted_time = member(wanted, "dateTime");
  if (!item_time.is_string() || !wanted_time.is_string()) return false;
  auto a = read_rfc3339(item_time.get_ref<const std::string&>());
  if (!a) return a.error();
  auto b = read_rfc3339(wanted_time.get_ref<const std::string&>());
  if (!b) return b.error();
  return *a == *b;
}

// Holds references to the transport and the caller's operation, so both must outlive the run,
// including its suspensions. Changes to `op` are visible to the caller even when a step fails.
struct Run {
  const SeriesTransport& transport;
  std::string owner;
  SeriesSplitOperation& op;

  daxo::Status save() { return series_operation_save(owner, op); }
  // Repeated right before each insert, patch and delete, because requests are awaited between the
  // check at the start of the run and those writes.
  daxo::Status check_owner() { return series_owner_check(op.owner, owner); }

  // Step 1: the master before anything is written.
  Step master_check() {
    daxo::Result<std::optional<JsonValue>> read = co_await series_get_event(transport, op.master_id);
    if (!read) co_return read.error();
    if (!*read) co_return err(kSeriesDeleted);
    const JsonValue master = std::move(**read);
    auto id = google_event_required_text(master, "id");
    if (!id) co_return id.error();
    if (*id != op.master_id || !google_event_not_cancelled(member(master, "status"))) co_return err(kSeriesUnavailable);
    // The marker is tested before the etag. A trim made by this operation changes the master's
    // etag, so the comparison below would otherwise report the operation's own write as a foreign
    // change.
    if (split_operation_marker(master) == op.operation_id) {
      // Trimmed by an earlier run whose checkpoint was lost: only sound
      // when everything before the trim was confirmed too.
      if (op.next_exception != op.moves.size() || (op.successor_body && !op.successor)) co_return err(kTrimInconsistent);
      // With this set and the condition above met, the successor, move and trim steps have nothing
      // left to do, and the run goes on to the retirements.
      op.trimmed = true;
      co_return save();
    }
    auto etag = google_event_required_text(master, "etag");
    if (!etag) co_return etag.error();
    if (*etag != op.master_etag) co_return series_changed_error(kSeriesChangedSinceOpened);
    // A matching master etag is not enough: the occurrences are compared with the planned versions
    // too, before the first remote write.
    co_return co_await series_verify_unchanged(transport, op);
  }

  // Shared by the event found at the planned id and the one just inserted. An event at that id
  // without this operation's marker belongs to something else and is refused, and so is a
  // cancelled one.
  daxo::Status adopt_successor(const JsonValue& event, const std::string& planned) {
    auto id = google_event_required_text(event, "id");
    if (!id) return id.error();
    if (*id != planned || split_operation_marker(event) != op.operation_id) return err(kSuccessorIdUsed);
    if (!google_event_not_cancelled(member(event, "status"))) return err(kSuccessorDeletedNotRecreated);
    // Keeps the event as Google returned it. Once this is saved, `successor_step` returns at once
    // on a resumed run.
    op.successor = event;
    return save();
  }

  // Step 2: the successor, read at its planned id before it is inserted.
  Step successor_step() {
    if (!op.successor_body || op.successor) co_return daxo::ok_status();
    auto planned = google_event_required_text(*op.successor_body, "id");
    if (!planned) co_return planned.error();
    // An earlier run may have inserted the event and stopped before saving. Reading first lets
    // that event be adopted instead of being inserted a second time.
    daxo::Result<std::optional<JsonValue>> found = co_await series_get_event(transport, *planned);
    if (!found) co_return found.error();
    if (*found) co_return adopt_successor(**found, *planned);
    if (auto st = check_owner(); !st) co_return st.error();
    // Sends a copy, because the operation must keep its body: `moves_step` tests it, and a resumed
    // run needs it again.
    JsonValue body = *op.successor_body;
    daxo::Result<JsonValue> inserted = co_await series_insert_event(transport, std::move(body));
    if (!inserted) co_return inserted.error();
    co_return adopt_successor(*inserted, *planned);
  }

  // Step 3.2: the successor's occurrence at the move's original start.
  Step resolve_target(std::size_t i, const std::string& successor_id, const std::string& key) {
    // A reference into the operation, so the target assigned at the end is part of what `save`
    // stores.
    ExceptionMove& move = op.moves[i];
    const JsonValue& start = move.original_start;
    std::string start_text;
    if (member(start, "dateTime").is_string()) {
      start_text = member(start, "dateTime").get<std::string>();
    } else if (member(start, "date").is_string()) {
      start_text = member(start, "date").get<std::string>();
    } else {
      co_return err(kOriginalStartMissing);
    }
    std::optional<JsonValue> candidate;
    std::optional<std::string> token;
    std::set<std::string> followed;
    // Reads on to the last page even after a match, since a second occurrence with the same
    // original start must fail the step rather than be ignored.
    while (true) {
      daxo::Result<JsonValue> page =
          co_await series_list_occurrence_instances(transport, successor_id, start_text, token);
      if (!page) co_return page.error();
      const JsonValue& items = member(*page, "items");
      if (!items.is_array()) co_return err(kInstancesInvalid);
      for (const JsonValue& item : items) {
        if (!is_text(member(item, "recurringEventId"), successor_id)) continue;
        auto same = same_original_start(member(item, "originalStartTime"), start);
        if (!same) co_return same.error();
        if (!*same) continue;
        if (candidate) co_return err(kDuplicateSlots);
        candidate = item;
      }
      const JsonValue& next = member(*page, "nextPageToken");
      // A missing, non-string or empty token ends the listing.
      if (!next.is_string() || next.get_ref<const std::string&>().empty()) break;
      // The size test caps how many tokens are followed, and a failed insert means the token was
      // seen before. Either one ends what could be an endless loop.
      if (followed.size() >= kSeriesListingMaxTokens || !followed.insert(next.get<std::string>()).second)
        co_return err(kOccurrencePageLimit);
      token = next.get<std::string>();
    }
    if (!candidate) co_return err(kNoMatchingSlot);
    if (!google_event_not_cancelled(member(*candidate, "status"))) co_return err(kCandidateGone);
    JsonValue patch = move.body;
    extended_properties_merge(patch, *candidate);
    // Set after the merge, so that the key is what the patch carries whatever marker the candidate
    // already had.
    private_property_set(patch, kSplitExceptionProperty, key);
    auto id = google_event_required_text(*candidate, "id");
    if (!id) co_return id.error();
    auto etag = google_event_required_text(*candidate, "etag");
    if (!etag) co_return etag.error();
    // Id, etag and patch are saved before the patch is sent. A resumed run then compares against
    // the etag seen here, so an edit made in between is noticed instead of being taken as the new
    // base.
    move.target = ExceptionTarget{std::move(id).value(), std::move(etag).value(), std::move(patch)};
    co_return save();
  }

  // Step 3.3: the carried-over occurrence, or the marker that says it was.
  Step apply_move(std::size_t i, const std::string& successor_id, const std::string& key) {
    if (!op.moves[i].target) co_return err(kMissingExceptionCheckpoint);
    const ExceptionTarget target = *op.moves[i].target;
    daxo::Result<std::optional<JsonValue>> read = co_await series_get_event(transport, target.id);
    if (!read) co_return read.error();
    if (!*read) co_return err(kTargetDeleted);
    const JsonValue& event = **read;
    if (!is_text(member(event, "id"), target.id) || !is_text(member(event, "recurringEventId"), successor_id))
      co_return err(kUnrelatedOccurrence);
    // An event that already carries the key was patched by an earlier run whose checkpoint was not
    // saved. Its etag has changed since, so the etag check applies only without the key; with it,
    // only the counter advances.
    if (exception_marker(event) != key) {
      if (!google_event_not_cancelled(member(event, "status")))
        co_return series_changed_error(kSuccessorOccurrenceChanged);
      auto etag = google_event_required_text(event, "etag");
      if (!etag) co_return etag.error();
      if (*etag != target.etag) co_return series_changed_error(kSuccessorOccurrenceChanged);
      if (auto st = check_owner(); !st) co_return st.error();
      daxo::Result<JsonValue> patched = co_await series_patch_event(transport, target.id, target.etag, target.patch);
      if (!patched) co_return patched.error();
      // The response must show the key, as that is what a resumed run relies on to recognise the
      // finished move.
      if (exception_marker(*patched) != key) co_return err(kMigrationUnconfirmed);
    }
    op.next_exception = i + 1;
    co_return save();
  }

  Step moves_step() {
    if (!op.successor_body) co_return daxo::ok_status();
    // `apply_move` advances `next_exception`, and the loop reads its index back from there. With
    // three moves and a saved value of 1, it handles indexes 1 and 2 and ends at 3.
    for (std::size_t i = op.next_exception; i < op.moves.size(); i = op.next_exception) {
      if (!op.successor) co_return err(kMissingSuccessorCheckpoint);
      auto successor_id = google_event_required_text(*op.successor, "id");
      if (!successor_id) co_return successor_id.error();
      const std::string key = split_exception_key(op.operation_id, i);
      // A target saved by an earlier run is reused, not looked up again, which keeps its original
      // etag.
      if (!op.moves[i].target) {
        daxo::Status resolved = co_await resolve_target(i, *successor_id, key);
        if (!resolved) co_return resolved;
      }
      daxo::Status applied = co_await apply_move(i, *successor_id, key);
      if (!applied) co_return applied;
    }
    co_return daxo::ok_status();
  }

  // Step 4.
  Step trim_step() {
    if (op.trimmed) co_return daxo::ok_status();
    // This is the first write to the original series, and the successor and moves took several
    // requests since `master_check`. The master and its occurrences are therefore compared with
    // the plan again.
    daxo::Result<std::optional<JsonValue>> read = co_await series_get_event(transport, op.master_id);
    if (!read) co_return read.error();
    if (!*read) co_return err(kSeriesDeleted);
    if (!google_event_not_cancelled(member(**read, "status"))) co_return series_changed_error(kOriginalSeriesChanged);
    auto etag = google_event_required_text(**read, "etag");
    if (!etag) co_return etag.error();
    if (*etag != op.master_etag) co_return series_changed_error(kOriginalSeriesChanged);
    daxo::Status same = co_await series_verify_unchanged(transport, op);
    if (!same) co_return same;
    if (auto st = check_owner(); !st) co_return st.error();
    daxo::Result<JsonValue> patched = co_await series_patch_event(transport, op.master_id, op.master_etag, op.trim_patch);
    if (!patched) co_return patched.error();
    auto id = google_event_required_text(*patched, "id");
    if (!id) co_return id.error();
    if (*id != op.master_id || split_operation_marker(*patched) != op.operation_id) co_return err(kTrimUnconfirmed);
    op.trimmed = true;
    co_return save();
  }

  // Step 5.
  Step retire_step() {
    // Works like the loop in `moves_step`, but the counter is advanced and saved here after each
    // entry.
    for (std::size_t j = op.next_retirement; j < op.retire.size(); j = op.next_retirement) {
      const RetiredEvent entry = op.retire[j];
      daxo::Result<std::optional<JsonValue>> read = co_await series_get_event(transport, entry.id);
      if (!read) co_return read.error();
      // An occurrence that is missing or cancelled counts as retired, so a delete whose checkpoint
      // was lost is simply passed over.
      if (*read && google_event_not_cancelled(member(**read, "status"))) {
        auto id = google_event_required_text(**read, "id");
        if (!id) co_return id.error();
        auto etag = google_event_required_text(**read, "etag");
        if (!etag) co_return etag.error();
        if (*id != entry.id || !is_text(member(**read, "recurringEventId"), op.master_id) || *etag != entry.etag)
          co_return series_changed_error(kOriginalOccurrenceChanged);
        if (auto st = check_owner(); !st) co_return st.error();
        daxo::Status deleted = co_await series_delete_event(transport, entry.id, entry.etag);
        if (!deleted) co_return deleted;
      }
      op.next_retirement = j + 1;
      if (auto st = save(); !st) co_return st;
    }
    co_return daxo::ok_status();
  }
};

}  // namespace

std::string split_exception_key(std::string_view operation_id, std::size_t index) {
  // Operation "op7" and index 2 give "op7:2". The index is the position in `moves`, so that order
  // must stay the same between runs.
  return std::string(operation_id) + ":" + std::to_string(index);
}

daxo::async::Task<daxo::Status> series_verify_unchanged(const SeriesTransport& transport,
                                                        const SeriesSplitOperation& operation) {
  daxo::Result<std::vector<JsonValue>> listing = co_await google_series_list_instances(transport, operation.master_id);
  if (!listing) co_return listing.error();
  auto records = series_records(operation.master_id, *listing);
  if (!records) co_return records.error();
  // Compares length as well as content, and in order: three records against four planned versions
  // fail, as does the same set in another order.
  if (!std::equal(records->begin(), records->end(), operation.source_versions.begin(),
                  operation.source_versions.end()))
    co_return series_changed_error(kOccurrenceChangedDuringSplit);
  co_return daxo::ok_status();
}

daxo::async::Task<daxo::Result<std::optional<JsonValue>>> series_split_execute(const SeriesTransport& transport,
                                                                             std::string owner,
                                                                             SeriesSplitOperation& operation) {
  if (transport.access->account != operation.account || transport.calendar_id != operation.calendar_id)
    co_return err(kOtherCalendarOrAccount);
  if (auto st = series_owner_check(operation.owner, owner); !st) co_return st.error();
  if (operation.abandoned) co_return err(kChangeClosed);
  // A counter equal to the size is valid and means that list is finished: 3 of 3 passes, 4 of 3
  // fails.
  if (operation.next_exception > operation.moves.size() || operation.next_retirement > operation.retire.size())
    co_return err(kInvalidSplitCheckpoint);
  // A finished operation returns its stored successor without any request or save.
  if (operation.complete) co_return operation.successor;
  Run run{transport, std::move(owner), operation};
  // Saved before the first request, so a record exists before anything can change at Google.
  if (auto st = run.save(); !st) co_return st.error();
  // Skipped after the trim, because `master_etag` still holds the value from before it and would
  // no longer match.
  if (!operation.trimmed) {
    daxo::Status checked = co_await run.master_check();
    if (!checked) co_return checked.error();
  }
  daxo::Status successor = co_await run.successor_step();
  if (!successor) co_return successor.error();
  daxo::Status moved = co_await run.moves_step();
  if (!moved) co_return moved.error();
  daxo::Status trimmed = co_await run.trim_step();
  if (!trimmed) co_return trimmed.error();
  daxo::Status retired = co_await run.retire_step();
  if (!retired) co_return retired.error();
  operation.complete = true;
  if (auto st = run.save(); !st) co_return st.error();
  co_return operation.successor;
}

}  // namespace daxo_app_shared::external_calendars
