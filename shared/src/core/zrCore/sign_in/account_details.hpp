// Account details completion: the typed names kept in the sign-in progress
// while the account awaits its details (saved once typing pauses for
// 300 ms), and the task that sends the names (EAAPI_CompleteAccountIdentity),
// recovers when the request's outcome is uncertain, then leads on to the
// e-mail verification or connects the services.
//
// Locks: the page's form lock is taken before the client-state lock (the
// change handler keeps the names while holding the form); the task holds
// `auth_operation_lock` from its start to its end and takes the client
// state only briefly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr TextId kNamesRequired{13, 189};  // "First and last names are required"
inline constexpr TextId kDetailsFallback{13, 190};  // "Could not save account details"
// {error}: the completion's failure text.
inline constexpr TextId kDetailsMaybeSavedNotice{13, 191};  // "Your details may have been saved. Continue to check your account: {error}"
inline constexpr TextId kDetailsSavedNotice{13, 192};  // "Your details are saved. Email delivery was not confirmed: {error}. Use Resend code if needed."
inline constexpr std::string_view kCompleteIdentityOperation = "EAAPI_CompleteAccountIdentity";
inline constexpr std::uint64_t kTypedNamesQuietMs = 300;

// What the account details page sends: the two names (trimmed by the task);
// the page collects no telephone or date of birth, so those stay empty.
struct AccountDetails {
  std::string first_name;
  std::string last_name;
  std::string telephone;
  std::string date_of_birth;
  friend bool operator==(const AccountDetails&, const AccountDetails&) = default;
};

// Keeps the names as typed in the checkpoint of an account awaiting its
// details ("pending_account_identity"), counts the edit and, unless a saver
// already waits, starts the one that writes the checkpoint 300 ms after the
// latest edit (one write per quiet period); for any other state the edit
// stays in the form only. UI thread (the caller may hold the form's lock).
void remember_typed_account_names(std::string_view first_name, std::string_view last_name);

// The delayed save of one edit: after 300 ms on the native executor (none
// without native services), writes the checkpoint only while the sign-in
// generation and the names counter are still the edit's. A failed write
// shows in the notice and marks the checkpoint unsaved. (The edits
// themselves share one saver that waits for the quiet period after the
// latest edit.)
daxo::async::Task<void> save_typed_account_names(std::uint64_t generation, std::uint64_t revision);

// Stores the trimmed names in the checkpoint and saves it, sends them, and
// goes on to the verification (the mailed code's time stamped) or, for an
// active account, connects the services. A failed request is checked
// against the account record: details taken by the server continue the
// road with a notice saying so.
daxo::async::Task<daxo::Result<SignInSnapshot>> complete_account_identity(SessionCredentials snapshot,
                                                                          AccountDetails details);

}  // namespace daxo_app_shared::zrcore
