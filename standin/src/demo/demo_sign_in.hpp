// Signing the demo profile in the way the program does: the program's own
// e-mail sign-in (EAAPI_Login, the calendar session's exchange and its
// validation) run against the demo services, with the profile's secure store
// and install identifier, so that the profile holds exactly the records a
// sign-in in the program would have written.
#pragma once

#include <filesystem>
#include <string>

#include "quorrel_base/error.hpp"

namespace daxo::standin::demo {

// Signs `email` in with `password` at the services on `base_url` (identity
// and calendar on one address) and leaves the stored session and the sign-in
// progress in the secure store of `profile_home`. The process's sign-in
// context is installed for the call and removed again afterwards; call it
// while nothing else in the process signs in.
daxo::Status sign_in_demo_profile(const std::filesystem::path& profile_home, const std::string& base_url,
                                  const std::string& email, const std::string& password);

}  // namespace daxo::standin::demo
