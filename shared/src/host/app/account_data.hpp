// The signed-in account's data loads on the session group: the session
// calendars load (start, per-frame check, result), the shared calendar list
// (store, publish, copy, push to the calendar store), the header profile
// result and the small profile picture (start, download, result).
//
// Every load is keyed by the owner key it was started for; a result for
// another owner is dropped, never applied. The 30-second retry waits run on
// the host's monotonic clock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "core/zrSockets/transport.hpp"
#include "host/app/host_handles.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::host {

namespace qc = daxo::quorrel_controller;

inline constexpr std::uint64_t kAccountDataRetryNanos = 30'000'000'000;

// The user UUID, else the primary login identifier.
std::string session_owner_key(const zrcore::SessionCredentials& credentials);
// The session's identity texts (login identifier, session token, user UUID)
// are all present.
bool session_identity_complete(const zrcore::SessionCredentials& credentials);

// The session calendars job: the calendar service's three reads for the
// session, keyed by the owner.
using SessionCalendarsJob = std::function<daxo::async::Task<daxo::Result<SessionCalendarList>>(
    zrcore::SessionCredentials credentials, std::string owner_key)>;
// The calendar service client's load as a session calendars record.
SessionCalendarsJob calendar_service_session_calendars_job();

// Starts the load unless one runs, the cache holds this owner's record, or
// this owner's last load failed less than 30 seconds ago. True when started.
bool start_session_calendars_load(const SessionGroup& group, zrcore::SessionCredentials credentials,
                                  qc::Instant now, const SessionCalendarsJob& job);

// Whether the calendar drawer is settled open: target open, calendar
// content, fully shown, neither panel moving.
bool calendar_drawer_settled_open(const shell::ShellHandle& shell);
bool calendar_drawer_settled_open(const shell::ShellState& state);  // the caller holds the lock

// Takes the session calendars result: a record of the pending owner is
// stored (and published); a failure drops the record and keeps the text, the
// owner and the time. A result for another owner than the cell's is
// dropped. True when the cache changed.
bool take_session_calendars_result(const SessionGroup& group, qc::Instant now, std::int64_t utc_ms);
// The same for the calendar drawer's list load.
bool take_calendar_list_load_result(const SessionGroup& group, qc::Instant now, std::int64_t utc_ms);

// The shared calendar list.
void calendar_list_store(const SessionCacheHandle& cache, SessionCalendarList list);
void calendar_list_publish(const SessionCacheHandle& cache);
std::optional<SessionCalendarList> calendar_list_snapshot(const SessionCacheHandle& cache);
// A private copy of the shared list when it is loaded for `owner_uuid`
// (exact bytes: no trimming, case counts); none for an unloaded list or
// another account's. The lock is held only for the copy.
std::optional<SessionCalendarList> calendar_list_snapshot_for_owner(const SessionCacheHandle& cache,
                                                                    std::string_view owner_uuid);
void calendar_list_push_to_views(const SessionCacheHandle& cache,
                                 const daxo::quorrel_widgets::calendar::CalendarStore& store,
                                 std::string_view owner_uuid);

// The session as the cache records it (present, user UUID, ready).
void session_cache_note_session(const SessionCacheHandle& cache, bool present, std::string user_uuid,
                                bool ready);

// Takes the header profile result: applied only when it was loaded for
// `owner_key` under `generation`; its public identity pair goes to the
// cache when the reply names that owner, and its small picture's checked
// media request becomes the picture source. True when the cache changed.
bool take_header_profile_result(const SessionGroup& group, std::string_view owner_key,
                                std::uint64_t generation, const ServiceSettings& settings);

// The header profile load, started once per owner: not while one runs, not
// when the cached record already has the configuration and the basic profile
// (or the public identity and the small picture). True when started.
using HeaderProfileLoad = std::function<daxo::Status(const ClientTaskSlotHandle<HeaderProfileResult>& slot,
                                                     zrcore::SessionCredentials credentials)>;
bool header_profile_needed(const SessionCache& cache);
bool start_header_profile_refresh(const SessionGroup& group, const zrcore::SessionCredentials& credentials,
                                  const HeaderProfileLoad& load);

// ---- the small profile picture ----

inline constexpr std::string_view kProfileImageKeyPrefix = "profile-small-pic:";

struct ProfileImageJob {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string key;
  // The session the download belongs to: a handle of the global session
  // state's service client, taken when the download starts (none before the
  // session state has one). The download holds it until it ends.
  std::shared_ptr<const ServiceClient> session;
};

// The request headers: "Accept: */*", then the token under its header name
// (blank: "x-tovra-token") when the token is not blank.
std::vector<std::pair<std::string, std::string>> profile_image_headers(std::string_view token,
                                                                       std::string_view header_name);

// The job for the cached picture source, when a download is due: a session
// with a user UUID, a source whose address and header pass the media check
// (https on a configured host, one of the two media token headers), a key not
// settled and not stored less than 30 seconds ago.
std::optional<ProfileImageJob> profile_image_job_due(const SessionGroup& group, qc::Instant now,
                                                     const ServiceSettings& settings);

using ProfileImageDownload = std::function<daxo::async::Task<daxo::Result<ProfileImage>>(ProfileImageJob)>;
// The download over the installed network: a GET with the headers and the
// service client's time-out, checked again right before the token is sent
// ("invalid download URL: {url}"); fails without the network service ("DAXO
// runtime network service is unavailable"), on a transport failure ("HTTP GET
// failed for {url}"), on a status outside 2xx ("HTTP {status}") and on an
// empty body ("profile image download returned no bytes"). {url} is the
// address without user-info, query or fragment.
daxo::async::Task<daxo::Result<ProfileImage>> profile_image_download(ProfileImageJob job,
                                                                     ServiceSettings settings);

// Starts the download when one is due and none runs. True when started.
bool start_profile_image_refresh(const SessionGroup& group, qc::Instant now, const ServiceSettings& settings,
                                 const ProfileImageDownload& download);
// Takes the download's result: stored with its key and time when the key is
// still the signed-in user's; a failure is dropped. True when stored.
bool take_profile_image_result(const SessionGroup& group, qc::Instant now);

}  // namespace daxo_app_shared::host
