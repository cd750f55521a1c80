// A small absolute-URL parser for service addresses: scheme, user-info, host,
// port, path, query and fragment, with reference resolution of an absolute
// path (the only kind this program resolves). Hierarchical URLs only: a URL
// without "//" after its scheme (mailto:, data:, "localhost:8080") parses but
// cannot carry a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared {

struct ParsedUrl {
  std::string scheme;                 // lower case
  bool hierarchical = false;          // "//" followed the scheme
  std::string user_info;              // without "@"; empty when absent
  std::string host;                   // lower case; IPv6 with its brackets
  std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
  std::string path;                   // hierarchical: starts with "/" (or empty); otherwise the opaque rest
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // scheme "://" [user-info "@"] host [":" port] path ["?" query] ["#" fragment]
  std::string serialize() const;
  // scheme "://" host [":" port], without user-info.
  std::string origin() const;
};

// Fails for texts that are not absolute URLs: no scheme, invalid characters,
// an empty host or a bad port where the scheme needs an authority.
daxo::Result<ParsedUrl> parse_absolute_url(std::string_view text);

// Replaces path, query and fragment with `absolute_path` (which starts with
// "/"). Fails for a URL that cannot carry a path.
daxo::Result<ParsedUrl> resolve_absolute_path(const ParsedUrl& base, std::string_view absolute_path);

}  // namespace daxo_app_shared
