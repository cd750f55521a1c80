/*
 * Brings calendar lists, the header profile and the small profile picture from background tasks
 * into the session cache, and from there to the views. A start function checks whether a load is
 * due, notes the owner or key it is for, and spawns the task; the matching take function later
 * collects the outcome and stores it only if it still belongs to the expected account. The cache
 * is shared under its own lock. Since calendar_list_publish takes that lock itself, writers end
 * their guarded block before calling it. Large old values are swapped out under the lock and freed
 * after it.
 */
#include "host/app/account_data.hpp"

#include "media_cdn/media_cdn_download.hpp"
#include "host/app/app_host.hpp"

#include "core/veltan/client/calendar_client.hpp"
#include "core/veltan/client/calendar_rows.hpp"
#include "media_cdn/media_cdn_download.hpp"
#include "media_cdn/media_request.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/address.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

namespace qcal = daxo::quorrel_widgets::calendar;

namespace {

// Whether fewer than 30 seconds have passed from `since` to `now`.
bool within_retry_wait(qc::Instant since, qc::Instant now) {
  // The end is exclusive: once exactly the whole wait has passed, the answer is false and a new
  // attempt may start.
  return now < qc::instant_add_nanos(since, kAccountDataRetryNanos);
}

}  // namespace

// The key that marks whose data a load or record is. With the uuid "u-7" it is "u-7"; with no uuid
// it is the login identifier, and with neither it is empty.
std::string session_owner_key(const zrcore::SessionCredentials& credentials) {
  return credentials.user_uuid.empty() ? credentials.primary_login_identifier : credentials.user_uuid;
}

// Stricter than having an owner key: session_owner_key can work from the login identifier alone,
// while this needs all three values.
bool session_identity_complete(const zrcore::SessionCredentials& c) {
  return !c.primary_login_identifier.empty() && !c.session_token.empty() && !c.user_uuid.empty();
}

SessionCalendarsJob calendar_service_session_calendars_job() {
  // The lambda captures nothing and takes its arguments by value, so the running coroutine does
  // not depend on the job object staying alive.
  return [](zrcore::SessionCredentials credentials,
            std::string owner) -> daxo::async::Task<daxo::Result<SessionCalendarList>> {
    daxo::Result<veltan::CalendarListing> listing =
        co_await veltan::load_session_calendars_task(std::move(credentials), std::move(owner));
    DAXO_CO_TRY_STATUS(listing);
    SessionCalendarList list;
    // The owner is the one named by the listing, not the one asked for; take_list_result compares
    // it with the owner being waited for.
    list.owner_uuid = std::move(listing->owner_key);
    list.own_calendars = std::move(listing->own_calendars);
    list.shared_calendars = std::move(listing->shared_calendars);
    if (listing->working_time_zone)
      list.working_time_zone =
          std::make_pair(listing->working_time_zone->first, listing->working_time_zone->zone_name);
    co_return list;
  };
}

// Returns true only when a task was spawned. A running load, a recent failure for this owner or a
// list already cached for this owner each give false.
bool start_session_calendars_load(const SessionGroup& group, zrcore::SessionCredentials credentials,
                                  qc::Instant now, const SessionCalendarsJob& job) {
  if (shared_status_snapshot(*group.session_calendars).in_flight) return false;
  // Worked out before the credentials are moved into the job.
  std::string owner = session_owner_key(credentials);
  {
    std::lock_guard guard(group.cache->lock);
    const SessionCache& c = group.cache->value;
    // The wait binds only the owner whose load failed, so after an account change the new owner
    // can load at once.
    if (c.session_calendars_failed_owner == owner && c.session_calendars_failed_at &&
        within_retry_wait(*c.session_calendars_failed_at, now))
      return false;
  }
  {
    std::lock_guard guard(group.cache->lock);
    const SessionCache& c = group.cache->value;
    // A cached list of another owner does not stop the load.
    if (c.calendar_list && c.calendar_list->owner_uuid == owner) return false;
  }
  // Set before the task is spawned, because take_list_result drops any outcome that finds this
  // cell empty.
  group.session_calendars_pending_owner->set(owner);
  auto task = job(std::move(credentials), owner);
  return spawn_client_task<SessionCalendarList>(group.session_calendars, "Loading session calendars...",
                                                std::move(task))
      .ok();
}

// Holds the shell lock while the overload below, which takes no lock itself, reads the state.
bool calendar_drawer_settled_open(const shell::ShellHandle& shell) {
  std::lock_guard guard(shell->lock);
  return calendar_drawer_settled_open(shell->state);
}

// Open means fully at rest: the calendars are the drawer's content, progress has reached 1.0 and
// neither the drawer nor the search animation is running. At progress 0.99 the answer is still
// false.
bool calendar_drawer_settled_open(const shell::ShellState& s) {
  return s.drawer_open && s.drawer_content == shell::DrawerContent::Calendars && s.drawer_progress >= 1.0f &&
         !s.drawer_anim.start && !s.search_anim.start;
}

namespace {

// A list load's result for the owner its cell waits for: stored (and
// published); a failure drops the record and keeps text, owner and time.
bool take_list_result(const SessionGroup& group, ClientTaskSlot<SessionCalendarList>& slot,
                      const OptionalTextCell& pending_owner, qc::Instant now, std::int64_t utc_ms) {
  // No outcome yet leaves the pending owner in place for a later call.
  auto outcome = slot.take_outcome();
  if (!outcome) return false;
  // Reading the owner also empties the cell, so one start allows one outcome to be stored, whether
  // it is a list or a failure.
  const std::optional<std::string> pending = pending_owner->exchange(std::nullopt);
  if (auto* list = std::get_if<SessionCalendarList>(&*outcome)) {
    // Loaded for an owner this group no longer waits for (an account change
    // reset the cell meanwhile): dropped.
    if (!pending || list->owner_uuid != *pending) return false;
    calendar_list_store(group.cache, std::move(*list));
    return true;
  }
  // A failure nobody waits for any more leaves the cached list, the error text and the retry time
  // as they were.
  if (!pending) return false;
  {
    std::lock_guard guard(group.cache->lock);
    SessionCache& c = group.cache->value;
    c.calendar_list.reset();
    // The revision rises on a failure too, since the list has gone from the cache.
    ++c.calendar_list_revision;
    c.calendar_list_error = std::get<ClientTaskError>(*outcome).text;
    // Owner and time together start the retry wait in start_session_calendars_load. Both kinds of
    // list load come through here, so a failure of either one holds back the session load.
    c.session_calendars_failed_owner = *pending;
    c.session_calendars_failed_at = now;
    c.session_calendars_failed_utc_ms = utc_ms;
  }
  calendar_list_publish(group.cache);
  return true;
}

}  // namespace

bool take_session_calendars_result(const SessionGroup& group, qc::Instant now, std::int64_t utc_ms) {
  return take_list_result(group, *group.session_calendars, group.session_calendars_pending_owner, now,
                          utc_ms);
}

bool take_calendar_list_load_result(const SessionGroup& group, qc::Instant now, std::int64_t utc_ms) {
  // Same handling as the session load, with this load's own slot and pending cell, so the two
  // cannot use up each other's owner.
  return take_list_result(group, *group.calendar_list_load, group.calendar_list_load_pending_owner, now,
                          utc_ms);
}

void calendar_list_store(const SessionCacheHandle& cache, SessionCalendarList list) {
  // Declared outside the guarded block so that the previous list is freed after the lock is
  // released.
  std::optional<SessionCalendarList> old;
  {
    std::lock_guard guard(cache->lock);
    SessionCache& c = cache->value;
    old = std::exchange(c.calendar_list, std::move(list));
    ++c.calendar_list_revision;
    // A stored list ends every earlier state: the error, the pending mark and the failure record
    // are cleared together, so no old retry wait outlives it.
    c.calendar_list_error.reset();
    c.calendar_list_pending_owner.clear();
    c.calendar_list_pending_since.reset();
    c.session_calendars_failed_owner.clear();
    c.session_calendars_failed_at.reset();
    c.session_calendars_failed_utc_ms.reset();
  }
  calendar_list_publish(cache);
}

// Works out one process-wide flag, whether the account has no calendars, and tells the UI when it
// changes. Call it after any change to the list or the session values it reads, and without
// holding the cache lock.
void calendar_list_publish(const SessionCacheHandle& cache) {
  std::lock_guard guard(cache->lock);
  const SessionCache& c = cache->value;
  // An empty list counts only for a ready session of the same user. A session of "u-7" with an
  // empty list of "u-7" sets the flag; an empty list of "u-8", or no list at all, clears it.
  const bool counts = c.session_present && c.calendar_list && c.session_ready &&
                      !c.session_user_uuid.empty() && c.session_user_uuid == c.calendar_list->owner_uuid;
  const bool none =
      counts && c.calendar_list->own_calendars.empty() && c.calendar_list->shared_calendars.empty();
  // The exchange returns the former value, so repeated calls with the same result do not wake the
  // UI. It runs under the cache lock, which keeps the flag in step with the cache when calls
  // overlap.
  if (account_has_no_calendars().exchange(none) != none) {
    // Set before the wake-up, so that the woken UI finds the change already marked.
    account_has_no_calendars_changed().store(true);
    detail::client_task_wake_ui();
  }
}

// Returns a copy, which the caller can read without the lock and which later stores do not change.
std::optional<SessionCalendarList> calendar_list_snapshot(const SessionCacheHandle& cache) {
  std::lock_guard guard(cache->lock);
  return cache->value.calendar_list;
}

std::optional<SessionCalendarList> calendar_list_snapshot_for_owner(const SessionCacheHandle& cache,
                                                                    std::string_view owner_uuid) {
  std::lock_guard guard(cache->lock);
  const std::optional<SessionCalendarList>& list = cache->value.calendar_list;
  // A missing list and a list of another owner look the same to the caller.
  if (!list || list->owner_uuid != owner_uuid) return std::nullopt;
  return list;
}

// Merges own and shared calendars into one list for the views, own ones first. With no list for
// this owner the views keep what they have.
void calendar_list_push_to_views(const SessionCacheHandle& cache, const qcal::CalendarStore& store,
                                 std::string_view owner_uuid) {
  // A private copy, so the merge runs without the lock and may move the shared rows out.
  std::optional<SessionCalendarList> list;
  {
    std::lock_guard guard(cache->lock);
    if (cache->value.calendar_list && cache->value.calendar_list->owner_uuid == owner_uuid)
      list = cache->value.calendar_list;
  }
  if (!list) return;
  std::vector<qcal::CalendarRow> merged;
  merged.reserve(list->own_calendars.size() + list->shared_calendars.size());
  bool own_without_columns = false;
  for (const auto& row : list->own_calendars) {
    // Noted from the raw row, before normalization, because an empty row has no first column to
    // compare later.
    own_without_columns = own_without_columns || row.empty();
    merged.push_back(veltan::veltan_normalize_calendar_row(row));
  }
  // Fixes the end of the own rows. Shared rows are compared with those alone, not with each other:
  // own A and B with shared B, C and C give A, B, C, C.
  const std::size_t own_count = merged.size();
  for (auto& row : list->shared_calendars) {
    if (row.empty()) {
      // Empty rows count as equal, so an empty shared row is dropped when an own row was empty
      // too.
      if (own_without_columns) continue;
    } else {
      bool duplicate = false;
      // The first column decides. The own row is compared in its normalized form, the shared row
      // as it was loaded.
      for (std::size_t i = 0; i < own_count && !duplicate; ++i)
        duplicate = !merged[i].empty() && merged[i][0] == row[0];
      if (duplicate) continue;
    }
    merged.push_back(std::move(row));
  }
  qcal::calendar_store_set_calendars(store, std::move(merged));
}

// Records the session values that calendar_list_publish depends on.
void session_cache_note_session(const SessionCacheHandle& cache, bool present, std::string user_uuid,
                                bool ready) {
  bool changed = false;
  {
    std::lock_guard guard(cache->lock);
    SessionCache& c = cache->value;
    // Compared before the uuid is moved into the cache on the way down.
    changed = c.session_present != present || c.session_user_uuid != user_uuid || c.session_ready != ready;
    c.session_present = present;
    c.session_user_uuid = std::move(user_uuid);
    c.session_ready = ready;
  }
  // Publishing waits until the guarded block has ended, and is skipped when nothing differs.
  if (changed) calendar_list_publish(cache);
}

bool take_header_profile_result(const SessionGroup& group, std::string_view owner_key,
                                std::uint64_t generation, const ServiceSettings& settings) {
  auto outcome = group.header_profile->take_outcome();
  if (!outcome) return false;
  auto* result = std::get_if<HeaderProfileResult>(&*outcome);
  if (!result) return false;  // dropped without a message
  // Copied out here because the record itself is moved into the cache at the end.
  const std::string record_owner = session_owner_key(result->snapshot);
  // The generation catches the same user signing out and in again: the owner matches, but the
  // record belongs to the earlier session. The outcome has been taken from the slot by then, so it
  // is gone.
  if (owner_key.empty() || record_owner != owner_key || result->snapshot.sign_in_generation != generation)
    return false;

  // Filled only from a successful reply with exactly five parts whose first is the record's owner;
  // parts 1 and 2 become the pair. Otherwise it stays empty.
  std::optional<std::pair<std::string, std::string>> identity;
  if (const auto& reply = result->public_identity; reply && reply->req == "API_PublicIdentity" &&
                                                   reply->p1 == "Success" && reply->p3.size() == 5 &&
                                                   reply->p3[0] == record_owner)
    identity = std::make_pair(reply->p3[1], reply->p3[2]);
  std::optional<ProfileMedia> media;
  if (result->small_picture)
    if (auto request = media_request_from_reply(*result->small_picture, settings))
      media =
          ProfileMedia{std::move(request->url), std::move(request->token), std::move(request->header_name)};

  // The client state's two kept profile replies are filled from the record
  // when they are empty, while the record's session is still the signed-in one.
  {
    ClientStateLock client = lock_client_state();
    // Checked again under the client lock, since the sign-in may have changed after the caller
    // read the generation it passed in.
    if (current_session_user_key_of(*client) == record_owner &&
        client->sign_in_generation == result->snapshot.sign_in_generation) {
      if (!client->profile_basic && result->basic_profile) client->profile_basic = result->basic_profile;
      if (!client->profile_small_picture && result->small_picture)
        client->profile_small_picture = result->small_picture;
    }
  }
  std::optional<HeaderProfileResult> old;
  {
    std::lock_guard guard(group.cache->lock);
    SessionCache& c = group.cache->value;
    // An empty identity also overwrites the cached one. Only a cached list of another owner keeps
    // the old value in place.
    if (!c.calendar_list || c.calendar_list->owner_uuid == record_owner)
      c.public_identity = std::move(identity);
    // Without usable media in this record, the earlier picture address is kept.
    if (media) c.profile_media = std::move(media);
    old = std::exchange(c.header_profile, std::move(*result));
  }
  return true;
}

// ---- the small profile picture ----

std::vector<std::pair<std::string, std::string>> profile_image_headers(std::string_view token,
                                                                       std::string_view header_name) {
  // The Accept header always comes first and the token, if there is one, second. Callers rely on
  // this order and read the token from index 1 when there is more than one header.
  std::vector<std::pair<std::string, std::string>> out{{"Accept", "*/*"}};
  // Trimming serves only the test for blankness; the token is sent exactly as given.
  if (daxo::trim_unicode_whitespace(token).empty()) return out;
  std::string name(header_name);
  // A blank header name falls back to the default, so a token is never sent under an empty name.
  if (daxo::trim_unicode_whitespace(name).empty()) name = std::string(kDefaultMediaTokenHeader);
  out.emplace_back(std::move(name), std::string(token));
  return out;
}

// Decides whether a picture download is due and prepares it, without starting anything or changing
// the cache. An empty result means not now.
std::optional<ProfileImageJob> profile_image_job_due(const SessionGroup& group, qc::Instant now,
                                                     const ServiceSettings& settings) {
  if (shared_status_snapshot(*group.profile_image).in_flight) return std::nullopt;
  std::string user;
  ProfileMedia media;
  {
    std::lock_guard guard(group.cache->lock);
    const SessionCache& c = group.cache->value;
    if (!c.session_present || !c.profile_media) return std::nullopt;
    user = c.session_user_uuid;
    media = *c.profile_media;
  }
  if (user.empty()) return std::nullopt;
  // The key ties the picture to its user, and take_profile_image_result builds the same key to
  // recognize it.
  std::string key = std::string(kProfileImageKeyPrefix) + user;
  {
    std::lock_guard guard(group.cache->lock);
    const SessionCache& c = group.cache->value;
    // A key in the settled set is not downloaded while it stays there.
    if (c.settled_image_keys.contains(key)) return std::nullopt;
    // A loaded picture holds back the next download only for the retry wait; after that the same
    // key can be due again.
    if (c.profile_image_key == key && c.profile_image_loaded_at &&
        within_retry_wait(*c.profile_image_loaded_at, now))
      return std::nullopt;
  }
  ProfileImageJob job;
  job.headers = profile_image_headers(media.access_token, media.token_header);
  // The token only ever goes to a configured media or service host, under
  // one of the two header names the media service reads.
  const std::string& header =
      job.headers.size() > 1 ? job.headers[1].first : std::string(kDefaultMediaTokenHeader);
  if (!media_request_allowed(MediaRequest{media.address, media.access_token, header}, settings))
    return std::nullopt;
  job.url = std::move(media.address);
  job.key = std::move(key);
  return job;
}

daxo::async::Task<daxo::Result<ProfileImage>> profile_image_download(ProfileImageJob job,
                                                                     ServiceSettings settings) {
  using Step = MediaCdnFailure::Step;
  // The address as texts may show it: never its user-info or query.
  const std::string shown = daxo::shown_address(job.url);
  const std::string header =
      job.headers.size() > 1 ? job.headers[1].first : std::string(kDefaultMediaTokenHeader);
  // Header and token come back out of the list that profile_image_headers built; a list with one
  // entry means a request without a token.
  const std::string token = job.headers.size() > 1 ? job.headers[1].second : std::string();
  // An address that cannot be redacted is refused before any request is made.
  if (!daxo::redacted_address(job.url)) co_return daxo::make_error_owned("invalid download URL: " + shown);
  // The shared service client's time-out.
  MediaDownloadOptions options;
  options.timeout = std::chrono::seconds(job.session ? job.session->timeout_secs
                                                     : ServiceClient(std::string()).timeout_secs);
  // The address is copied, not moved, so the job stays whole for the later steps.
  MediaCdnRequest request{job.url, token, header};
  MediaCdnOutcome outcome = co_await media_cdn_get(std::move(request), std::move(settings), options);
  if (auto* failure = std::get_if<MediaCdnFailure>(&outcome)) {
    // Each case listed returns, so the body is read below only when the outcome holds one.
    switch (failure->step) {
      case Step::Missing:
      case Step::InvalidUrl:
      case Step::NotAllowed:
        co_return daxo::make_error_owned("invalid download URL: " + shown);
      case Step::NoNetwork:
        co_return std::move(failure->error);
      case Step::Transport: {
        // Takes the inner cause where there is one, so the new context with the shortened address
        // replaces the outer message and is not stacked on it.
        daxo::Error cause = failure->error.source() ? *failure->error.source() : failure->error;
        co_return daxo::make_error_with_context("HTTP GET failed for " + shown, std::move(cause));
      }
      case Step::Status:
        // A reply of 404 becomes the text "HTTP 404".
        co_return daxo::make_error_owned("HTTP " + std::to_string(failure->status));
      case Step::Empty:
        co_return daxo::make_error_static("profile image download returned no bytes");
      case Step::TooLarge:
        co_return std::move(failure->error);
    }
  }
  ProfileImage image;
  image.key = std::move(job.key);
  std::string& body = std::get<std::string>(outcome);
  image.bytes.assign(body.begin(), body.end());
  co_return image;
}

// A record is enough when it has the configuration and either the basic profile or both the public
// identity and the small picture. Configuration and picture without an identity still need a load.
bool header_profile_needed(const SessionCache& cache) {
  const auto& record = cache.header_profile;
  return !(record && record->configuration &&
           (record->basic_profile || (record->public_identity && record->small_picture)));
}

bool start_header_profile_refresh(const SessionGroup& group, const zrcore::SessionCredentials& credentials,
                                  const HeaderProfileLoad& load) {
  const std::string owner = session_owner_key(credentials);
  // One attempt per owner: take_header_profile_result does not empty this cell, so a failed or
  // dropped load is not started again while the cell still names the owner.
  if (owner.empty() || group.header_profile_pending_owner->get() == owner) return false;
  if (shared_status_snapshot(*group.header_profile).in_flight) return false;
  {
    std::lock_guard guard(group.cache->lock);
    if (!header_profile_needed(group.cache->value)) return false;
  }
  // Noted even if the load then fails to start.
  group.header_profile_pending_owner->set(owner);
  return load(group.header_profile, credentials).ok();
}

bool start_profile_image_refresh(const SessionGroup& group, qc::Instant now, const ServiceSettings& settings,
                                 const ProfileImageDownload& download) {
  auto job = profile_image_job_due(group, now, settings);
  if (!job) return false;
  {
    // The session lock is held only for taking over the service client, whose time-out the
    // download uses; the cache lock is no longer held here.
    SessionStateLock session = lock_session_state();
    job->session = session->service_client;
  }
  // Read from the job before the next line moves it away.
  group.profile_image_download_key->set(job->key);
  auto task = download(std::move(*job));
  return spawn_client_task<ProfileImage>(group.profile_image, std::string(ui_text(TextId{20, 26})),
                                         std::move(task))
      .ok();
}

bool take_profile_image_result(const SessionGroup& group, qc::Instant now) {
  auto outcome = group.profile_image->take_outcome();
  if (!outcome) return false;
  auto* image = std::get_if<ProfileImage>(&*outcome);
  // A failed download changes nothing in the cache, so an earlier picture and its load time
  // remain.
  if (!image) return false;
  std::optional<ProfileImage> old;
  {
    std::lock_guard guard(group.cache->lock);
    SessionCache& c = group.cache->value;
    // A picture of the previous account is never shown for this one.
    if (image->key != std::string(kProfileImageKeyPrefix) + c.session_user_uuid ||
        c.session_user_uuid.empty())
      return false;
    c.profile_image_key = image->key;
    // Starts the wait that profile_image_job_due checks.
    c.profile_image_loaded_at = now;
    // The key was copied above, before the image is moved; the old picture's bytes are freed once
    // the lock is released.
    old = std::exchange(c.profile_image, std::move(*image));
  }
  return true;
}

}  // namespace daxo_app_shared::host
