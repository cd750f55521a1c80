// The confirmed public identity laid over a loaded own profile: the page and
// the app menu's header show the display name and handle the identity
// service confirms, not the profile service's copies.
#pragma once

#include "core/user_profile/profile_records.hpp"

namespace daxo_app_shared::public_identity {

// The display name becomes the identity's (also when empty), a claimed
// handle is dropped and the identity is kept with the fields. A header reply
// with more than two texts shows "@handle" (empty without a handle), the
// display name (else "@handle", else unchanged) and an empty third text.
void merge_public_identity(user_profile::ProfileRecord& record, const user_profile::PublicIdentity& identity);

}  // namespace daxo_app_shared::public_identity
