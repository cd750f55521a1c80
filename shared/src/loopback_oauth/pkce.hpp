// The proof key of a browser sign-in (RFC 7636) and the random state of an
// attempt: the code verifier is three version-4 UUIDs from the system's
// random source, each as 32 lower-case hexadecimal digits, side by side (96
// characters); its challenge is the SHA-256 digest of the verifier in
// base64url without padding (43 characters), sent with the method "S256".
#pragma once

#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::loopback_oauth {

inline constexpr std::string_view kChallengeMethod = "S256";

daxo::Result<std::string> new_code_verifier();
// `count` random version-4 UUIDs, each as 32 lower-case hexadecimal digits,
// side by side.
daxo::Result<std::string> random_uuid_digits(int count);
std::string code_challenge_s256(std::string_view verifier);
// A state value for an attempt whose state the program makes itself: 32
// random bytes in base64url without padding.
daxo::Result<std::string> new_random_state();

}  // namespace daxo_app_shared::loopback_oauth
