// The settings page's service work, run as client tasks in the settings
// task slot: the account load (identity record and devices), the device
// actions, the sign-out (push unregistration, then the session revocation)
// and the account deletion request with its strict reply reader. Each body
// returns a `SettingsTaskResult` or the error the page shows; none of them
// touches a page cell. Secrets (session texts, the identity session, the
// notification session key) never enter an error text or a log line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrCore/account/account_devices.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/settings_pages.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::pages {

using host::AccountDetails;
using host::SettingsTaskOutcome;
using host::SettingsTaskResult;

inline constexpr TextId kSignOutFailedText{13, 361};  // "Sign out failed."
// "Signed out on this device. The server did not confirm the sign-out: {error}"
inline constexpr TextId kSignOutUnconfirmedNotice{13, 362};

// Reads the account JSON of the identity reply into the lines the page
// shows. The reader is settable so the authentication flows' full record
// reader takes its place; the default is a lenient reader of those keys
// (text fields trimmed, blank ones skipped, a non-object gives an empty
// record, text that is not JSON fails with "failed to decode EAAPI account
// identity JSON").
using AccountDetailsReader = std::function<daxo::Result<AccountDetails>(std::string_view json)>;
void set_account_details_reader(AccountDetailsReader reader);
daxo::Result<AccountDetails> read_account_details(std::string_view json);

// The account identity (EAAPI_GetAccountIdentity) and then the devices
// (EAAPI_ListDevices) of the session: outcome 0 with the snapshot.
daxo::async::Task<daxo::Result<SettingsTaskResult>> account_identity_and_devices_job(
    zrcore::SessionCredentials session);

// Delink, block or unblock `device_id`: outcome 1 with the updated record.
daxo::async::Task<daxo::Result<SettingsTaskResult>> device_action_job(zrcore::SessionCredentials session,
                                                                      std::string device_id,
                                                                      zrcore::DeviceAction action);

// The revocation's verdict on a reply: empty for a success, else the failure
// text ("VHAPI_Auth_SignOut failed: " and the service's message).
std::string sign_out_reply_failure(const RObj& reply);

// Sign-out: the push unregistration (skipped without a notification key; its
// outcome ignored), then VHAPI_Auth_SignOut with a fresh version-7 id. The
// session is forgotten when the server confirmed it, and also when the
// server could not be reached or refused: a device must be able to sign out
// while offline. Then the login notice names the server's failure. A newer
// sign-in is never forgotten; the job then fails with the revocation's text.
// Outcome 2.
daxo::async::Task<daxo::Result<SettingsTaskResult>> sign_out_job(zrcore::SessionCredentials session);

// The deletion reply's reader: the purge deadline, or the first failed
// check's text.
daxo::Result<std::int64_t> read_account_deletion_reply(const RObj& reply, std::string_view request_uuid);
// Parses "+12", "-3", "7": an optional sign, then digits, no overflow.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// EAAPI_RequestAccountDeletion for the session, then (the sign-in unchanged)
// the session forgotten: outcome 3 with the purge deadline.
daxo::async::Task<daxo::Result<SettingsTaskResult>> account_deletion_job(zrcore::SessionCredentials session);

// Forgets the session when the client state's sign-in is still
// `generation` (a poisoned state is impossible here: the stored session is
// removed through the forget itself). Answers whether it forgot.
bool forget_session_at_generation(std::uint64_t generation);

}  // namespace daxo_app_shared::pages
