/*
 * Makes the random texts of a sign-in attempt and derives the challenge from the verifier. A
 * failure of the random source goes back to the caller, never a partial text. Nothing is kept
 * between calls, so the caller must hold on to the verifier its challenge came from.
 */
#include "loopback_oauth/pkce.hpp"

#include <array>

#include "core/ids/digest.hpp"
#include "core/ids/uuid.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::loopback_oauth {

daxo::Result<std::string> random_uuid_digits(int count) {
  std::string digits;
  for (int i = 0; i < count; ++i) {
    daxo::Result<ids::UuidBytes> uuid = ids::new_uuid_v4();
    if (!uuid.ok()) return uuid.error();
    for (char c : ids::uuid_text(*uuid))
      if (c != '-') digits.push_back(c);
  }
  return digits;
}

daxo::Result<std::string> new_code_verifier() { return random_uuid_digits(3); }

std::string code_challenge_s256(std::string_view verifier) {
  // The digest covers the verifier's characters as sent, not the UUID bytes they spell.
  const std::array<std::uint8_t, 32> digest = ids::sha256_digest(verifier);
  return daxo::base64url_encode_unpadded(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

daxo::Result<std::string> new_random_state() {
  std::array<std::uint8_t, 32> bytes{};
  if (daxo::Status filled = ids::fill_random(bytes.data(), bytes.size()); !filled.ok()) return filled.error();
  return daxo::base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace daxo_app_shared::loopback_oauth
