// Bringing back the sign-in of the last run, once per process, without user
// action.
//
// `restore_persisted_session_once` is the gate: the host calls it on the UI
// thread at install and at the start of every update; only its first call
// does anything. It reads the stored session and checkpoint, sets
// `startup_restore` when they agree well enough to announce a restore (the
// host then opens the last viewed page), and starts the detached restore task.
//
// The restore task runs as one identity operation (holding
// `auth_operation_lock`). Its first stage resumes the sign-in from the
// checkpoint (or from a checkpoint made from the stored session) and has the
// services connected again, or leaves a notice telling the user what to do.
// Its second stage runs only when the first found nothing stored: it reads the
// stored session once more and, when one appeared meanwhile, validates and
// installs it. Only the services' refusal of that session forgets it; while
// validation does not reach them (offline, refused connection, time-out) the
// session stays stored and validation is tried again with a back-off, until
// it gets an answer, the stored session changes or a sign-in or sign-out
// moves the generation on. The end clears `startup_restore` and wakes the UI.
//
// The sign-in flows own connecting the services, validating and installing a
// session and reading the device session; the restore reaches them through
// `RestoreCalls`, which the sign-in side installs (tests install fakes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/zrCore/account/account_devices.hpp"
#include "core/zrCore/native_auth/native_auth.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr TextId kRestoringNotice{13, 52};  // "Restoring your account…"
inline constexpr TextId kRestoreRestrictedNotice{
    13, 46};  // "This account or device is restricted. Resolve the restriction before signing in again."
inline constexpr TextId kRestoreVerifiedNotice{13, 44};  // "Email verified. Sign in to continue."
inline constexpr TextId kRestoreSavedNotice{13, 48};
// "Your account is saved. Could not resume: {error}. Retry or sign in to continue."
inline constexpr TextId kRestoreConnectFailedNotice{13, 50};
// "Could not restore your saved account: {error}. Sign in to recover."
inline constexpr TextId kRestoreFailedNotice{
    13, 51};  // "Your account is saved. Sign in to continue where you left off."

// "Your account is saved. Could not resume: {error}. Retry or sign in to continue."
std::string restore_connect_failed_notice(std::string_view error);
// "Could not restore your saved account: {error}. Sign in to recover."
std::string restore_failed_notice(std::string_view error);

// The operations of the sign-in flows (and the one host-side step) the
// restore calls. Each unset member has the fallback written beside it.
struct RestoreCalls {
  // Requires the resumable checkpoint, loads the account identity and
  // connects the calendar and notification services; clears the resuming
  // indicator and `startup_restore`; empties the notice on success and may
  // set its own on failure. Unset: fails with kRestoreCallsMissing, so the
  // user sees that the account could not be resumed and nothing is removed.
  std::function<daxo::async::Task<daxo::Status>(const AuthOperation&)> connect_services_after_sign_in;
  // Checks the session with the identity and calendar services. A failure
  // of type `kStoredSessionRejected` (anywhere along its chain) says the
  // services answered and refused the session; any other failure is taken
  // as the services not reached. Unset: the second stage leaves the stored
  // session alone (nothing validated, installed or forgotten).
  std::function<daxo::async::Task<daxo::Result<SignedInSession>>(std::shared_ptr<const ServiceClient>,
                                                                 SignedInSession)>
      validate_account_session;
  // Waits before the next validation after `failures` failed ones that did
  // not reach the services. Unset: `restore_retry_delay_seconds(failures)`
  // on the task runtime's clock.
  std::function<daxo::async::Task<void>(std::uint32_t failures)> wait_before_retry;
  // Installs a validated session into the client state whose lock `client`
  // holds, persists it and syncs the realtime channel. Unset: as for
  // `validate_account_session`.
  std::function<void(ClientStateLock& client, SignedInSession session)> apply_signed_in_session;
  // Reads a session JSON text; none when it is not a device session. Unset:
  // the device session stays absent.
  std::function<std::optional<DeviceSession>(std::string_view session_json)> read_device_session;
  // Shows a notice while the operation's generation is current, then flags
  // the change and wakes the UI. Unset: `native_auth_commit_if_current`,
  // which does exactly that.
  std::function<void(const AuthOperation&, std::string)> native_auth_post_notice;
  // The shared application-server client. Unset: the session state's client.
  std::function<std::shared_ptr<const ServiceClient>()> shared_service_client;
  // Keeps the parsed device record and device session beside their JSON
  // texts in the client state whose lock the caller holds. Unset: only the
  // texts are kept (readers parse the device JSON on demand).
  std::function<void(ClientState&, std::optional<AccountDevice>, std::optional<DeviceSession>)>
      store_device_records;
};

inline constexpr std::string_view kRestoreCallsMissing = "the sign-in services are not available";

// `kStoredSessionRejected` (the type of a validation failure in which the
// services refused the session, the only one that makes the restore forget
// the stored session) comes with the sign-in flows (sign_in.hpp).

// The wait in seconds before validating a stored session again after
// `failures` (at least 1) attempts that did not reach the services: 1, 2, 4,
// 8, 16, then 30.
std::uint32_t restore_retry_delay_seconds(std::uint32_t failures) noexcept;

// Installs the calls (replacing earlier ones); an empty record goes back to
// the fallbacks.
void set_restore_calls(RestoreCalls calls);

// The gate: only the first call in the process does anything (see above).
// UI thread.
void restore_persisted_session_once();
// The gate's body without the once-per-process check, for tests and for the
// gate itself: announce when warranted, then spawn the task detached.
void start_session_restore();

// The restore task itself (spawned by the gate; nobody awaits it there).
daxo::async::Task<void> restore_saved_account_task();

// Puts the stored session's credentials into the client state when it
// belongs to the checkpoint (same version, same user, and the same identity
// session or refresh token); always marks the sign-in as resuming with the
// "Restoring your account…" notice and phase 3. Fails only when the sign-in
// generation moved on.
daxo::Status resume_with_stored_credentials(const AuthOperation& op,
                                            const std::optional<PersistedSession>& stored,
                                            std::string_view user_uuid, std::string_view session_uuid,
                                            std::string_view refresh_token);

// The checkpoint the restore makes from a stored session that has none:
// version 1, an active account, progress Ready.
Checkpoint checkpoint_from_persisted_session(const PersistedSession& session);

// This device's record from a device JSON text: none when blank or not
// readable as a device object (syntax error or another JSON value).
std::optional<AccountDevice> device_record_from_json(std::string_view json);

// Test seam: called once at the very end of every restore task (after the UI
// wake-up). Empty by default.
void set_restore_end_observer(std::function<void()> observer);

}  // namespace daxo_app_shared::zrcore
