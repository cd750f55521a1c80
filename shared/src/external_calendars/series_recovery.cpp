/*
 * Finishes or abandons a stored series change and then adjusts the cache to match. Starting it
 * fixes the owner, opens the store and spawns a task. The task loads the operation under the
 * series lock, either marks it abandoned or resumes it with a fresh access token, and runs the
 * cache step once that lock is released. The review cell stands apart with its own mutex and
 * carries an unfinished operation to whoever takes it.
 */
#include "external_calendars/series_recovery.hpp"

#include <mutex>
#include <utility>

#include "external_calendars/google_listings.hpp"
#include "external_calendars/replace.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

std::mutex g_review_lock;
std::optional<SeriesReviewEntry> g_review;

// The cache after Google: the calendar's months fetched again, and a
// finished deletion's rows from its boundary dropped.
daxo::Result<std::monostate> cache_step(const SeriesRecoveryRequest& request, const SeriesSplitOperation& operation) {
  auto owner = connected_calendars_owner();
  if (!owner) return owner.error();
  // The sign-in may have changed while the task was waiting, and the request's store was opened
  // for the earlier owner.
  if (*owner != request.owner) return err(kAccountChangedBeforeSaving);
  const std::string calendar =
      external_calendar_local_id(ExternalCalendarKind::Google, "calendar", operation.account, operation.calendar_id);
  // Must run before the rows are deleted: the months to refresh are derived from the events still
  // stored, so a month holding only deleted rows would otherwise go unmarked.
  if (daxo::Status marked = external_refresh_windows_update(request.store, calendar, std::nullopt); !marked.ok())
    return marked.error();
  // No successor body means the series simply ends at the boundary. An abandoned change deletes
  // nothing here.
  if (!operation.abandoned && !operation.successor_body) {
    if (daxo::Status removed =
            external_series_rows_delete(request.store, calendar, operation.master_id, operation.boundary);
        !removed.ok())
      return removed.error();
  }
  request.store.count_commit();
  return std::monostate{};
}

}  // namespace

daxo::async::AsyncMutex& series_split_lock() {
  static daxo::async::AsyncMutex lock;
  return lock;
}

void series_review_publish(SeriesSplitOperation operation, bool conflict) {
  std::lock_guard guard(g_review_lock);
  g_review = SeriesReviewEntry{std::move(operation), conflict};
}

std::optional<SeriesReviewEntry> series_review_take(std::string_view owner) {
  std::lock_guard guard(g_review_lock);
  if (!g_review || g_review->operation.owner != owner) return std::nullopt;
  return std::exchange(g_review, std::nullopt);
}

// The request is taken by value so that it lives in the coroutine's frame across every suspension.
daxo::async::Task<daxo::Result<std::monostate>> google_series_recovery(SeriesRecoveryRequest request) {
  if (request.mode == SeriesRecoveryMode::Stop && !request.change_identity) co_return err(kIdentityMissing);
  SeriesSplitOperation finished;
  {
    // Loading comes after the lock, since an earlier holder may have finished or replaced the
    // operation. The enclosing block releases the permit before the cache step.
    daxo::async::Permit held = co_await series_split_lock().lock();
    auto stored = request.engine.load(request.owner);
    if (!stored.ok()) co_return stored.error();
    if (!*stored) co_return std::monostate{};
    SeriesSplitOperation operation = std::move(**stored);
    if (request.change_identity && *request.change_identity != operation.operation_id) co_return err(kChangeReplaced);
    if (operation.complete) co_return std::monostate{};
    if (request.mode == SeriesRecoveryMode::Stop) {
      if (daxo::Status same = request.engine.owner_check(request.owner); !same.ok())
        co_return err(kAccountChangedBeforeSaving);
      // Setting both flags makes a later recovery return at the check for a complete operation
      // instead of resuming it.
      operation.abandoned = true;
      operation.complete = true;
      if (daxo::Status saved = request.engine.save(operation); !saved.ok()) co_return saved.error();
      finished = std::move(operation);
    } else {
      daxo::Result<GoogleAccess> access = co_await google_token_refresh(operation.account);
      if (!access.ok()) {
        // The engine has not been entered yet, so the failure is published here; once `resume`
        // runs, publishing is its task. A copy is passed.
        series_review_publish(operation, false);
        co_return access.error();
      }
      daxo::Result<SeriesSplitOperation> resumed =
          co_await request.engine.resume(request.owner, std::move(operation), std::move(access).value());
      if (!resumed.ok()) co_return resumed.error();
      finished = std::move(resumed).value();
    }
  }
  co_return cache_step(request, finished);
}

daxo::Status google_series_recovery_start(const SeriesEngine& engine, const ExternalCalendarStoreSlot& store_slot,
                                          const ClientTaskSlotHandle<std::monostate>& slot,
                                          std::optional<std::string> change_identity, SeriesRecoveryMode mode) {
  auto owner = connected_calendars_owner();
  if (!owner) return owner.error();
  auto store = external_calendar_store_open(store_slot);
  if (!store) return store.error();
  SeriesRecoveryRequest request{engine, std::move(owner).value(), std::move(change_identity),
                                std::move(store).value(), mode};
  return spawn_client_task<std::monostate>(slot, std::string(ui_text(kFinishingChange)),
                                           google_series_recovery(std::move(request)));
}

}  // namespace daxo_app_shared::external_calendars
