/*
 * Supplies the helpers behind the controller's value types: debug text, layout comparison, clock
 * arithmetic, type ids and names. The metrics switch alone keeps state between calls, a forced
 * value being consulted before the cached environment setting.
 */
#include "quorrel_controller/types.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "quorrel_base/env.hpp"
#include "quorrel_controller/widget.hpp"

namespace daxo::quorrel_controller {

std::string widget_id_debug(WidgetId id) { return "WidgetId(" + std::to_string(id) + ")"; }

std::string layout_rect_debug(const LayoutRect& r) {
  // %g gives six significant digits at most, so four values plus the fixed text fit.
  char buf[160];
  std::snprintf(buf, sizeof buf, "LayoutRect { center: [%g, %g], size: [%g, %g] }",
                static_cast<double>(r.center.x), static_cast<double>(r.center.y),
                static_cast<double>(r.size.x), static_cast<double>(r.size.y));
  return buf;
}

bool layout_params_equal(const LayoutParams& a, const LayoutParams& b) {
  auto limit_eq = [](const std::optional<float>& x, const std::optional<float>& y) {
    if (x.has_value() != y.has_value()) return false;
    // Presence matches here, so testing x covers both dereferences; two empty limits are equal.
    return !x || *x == *y;
  };
  return a.z_index == b.z_index && a.flex == b.flex && a.clip == b.clip && a.hit_mode == b.hit_mode &&
         limit_eq(a.min_width, b.min_width) && limit_eq(a.min_height, b.min_height) &&
         limit_eq(a.max_width, b.max_width) && limit_eq(a.max_height, b.max_height);
}

Instant monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

Instant instant_add_nanos(Instant a, std::uint64_t nanos) {
  // For example, 900000000 + 200000000 carries one second and leaves 100000000.
  const std::uint64_t total = static_cast<std::uint64_t>(a.nanos) + nanos;
  return {a.secs + total / 1000000000ULL, static_cast<std::uint32_t>(total % 1000000000ULL)};
}

std::optional<Instant> earlier_deadline(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a) return b;
  if (!b) return a;
  // Seconds are compared before nanoseconds; a tie returns a.
  return *b < *a ? b : a;
}

namespace {
// Negative means not forced; 0 forces off and 1 forces on.
std::atomic<int> g_metrics_override{-1};
}

bool controller_metrics_enabled() {
  const int forced = g_metrics_override.load(std::memory_order_relaxed);
  if (forced >= 0) return forced != 0;
  // Initialised by the first call that is not forced; later environment changes have no effect.
  static const bool on = daxo::env_switch_on("DAXO_ENABLE_METRICS");
  return on;
}

void set_controller_metrics_enabled_for_testing(bool on) { g_metrics_override.store(on ? 1 : 0); }

TypeId128 detail::type_id_from_signature(std::string_view signature) {
  SipHasher13 hi;
  hi.write("widget-type-hi", 14);
  hi.write(signature.data(), signature.size());
  // The differing prefix keeps this half from repeating the first, which hashes the same
  // signature.
  SipHasher13 lo;
  lo.write("widget-type-lo", 14);
  lo.write(signature.data(), signature.size());
  return {hi.finish(), lo.finish()};
}

std::string_view short_type_name(std::string_view name) {
  const auto pos = name.rfind("::");
  // "a::b::C" gives "C"; the result views the caller's characters, which must outlive it.
  return pos == std::string_view::npos ? name : name.substr(pos + 2);
}

}  // namespace daxo::quorrel_controller
