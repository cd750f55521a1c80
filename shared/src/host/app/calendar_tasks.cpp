/*
 * Runs calendar work as coroutines in a client task slot: patch, delete and create go to the
 * Veltan service, while the Google tasks list an account's calendars or copy one into the local
 * store. The start functions build the coroutine, hand it to spawn_client_task with a progress
 * text and turn a refused start into text. A step that fails before the service has confirmed a
 * change ends the task with that error; after that, failures become part of a successful outcome.
 * Patch and delete share one reload, while create writes its row to the session cache before doing
 * its own.
 */
#include "host/app/calendar_tasks.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "analytics/analytics_ledger.hpp"
#include "core/ids/uuid.hpp"
#include "core/pendrix/workspace.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/replace.hpp"
#include "host/app/account_data.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

namespace qt = daxo::quorrel_time;

namespace {

constexpr TextId kUpdatingCalendar{13, 150};
constexpr TextId kDeletingCalendar{13, 151};
// This text and the next are filled with the reload's error at "{error}", so a translation has to
// keep that placeholder for the cause to be shown.
constexpr TextId kChangedListStale{13, 152};
constexpr TextId kDeletedListStale{13, 153};
constexpr TextId kCreatingCalendar{13, 320};
constexpr TextId kCreatedPolicyFailed{13, 321};
constexpr TextId kAddingGoogleCalendar{13, 322};
constexpr TextId kConnectingGoogle{13, 323};
constexpr TextId kNoGoogleAccount{13, 324};

constexpr std::string_view kDrawerLog = "daxo_app_shared::shell::calendar_drawer";
constexpr std::string_view kNeedsUser = "authenticated user UUID is required to create a Veltan calendar";
// Returned as it stands, without a lookup through ui_text; the Google test compares it word for
// word, so a rewording has to be made in both places.
constexpr std::string_view kInvalidExternal = "External calendar has invalid identity or name";
constexpr std::string_view kExternalLockFailed = "External calendar database lock failed";
// On a conflict the update leaves kind, account and remote_id alone. The id is derived from those
// same values, so a second add of one calendar lands on its first row and changes the name, colour
// and writable flag there.
constexpr std::string_view kUpsertCalendar =
    "INSERT INTO calendars (id, kind, account, remote_id, name, color_hex, writable)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "                 ON CONFLICT(id) DO UPDATE SET\n"
    "                   name=excluded.name, color_hex=excluded.color_hex, writable=excluded.writable";

// The reload after a confirmed change: the listing, or a notice that the
// change stands while the list could not be reloaded.
daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> reload_after_change(
    zrcore::SessionCredentials session, std::string owner, std::optional<std::string> deleted) {
  // The owner is passed by name and not moved, because the stale-list outcome below still needs
  // it. The session has no further use and is moved into the client.
  daxo::Result<veltan::CalendarListing> listing =
      co_await veltan::veltan_load_calendar_list(owner, veltan::veltan_client_for(std::move(session)));
  if (listing.ok()) co_return veltan::CalendarTaskOutcome(std::move(listing).value());
  // A set `deleted` selects the deletion wording and also travels in the outcome, so the receiver
  // learns which calendar is gone although it gets no new list.
  const TextId id = deleted ? kDeletedListStale : kChangedListStale;
  co_return veltan::CalendarTaskOutcome(veltan::CalendarChangedListStale{
      std::move(owner), fill_placeholder(ui_text(id), "{error}", listing.error().to_string()), std::move(deleted)});
}

// Gives the starters their return convention: nullopt means the task was started, a text means the
// slot refused it.
std::optional<std::string> refusal(const daxo::Status& started) {
  if (started.ok()) return std::nullopt;
  return started.error().to_string();
}

daxo::Error error_text(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// The view points into the row, so it must not outlive the row or a change to it. An empty row
// reads as an empty text.
std::string_view first_text(const std::vector<std::string>& row) {
  return row.empty() ? std::string_view() : std::string_view(row.front());
}

// The created row in the owner's shared list (replacing a row of the same
// id), published whether or not the list was the owner's.
void put_created_row(const SessionCacheHandle& cache, const std::string& owner, const veltan::Row& row) {
  // Without a cache nothing is stored or published, and the created calendar reaches the caller
  // through the task's outcome alone.
  if (cache) {
    {
      std::lock_guard guard(cache->lock);
      SessionCache& c = cache->value;
      // The list may have been dropped or loaded for another owner while the requests ran, so the
      // owner is compared under the lock. Without this check the row could land in someone else's
      // list.
      if (c.calendar_list && c.calendar_list->owner_uuid == owner) {
        std::vector<qcal::CalendarRow>& own = c.calendar_list->own_calendars;
        // The first text of a row is its calendar id. If a reload has already brought the new
        // calendar in, its row is overwritten, so the list does not show it twice.
        auto same = std::find_if(own.begin(), own.end(),
                                 [&](const qcal::CalendarRow& r) { return first_text(r) == first_text(row); });
        if (same != own.end()) {
          *same = row;
        } else {
          own.push_back(row);
        }
        // The revision moves with the change to the list, inside the same lock, so a reader
        // holding the lock sees both or neither. An earlier list error is cleared along with it.
        ++c.calendar_list_revision;
        c.calendar_list_error.reset();
      }
    }
    // Called after the inner block has ended, so this function no longer holds the cache lock
    // while it publishes.
    calendar_list_publish(cache);
  }
}

veltan::GoogleCalendarsOffered google_offer(std::string owner, const external_calendars::GoogleAccess& access,
                                            std::vector<external_calendars::GoogleCalendarInfo> listed) {
  veltan::GoogleCalendarsOffered offered;
  offered.owner_key = std::move(owner);
  // The account and token travel with the offer, since adding one of its calendars later needs
  // both again as AddGoogleCalendarRequest::access.
  offered.account = access.account;
  offered.access_token = access.access_token;
  for (external_calendars::GoogleCalendarInfo& c : listed) {
    veltan::GoogleCalendarChoice choice;
    choice.remote_id = std::move(c.id);
    choice.name = std::move(c.name);
    choice.colour = std::move(c.color);
    choice.time_zone = std::move(c.time_zone);
    choice.writable = c.writable;
    offered.calendars.push_back(std::move(choice));
  }
  return offered;
}

// "VAPI_CreateCalendar"'s eleven texts.
std::vector<std::string> create_request_texts(const std::string& workspace, const std::string& user,
                                              const CreateCalendarJob& job, std::string request_id) {
  // The texts carry no names, so their position is their meaning: a new or moved entry shifts all
  // that follow. The flags are written as "1" and "0".
  std::vector<std::string> p3;
  p3.reserve(11);
  p3.push_back(workspace);
  p3.push_back("user");
  p3.push_back(user);
  p3.push_back(job.name);
  p3.push_back(job.description);
  // An empty colour is replaced by this default; any other text is sent unchecked, as the job
  // holds it.
  p3.push_back(job.colour.empty() ? std::string("#6195D2") : job.colour);
  p3.push_back(job.primary ? "1" : "0");
  p3.push_back("private");
  p3.push_back(std::move(request_id));
  p3.push_back(job.allow_past_create ? "1" : "0");
  p3.push_back(job.allow_past_edit ? "1" : "0");
  return p3;
}

std::vector<std::string> policy_request_texts(const std::string& calendar_id, const std::string& policy,
                                              std::string request_id) {
  // The order is again fixed by position. The request id is a fresh one, not the id the creation
  // was sent with.
  std::vector<std::string> p3;
  p3.push_back(calendar_id);
  p3.push_back(policy);
  p3.push_back(std::move(request_id));
  return p3;
}

}  // namespace

// The arguments are taken by value because the coroutine can outlive the call that started it;
// references to the starter's locals would dangle after the first suspension.
daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> patch_calendar_task(
    zrcore::SessionCredentials session, veltan::CalendarPatch patch, std::string owner) {
  daxo::Result<std::vector<std::string>> reply =
      co_await veltan::veltan_patch_calendar(veltan::veltan_client_for(session), std::move(patch));
  // A refused patch leaves here with its own error and without a reload. Past this line the change
  // stands, so the reload can add a notice but no longer fail the task.
  DAXO_CO_TRY_STATUS(reply);
  co_return co_await reload_after_change(std::move(session), std::move(owner), std::nullopt);
}

daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> delete_calendar_task(
    zrcore::SessionCredentials session, std::string calendar_id, std::string owner) {
  // Made before anything is sent, so a failure here leaves the calendar untouched.
  daxo::Result<std::string> request = ids::new_uuid_v7_text(0);
  DAXO_CO_TRY_STATUS(request);
  // The reply (calendar id, status, an optional third text) is not used.
  std::string api = "VAPI_DeleteCalendar";
  // The id is copied into the request because the reload below still takes it, to tell a deletion
  // from a patch.
  std::vector<std::string> p3{calendar_id, std::move(request).value()};
  daxo::Result<RObj> reply = co_await veltan::veltan_send_request(veltan::veltan_client_for(session), std::move(api),
                                                                  std::move(p3), veltan::Rows{}, veltan::Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return co_await reload_after_change(std::move(session), std::move(owner), std::move(calendar_id));
}

daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> create_calendar_task(CreateCalendarJob job) {
  const veltan::VeltanClient client = veltan::veltan_client_for(job.session);
  // 1. Whether this is the account's first calendar.
  bool first = job.first_calendar == FirstCalendarHint::Yes;
  // The listing has to come before the creation: afterwards it would contain the new calendar and
  // the account could no longer look empty. A failed listing ends the task while nothing has been
  // created.
  if (job.first_calendar == FirstCalendarHint::Unknown) {
    daxo::Result<veltan::Rows> listed = co_await veltan::veltan_list_calendars(client);
    DAXO_CO_TRY_STATUS(listed);
    first = listed->empty();
  }
  // 2. The workspace the calendar is made in.
  daxo::Result<pendrix::WorkspaceContext> workspace = co_await pendrix::pendrix_resolve_workspace(job.session);
  DAXO_CO_TRY_STATUS(workspace);
  // 3. The owner.
  const std::string user(daxo::trim_unicode_whitespace(job.user_uuid));
  // The id was trimmed first, so one made of spaces alone counts as missing. The check stands
  // before the create request, though the workspace has been resolved by then.
  if (user.empty()) co_return error_text(kNeedsUser);
  // 4. The calendar.
  daxo::Result<std::string> create_id = ids::new_uuid_v7_text(0);
  DAXO_CO_TRY_STATUS(create_id);
  std::vector<std::string> p3 = create_request_texts(workspace->workspace_uuid, user, job, std::move(create_id).value());
  // Named arguments only: a temporary class argument of an awaited
  // coroutine call is miscompiled here.
  std::string operation = "VAPI_CreateCalendar";
  veltan::Rows no_rows;
  veltan::Tables no_tables;
  daxo::Result<RObj> created =
      co_await veltan::veltan_send_request(client, std::move(operation), std::move(p3), no_rows, no_tables);
  DAXO_CO_TRY_STATUS(created);
  veltan::Row row = std::move(created->p3);
  // Copied out of the row, since first_text gives a view and the id is needed across the awaits
  // below.
  const std::string calendar_id(first_text(row));
  // 5. Its text policy. The calendar exists whatever happens here: a
  // failure is told, never reported as a failed creation a retry repeats.
  std::optional<std::string> notice;
  // A blank policy skips the request altogether. Trimming serves this test alone; the policy is
  // sent with its spaces as typed.
  if (!daxo::trim_unicode_whitespace(job.policy).empty()) {
    std::optional<std::string> failure;
    daxo::Result<std::string> policy_id = ids::new_uuid_v7_text(0);
    // Errors in this step are collected in `failure`. Leaving with DAXO_CO_TRY_STATUS, as the
    // earlier steps do, would report a calendar that exists as not created.
    if (!policy_id.ok()) {
      failure = policy_id.error().to_string();
    } else {
      std::vector<std::string> policy_p3 = policy_request_texts(calendar_id, job.policy, std::move(policy_id).value());
      std::string policy_operation = "VAPI_SetCalendarTextPolicy";
      daxo::Result<RObj> policy = co_await veltan::veltan_send_request(client, std::move(policy_operation),
                                                                       std::move(policy_p3), no_rows, no_tables);
      if (!policy.ok()) failure = policy.error().to_string();
    }
    if (failure) notice = fill_placeholder(ui_text(kCreatedPolicyFailed), "{error}", *failure);
  }
  // 6. Analytics, 7. the new row shown while the reload runs.
  analytics::analytics_record_calendar_created(user, calendar_id);
  // The cached list is keyed by owner_uuid, not by the trimmed user id sent to the service, so the
  // two must not be swapped here.
  put_created_row(job.cache, job.owner_uuid, row);
  veltan::CalendarCreated outcome;
  outcome.calendar = row;
  outcome.first_calendar = first;
  outcome.owner_key = job.owner_uuid;
  outcome.notice = std::move(notice);
  // 8. The reload (not after a failed policy: the calendar is then edited).
  if (!outcome.notice) {
    daxo::Result<veltan::CalendarListing> listing = co_await veltan::veltan_load_calendar_list(job.owner_uuid, client);
    if (listing.ok()) {
      outcome.listing = std::move(listing).value();
    } else {
      // Logged and not returned: the outcome goes out without a listing but still carries the new
      // row, so the creation counts as a success.
      DAXO_LOG(Warn, std::string(kDrawerLog), "Calendar created; list refresh failed: " + listing.error().to_string());
    }
  }
  co_return veltan::CalendarTaskOutcome(std::move(outcome));
}

std::optional<std::string> start_create_calendar_task(const CalendarTaskSlot& slot, CreateCalendarJob job) {
  // The job is moved into the coroutine before the slot answers, so after a refusal this function
  // has no job left to try again with.
  return refusal(spawn_client_task<veltan::CalendarTaskOutcome>(slot, std::string(ui_text(kCreatingCalendar)),
                                                                create_calendar_task(std::move(job))));
}

std::pair<std::int64_t, std::int64_t> google_add_window(std::int64_t today) {
  const std::optional<qt::CivilDate> date = qt::civil_from_days(today);
  // A day number with no civil date has no month to start from, so the window runs from the day
  // itself.
  if (!date) return {today, today + 93};
  // Counts months from year 0, so that steps across a year's end are plain addition. For 16
  // December 2026 this is 2026 * 12 + 11 = 24323; two less is 24321, October 2026, and three more
  // is 24326, March 2027.
  const std::int64_t months = date->year * 12 + (date->month - 1);
  const auto month_start = [](std::int64_t m) -> std::optional<std::int64_t> {
    // Rounds down for negative months too, where plain division would round towards zero. For m =
    // -1 the year is -(12 / 12) = -1 and the month -1 + 12 + 1 = 12, the December before year 0.
    const std::int64_t year = m >= 0 ? m / 12 : -((-m + 11) / 12);
    return qt::days_from_civil(year, static_cast<unsigned>(m - year * 12 + 1), 1);
  };
  const std::optional<std::int64_t> m = month_start(months);
  const std::optional<std::int64_t> start = month_start(months - 2), end = month_start(months + 3);
  if (!m) return {today, today + 93};
  // Either end falling outside the calendar's range drops both, so the window never mixes a
  // computed bound with a fallback one.
  if (!start || !end) return {*m, *m + 93};
  return {*start, *end};
}

daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> add_external_calendar_task(AddGoogleCalendarRequest request) {
  namespace ec = external_calendars;
  const auto [first_day, end_day] = google_add_window(request.today);
  const auto midnight = [](std::int64_t day) {
    // Moves the day number to the Unix epoch before scaling it: kUnixEpochDay itself gives second
    // 0, the day after it kSecondsPerDay.
    return ec::UtcInstant{(day - qt::kUnixEpochDay) * qt::kSecondsPerDay, 0};
  };
  const ec::UtcInstant start = midnight(first_day), end = midnight(end_day);
  // 1. The events first: nothing is stored when they cannot be fetched.
  daxo::Result<std::vector<ec::ExternalEvent>> events =
      co_await ec::google_list_events(request.access, request.remote_id, start, end);
  DAXO_CO_TRY_STATUS(events);
  const std::string id =
      ec::external_calendar_local_id(ec::ExternalCalendarKind::Google, "calendar", request.access.account, request.remote_id);
  // The name is trimmed for the test but stored as given. Since this follows the fetch, a blank
  // name still costs a request to Google, yet it is refused before the store is touched.
  if (!ec::is_external_id(id) || request.remote_id.empty() || daxo::trim_unicode_whitespace(request.name).empty())
    co_return error_text(kInvalidExternal);
  // 2. The calendar row; every value bound.
  {
    // Nothing is awaited inside this block, so the lock is never held across a suspension. The
    // statement is declared after the guard and is therefore destroyed while the lock is still
    // held.
    std::lock_guard guard(request.store.connection->lock);
    ec::SqlStatement st;
    if (auto failure = request.store.connection->db.prepare(kUpsertCalendar, st)) co_return failure->error();
    st.bind_text(1, id);
    st.bind_text(2, "google");
    st.bind_text(3, request.access.account);
    st.bind_text(4, request.remote_id);
    st.bind_text(5, request.name);
    st.bind_text(6, request.colour);
    st.bind_int(7, request.writable ? 1 : 0);
    if (auto failure = st.run()) co_return failure->error();
    request.store.count_commit();
  }
  // 3. Its events in the window.
  const ec::ExternalEventWindow window{first_day, end_day, start, end};
  const std::vector<std::string> ids(1, id);
  const std::vector<ec::ExternalCalendar> no_metadata;
  // If this fails the task reports the error, but the row written in step 2 is not taken back;
  // adding the calendar again updates that row and repeats the replacement.
  daxo::Result<bool> replaced = ec::external_events_replace(request.store, ids, window, *events, std::nullopt, no_metadata);
  DAXO_CO_TRY_STATUS(replaced);
  co_return veltan::CalendarTaskOutcome(veltan::ExternalCalendarAdded{});
}

std::optional<std::string> start_add_external_calendar_task(const CalendarTaskSlot& slot,
                                                            AddGoogleCalendarRequest request) {
  return refusal(spawn_client_task<veltan::CalendarTaskOutcome>(slot, std::string(ui_text(kAddingGoogleCalendar)),
                                                                add_external_calendar_task(std::move(request))));
}

GoogleConnect stored_google_connection(external_calendars::ExternalCalendarStoreSlot slot) {
  // The slot is captured by value so that the connection can outlive this call. The lambda is
  // itself a coroutine and reads its capture from the function object, which must therefore stay
  // alive until the returned task has finished.
  return [slot]() -> daxo::async::Task<daxo::Result<external_calendars::GoogleAccess>> {
    daxo::Result<external_calendars::ExternalCalendarStore> store = external_calendars::external_calendar_store_open(slot);
    DAXO_CO_TRY_STATUS(store);
    daxo::Result<std::vector<external_calendars::ExternalCalendar>> calendars =
        external_calendars::external_calendar_list(*store);
    DAXO_CO_TRY_STATUS(calendars);
    // A set, because several calendars can share one account. It is also sorted, so with more than
    // one account the first in text order is refreshed, whatever order the store lists them in.
    std::set<std::string> accounts;
    for (const external_calendars::ExternalCalendar& c : *calendars)
      if (c.kind == external_calendars::ExternalCalendarKind::Google && !c.account.empty()) accounts.insert(c.account);
    if (accounts.empty()) co_return error_text(ui_text(kNoGoogleAccount));
    co_return co_await external_calendars::google_token_refresh(*accounts.begin());
  };
}

daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> offer_google_calendars_task(GoogleConnect connect,
                                                                                        std::string owner) {
  // `connect` is a parameter held in this coroutine's frame, which keeps the function object and
  // its captures alive for the whole await.
  daxo::Result<external_calendars::GoogleAccess> access = co_await connect();
  DAXO_CO_TRY_STATUS(access);
  daxo::Result<std::vector<external_calendars::GoogleCalendarInfo>> listed =
      co_await external_calendars::google_list_calendars(*access);
  DAXO_CO_TRY_STATUS(listed);
  co_return veltan::CalendarTaskOutcome(google_offer(std::move(owner), *access, std::move(listed).value()));
}

std::optional<std::string> start_offer_google_calendars_task(const CalendarTaskSlot& slot, GoogleConnect connect,
                                                             std::string owner) {
  return refusal(spawn_client_task<veltan::CalendarTaskOutcome>(
      slot, std::string(ui_text(kConnectingGoogle)), offer_google_calendars_task(std::move(connect), std::move(owner))));
}

std::optional<std::string> start_patch_calendar_task(const CalendarTaskSlot& slot,
                                                     const zrcore::SessionCredentials& session,
                                                     veltan::CalendarPatch patch) {
  // The owner key is taken from the session at the start, so the reload is made for the owner who
  // asked for the change, even if another signs in meanwhile.
  return refusal(spawn_client_task<veltan::CalendarTaskOutcome>(
      slot, std::string(ui_text(kUpdatingCalendar)),
      patch_calendar_task(session, std::move(patch), session_owner_key(session))));
}

std::optional<std::string> start_delete_calendar_task(const CalendarTaskSlot& slot,
                                                      const zrcore::SessionCredentials& session,
                                                      std::string calendar_id) {
  return refusal(spawn_client_task<veltan::CalendarTaskOutcome>(
      slot, std::string(ui_text(kDeletingCalendar)),
      delete_calendar_task(session, std::move(calendar_id), session_owner_key(session))));
}

}  // namespace daxo_app_shared::host
