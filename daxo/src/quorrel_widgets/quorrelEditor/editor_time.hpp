// The editor's time: instants of the basic widgets' injectable monotonic
// clock, with the two operations the editor needs on them.
#pragma once

#include <chrono>
#include <cstdint>

#include "quorrel_widgets/core/clock.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

using EditorInstant = quorrel_widgets::Instant;

// `t` plus `d` (not negative); an overflow stops the program ("overflow when
// adding duration to instant").
inline EditorInstant editor_after(EditorInstant t, std::chrono::nanoseconds d) {
  return checked_add_nanos(t, d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0);
}

// The time from `since` to `now`; zero when `now` is earlier, saturating.
inline std::chrono::nanoseconds editor_elapsed(EditorInstant now, EditorInstant since) {
  if (now <= since) return std::chrono::nanoseconds{0};
  const std::uint64_t secs = now.secs - since.secs;
  constexpr std::uint64_t kMaxSecs = 9'000'000'000ULL;  // about 285 years: fits int64 nanoseconds
  if (secs >= kMaxSecs) return std::chrono::nanoseconds{static_cast<std::int64_t>(kMaxSecs * 1'000'000'000ULL)};
  const auto ns = static_cast<std::int64_t>(secs * 1'000'000'000ULL) + static_cast<std::int64_t>(now.nanos) -
                  static_cast<std::int64_t>(since.nanos);
  return std::chrono::nanoseconds{ns};
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
