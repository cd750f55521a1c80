/*
 * Cuts texts at positions taken from one list of cluster boundaries: a binary search asks the
 * caller's predicate for the longest fitting prefix, and a scalar count is rounded down.
 */
#include "quorrel_widgets/text/shorten.hpp"

#include <algorithm>

#include "quorrel_renderer/text/text_visual.hpp"

namespace daxo::quorrel_widgets {

std::vector<std::uint64_t> cluster_boundaries(std::string_view text) {
  auto b = quorrel_renderer::text::grapheme_boundaries_between(text, 0, text.size());
  if (b.empty() || b.front() != 0) b.insert(b.begin(), 0);
  if (b.back() != text.size()) b.push_back(text.size());
  return b;
}

std::string shorten_with_ellipsis(std::string_view text, const std::function<bool(std::string_view)>& fits) {
  if (fits(text)) return std::string(text);
  const auto b = cluster_boundaries(text);
  const std::size_t count = b.size() - 1;
  std::string candidate;
  auto prefix_fits = [&](std::size_t clusters) {
    candidate.assign(text.substr(0, b[clusters]));
    candidate.append(kEllipsis);
    return fits(candidate);
  };
  std::size_t low = 0, high = count;
  while (low < high) {
    // Rounding up makes `low = mid` advance: with low 3 and high 4, mid is 4, while rounding down
    // would give 3 forever. The search needs `fits` to stay false once a prefix is too long.
    const std::size_t mid = (low + high + 1) / 2;
    if (prefix_fits(mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  std::string out(text.substr(0, b[low]));
  out.append(kEllipsis);
  return out;
}

std::size_t scalar_prefix_at_cluster(std::string_view text, std::uint64_t count) {
  std::size_t bytes = 0;
  std::uint64_t scalars = 0;
  while (bytes < text.size() && scalars < count) {
    ++bytes;
    while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
    ++scalars;
  }
  if (bytes >= text.size()) return text.size();
  const auto b = cluster_boundaries(text);
  auto it = std::upper_bound(b.begin(), b.end(), bytes);
  return static_cast<std::size_t>(*(it - 1));
}

}  // namespace daxo::quorrel_widgets
