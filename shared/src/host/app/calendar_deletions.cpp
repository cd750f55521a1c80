/*
 * Deletes one occurrence, an occurrence with those after it, or a whole series at the calendar
 * service, as coroutines that give an EventDeleteOutcome. The first task resolves the job's row to
 * an edit target, picks the request by that target's scope and sends it; the second sends a
 * request that is already built. In both, a service error ends the task before the outcome exists,
 * so the change ticket is handed on only after a successful deletion.
 */
#include "host/app/calendar_deletions.hpp"

#include <utility>

#include "core/ids/uuid.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

namespace {

using veltan::RecurringEditScope;

constexpr TextId kNoLongerRepeating{20, 58};

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

}  // namespace

daxo::async::Task<daxo::Result<EventDeleteOutcome>> recurring_delete_task(RepeatingDeleteJob job) {
  auto identity = ids::new_uuid_v7_text(0);
  DAXO_CO_TRY_STATUS(identity);
  veltan::VeltanClient client = veltan::veltan_client_for(std::move(job.session), std::move(identity).value());
  // Depends on the job alone, so it is settled before the context arrives. An empty second text
  // means the row pointed to no particular occurrence, and the widening check below then lets a
  // whole-series target pass.
  const bool named_occurrence = !veltan::event_edit_context_request(job.row, job.event_id, job.scope)[1].empty();
  daxo::Result<veltan::EventEditContext> loaded =
      co_await veltan::veltan_get_event_edit_context(job.row, client, job.event_id, job.scope);
  DAXO_CO_TRY_STATUS(loaded);
  if (!loaded->target) co_return err(ui_text(kNoLongerRepeating));
  // Refers into loaded, which stays in the coroutine frame across the awaits below. The requests
  // copy from it rather than move, because the outcome needs the series id again.
  const veltan::EventEditTarget& target = *loaded->target;
  const std::string calendar_id = loaded->row.size() > 1 ? loaded->row[1] : std::string();
  // Widened without the occurrence row, the deletion would reach back to the
  // series' first occurrence although a later one was chosen.
  if (job.scope == RecurringEditScope::ThisAndFollowing && target.scope == RecurringEditScope::AllEvents &&
      !loaded->occurrence_present && named_occurrence) {
    co_return err(ui_text(veltan::kOccurrenceNoLongerAvailable));
  }
  daxo::Status done = daxo::ok_status();
  // Switches on the target's scope, not the job's: a job for ThisAndFollowing may come back as
  // AllEvents, and the outcome's row removal follows the same value.
  switch (target.scope) {
    case RecurringEditScope::AllEvents: {
      auto deleted = co_await veltan::veltan_delete_event(client, target.series_id, calendar_id);
      if (!deleted.ok()) done = std::move(deleted).error();
      break;
    }
    case RecurringEditScope::ThisAndFollowing: {
      veltan::FollowingDeletionRequest request{calendar_id, target.series_id, target.occurrence_start,
                                               target.series_revision};
      auto deleted = co_await veltan::veltan_delete_recurring_following(client, std::move(request));
      if (!deleted.ok()) done = std::move(deleted).error();
      break;
    }
    case RecurringEditScope::ThisEvent: {
      veltan::RecurrenceExceptionRequest request;
      request.texts[0] = calendar_id;
      request.texts[1] = target.series_id;
      request.texts[2] = target.occurrence_start;
      request.texts[11] = target.exception_revision;
      request.cancelled = true;
      auto deleted = co_await veltan::veltan_create_recurrence_exception(std::move(request), client);
      if (!deleted.ok()) done = std::move(deleted).error();
      break;
    }
  }
  DAXO_CO_TRY_STATUS(done);
  co_return EventDeleteOutcome{target.series_id, job.event_id, std::move(job.change),
                               target.scope == RecurringEditScope::AllEvents};
}

daxo::async::Task<daxo::Result<EventDeleteOutcome>> recurring_delete_prepared_task(PreparedDeleteJob job) {
  veltan::VeltanClient client = veltan::veltan_client_for(std::move(job.session), std::move(job.request_identity));
  daxo::Status done = daxo::ok_status();
  if (auto* exception = std::get_if<veltan::RecurrenceExceptionRequest>(&job.request)) {
    auto sent = co_await veltan::veltan_create_recurrence_exception(std::move(*exception), client);
    if (!sent.ok()) done = std::move(sent).error();
  } else {
    // The variant has two alternatives, so a request that is no exception is a following deletion.
    auto& following = std::get<veltan::FollowingDeletionRequest>(job.request);
    auto sent = co_await veltan::veltan_delete_recurring_following(client, std::move(following));
    if (!sent.ok()) done = std::move(sent).error();
  }
  DAXO_CO_TRY_STATUS(done);
  co_return EventDeleteOutcome{std::move(job.series_id), std::move(job.deleted_event_id), std::move(job.change),
                               false};
}

}  // namespace daxo_app_shared::host
