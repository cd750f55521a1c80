// Addresses as error texts and logs may show them. A URL can carry secrets in
// its user-info ("user:password@"), its query (signed URLs, codes) and its
// fragment ("#access_token=…"); every address that reaches a person or a log
// goes through redacted_address, the one place that decides what of it may
// be shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace daxo {

// The shown text of an address: scheme "://" host [":" port] path, without
// user-info, query and fragment. Nullopt when the text is not an absolute
// hierarchical address that splits without doubt: no "scheme://", an empty or
// malformed host or port, spaces, control or non-ASCII bytes, a character a
// URL cannot hold, or an "@" after the authority (a user-info whose password
// holds an unencoded "/", "?" or "#" splits there, so what looks like host,
// port and path may be part of the password). Such a text is never shown:
// callers name the setting and the reason instead.
std::optional<std::string> redacted_address(std::string_view address);

// Shown in place of an address that redacted_address refuses.
inline constexpr std::string_view kAddressNotShown = "[address not shown]";

// redacted_address, or kAddressNotShown; for logs and messages that always
// name an address.
std::string shown_address(std::string_view address);

}  // namespace daxo
