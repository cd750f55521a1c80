// Addresses that carry a marker secret in every place a URL can hide one
// (password, user name, query, fragment), spelled with each reserved
// character next to it, unencoded as people paste them. Tests feed them to
// every path that shows an address and check that no error or log text holds
// the marker.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace daxo::standin {

inline constexpr std::string_view kSecretMarker = "Qv7SecretMarker";

// `scheme` "://" ... with `host` (host[:port]) as the address's real host. The
// user name, where there is one, is `user`; a test that may connect passes
// its host there too, so that however a reader splits the authority, it
// reaches only that host.
std::vector<std::string> addresses_with_secret_marker(std::string_view scheme, std::string_view host,
                                                      std::string_view user = "user");

}  // namespace daxo::standin
