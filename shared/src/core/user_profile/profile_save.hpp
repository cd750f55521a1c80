// The save of the signed-in user's public details: the contact details
// ("API_ProfileBasic" read, then "API_ProfileBasicEdit"), the description
// ("API_ProfileBioEdit") and the display name and handle (the identity
// service), in that order and each only when it changed. A step that
// succeeded stays saved when a later one fails.
//
// Threads: runs inside a client task on the asynchronous runtime on its own
// copies of the fields, the shown record and the session; it takes no lock.
#pragma once

#include <string_view>

#include "core/user_profile/profile_records.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::user_profile {

inline constexpr std::string_view kProfileBasic = "API_ProfileBasic";
inline constexpr std::string_view kProfileBasicEdit = "API_ProfileBasicEdit";
inline constexpr std::string_view kProfileBioEdit = "API_ProfileBioEdit";
// The refusal code after which the contact edit reads the profile again and
// tries once more.
inline constexpr std::string_view kProfileEditRetryCode = "219850";
inline constexpr std::string_view kReloadBeforeSavingDetails = "Reload Profile before saving public details.";
inline constexpr std::string_view kCouldNotReadBeforeSaving = "Could not read the current profile before saving.";
inline constexpr std::string_view kDetailsNotSaved = "Profile details could not be saved.";
inline constexpr std::string_view kDescriptionNotSaved = "Profile description could not be saved.";
inline constexpr std::string_view kSavedButNameNotConfirmed =
    "Contact details were saved, but the display name was not confirmed. Retry Save.";
inline constexpr std::string_view kNameNotConfirmed = "Display name was not confirmed";

// What differs from what the page showed: the display name (trimmed)
// against the identity's, the five contact texts and the description
// against the shown profile's (byte for byte, not trimmed).
struct PublicDetailsChanges {
  bool name = false;
  bool contact = false;
  bool description = false;
  friend bool operator==(const PublicDetailsChanges&, const PublicDetailsChanges&) = default;
};
PublicDetailsChanges public_details_changes(const ProfileFields& edited, const ProfileFields& shown);

// Saves `edited` over `shown` and answers the saved record: `shown` with
// the edited fields, its header reply's contact texts replaced (when it has
// ten texts) and the identity outcome merged in. Fails with the fixed texts
// above, the validation text, the replies' response texts or the transport
// and session errors (with their causes).
daxo::async::Task<daxo::Result<ProfileRecord>> save_profile_public_details(zrcore::SessionCredentials session,
                                                                           ProfileFields edited, ProfileRecord shown);

}  // namespace daxo_app_shared::user_profile
