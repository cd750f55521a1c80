/*
 * Wraps OpenSSL's one-shot EVP digest call for SHA-256 and SHA-1 and turns byte arrays into
 * hexadecimal text. A digest failure ends the process with abort instead of returning an error, so
 * callers receive a complete array and have no failure to handle. The functions keep no state
 * between calls.
 */
#include "core/ids/digest.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace daxo_app_shared::ids {

std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    // Only an allocation failure inside the library gets here.
    std::fputs("SHA-256 digest failed\n", stderr);
    std::abort();
  }
  return out;
}

std::array<std::uint8_t, 20> sha1_digest(std::string_view bytes) {
  std::array<std::uint8_t, 20> out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha1(), nullptr) != 1 || size != 20) {
    std::fputs("SHA-1 digest failed\n", stderr);
    std::abort();
  }
  return out;
}

// The high four bits of a byte come first, so 0xA7 gives "a7"; a size of 0 gives an empty string.
std::string lower_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256_digest(bytes);
  return lower_hex(digest.data(), digest.size());
}

}  // namespace daxo_app_shared::ids
