// Shortening a text with "..." to the longest prefix that fits, cut only at
// extended grapheme cluster boundaries so that flags, emoji sequences,
// combining marks and conjuncts are never split.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace daxo::quorrel_widgets {

inline constexpr std::string_view kEllipsis = "...";

// The byte offsets of the cluster boundaries of `text`, 0 and the length
// included (just 0 for an empty text).
std::vector<std::uint64_t> cluster_boundaries(std::string_view text);

// The text whole when `fits(text)`; otherwise the longest cluster prefix P
// such that `fits(P + "...")`, followed by "..." ("..." alone when no cluster
// fits). Binary search over the cluster count: about log2(clusters) calls.
std::string shorten_with_ellipsis(std::string_view text, const std::function<bool(std::string_view)>& fits);

// The byte length of the first `count` Unicode scalar values of `text`, moved
// back to the cluster boundary at or before it.
std::size_t scalar_prefix_at_cluster(std::string_view text, std::uint64_t count);

}  // namespace daxo::quorrel_widgets
