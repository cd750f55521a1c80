// The user-settings client of the calendar service and the push job of the
// calendar settings page's save button: first the device-local switches into
// `LocalSettings`, then the changed account settings to the service as one
// batch of rows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/robj/robj.hpp"
#include "core/usersettings/user_settings_rows.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrSockets/transport.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared {

inline constexpr std::string_view kListMySettings = "VHAPI_UserSettings_ListMySettings";
inline constexpr std::string_view kBatchSetMySettings = "VHAPI_UserSettings_BatchSetMySettings";
inline constexpr std::string_view kUserSettingsNotAuthenticated = "User settings client is not authenticated";
inline constexpr std::string_view kLocalSettingsUnavailable = "Local settings storage is unavailable";
inline constexpr std::string_view kNoUserSettingRows = "at least one user setting is required";
// The pause before the one resend of a batch set that got no HTTP response.
inline constexpr std::chrono::milliseconds kBatchSetRetryDelay{250};

// Who sends: the session's credentials (taken under the client-state lock)
// and the service client (base address and time-out). A class with a
// constructor so it can be built inside a co_await expression.
struct UserSettingsClient {
  zrcore::SessionCredentials credentials;
  ServiceClient service;
  UserSettingsClient() = default;
  UserSettingsClient(zrcore::SessionCredentials credentials_, ServiceClient service_)
      : credentials(std::move(credentials_)), service(std::move(service_)) {}
};

// Sends one user-settings operation: `req` the operation, `p1` the user UUID,
// `p2` the session token, `p3` and `p4` as given. Succeeds with the reply when
// it echoes the operation with "Success" and "200000". A batch set that got no
// HTTP response is sent once more after 250 ms; nothing else is retried. A
// reply that rejects the session ("Fail" with "200003" or "210232") forgets
// the signed-in session before the request fails with the reply's text.
daxo::async::Task<daxo::Result<RObj>> user_settings_request(UserSettingsClient client, std::string operation,
                                                            std::vector<std::string> p3,
                                                            std::vector<RObj::Row> p4);

// The batch set of `rows` with a fresh version-7 request id in `p3`; an empty
// list is refused before anything is sent.
daxo::async::Task<daxo::Result<RObj>> user_settings_batch_set(UserSettingsClient client,
                                                              std::vector<UserSettingRow> rows);

// Lists the settings and reads them into the calendar settings.
daxo::async::Task<daxo::Result<UserSettingsSnapshot>> list_my_user_settings(UserSettingsClient client);

// Under the client-state lock: forgets a complete session, else nothing.
void forget_session_if_signed_in();

// The input of one push, captured when the page starts it.
struct UserSettingsPush {
  UserSettingsClient client;
  // Saved first when present.
  std::optional<LocalSettings> local_settings;
  // Only the rows that changed; may be empty.
  std::vector<UserSettingRow> rows;
  // The result when there are no rows.
  UserSettingsSnapshot current;
  UserSettingsPush() = default;
};

// The push job's body: saves the local settings (under the settings lock;
// "Local settings storage is unavailable" without native services; a save
// error ends the job before any row is sent) and wakes the UI; then, with
// rows, the batch set, whose reply gives the resulting settings; without
// rows, `current`.
daxo::async::Task<daxo::Result<UserSettingsSnapshot>> push_user_settings_task(UserSettingsPush push);

// Starts the push in the page's slot; its outcome reaches the slot only while
// the slot's generation is still this job's. Refused with "task already in
// progress" while a job of the slot runs.
daxo::Status start_push_user_settings(const ClientTaskSlotHandle<UserSettingsSnapshot>& slot,
                                      std::string status, UserSettingsPush push);

}  // namespace daxo_app_shared
