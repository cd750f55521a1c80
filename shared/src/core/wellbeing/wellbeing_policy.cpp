/*
 * Turns a server time in milliseconds into a calendar date in a named zone, and uses such dates to
 * pick the policy in force. Both selections hand policy_in_force a callable that supplies the day:
 * one answers the same fixed day for each policy, the other works out today in the policy's own
 * zone and remembers it for the rest of the call. Bad input to local_date_in_zone gives none,
 * while habit_current_policy aborts on an empty list, an unknown zone or an unsupported time.
 */
#include "core/wellbeing/wellbeing_policy.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;

namespace {

[[noreturn]] void broken_invariant(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

}  // namespace

std::optional<std::string> local_date_in_zone(std::int64_t utc_ms, std::string_view zone_name) {
  const qt::TimeZone* zone = qt::find_time_zone(zone_name);
  if (zone == nullptr) return std::nullopt;
  std::optional<std::int64_t> day = qt::local_date_of_utc_ms(zone, utc_ms);
  if (!day) return std::nullopt;
  return qt::format_date_text(*day);
}

const VersionedPolicy* policy_for_date(const std::vector<VersionedPolicy>& policies, std::string_view day) {
  return policy_in_force(policies, [day](const Policy&) { return day; });
}

namespace {

// Today in one zone, as a date text kept inline (no allocation for the years
// 0000 to 9999).
struct ZoneDay {
  std::string_view zone;
  char text[10];
  std::string_view date() const { return std::string_view(text, 10); }
};

// Fills exactly ten characters without a terminator, which is why date() views a fixed length. For
// 5 March 2024 the month digits are 3 / 10 = 0 and 3 % 10 = 3, giving "03". On false, out is
// untouched.
bool write_day(std::int64_t day, char (&out)[10]) {
  std::optional<qt::CivilDate> civil = qt::civil_from_days(day);
  if (!civil || civil->year < 0 || civil->year > 9999) return false;
  const unsigned y = static_cast<unsigned>(civil->year);
  const char digits[] = {char('0' + y / 1000), char('0' + y / 100 % 10), char('0' + y / 10 % 10), char('0' + y % 10),
                         '-', char('0' + civil->month / 10), char('0' + civil->month % 10), '-',
                         char('0' + civil->day / 10), char('0' + civil->day % 10)};
  for (int i = 0; i < 10; ++i) out[i] = digits[i];
  return true;
}

}  // namespace

const VersionedPolicy& habit_current_policy(const HabitWithPolicies& habit) {
  if (habit.policies.empty()) broken_invariant("validated nonempty policies");
  // Today per zone, each zone looked up once; a date beyond the four-digit
  // years is compared as its full text.
  constexpr std::size_t kInline = 8;
  ZoneDay inline_days[kInline];
  std::size_t used = 0;
  std::vector<std::pair<std::string_view, std::string>> other_days;
  auto day_of = [&](const Policy& policy) -> std::string_view {
    for (std::size_t i = 0; i < used; ++i) {
      if (inline_days[i].zone == policy.time_zone) return inline_days[i].date();
    }
    for (const auto& [zone, date] : other_days) {
      if (zone == policy.time_zone) return date;
    }
    const qt::TimeZone* zone = qt::find_time_zone(policy.time_zone);
    if (zone == nullptr) broken_invariant("validated zone");
    std::optional<std::int64_t> day = qt::local_date_of_utc_ms(zone, habit.server_now_ms);
    if (!day) broken_invariant("validated server time");
    // A slot counts only after used++, so a date that write_day refuses leaves it free for the
    // next zone.
    if (used < kInline && write_day(*day, inline_days[used].text)) {
      inline_days[used].zone = policy.time_zone;
      return inline_days[used++].date();
    }
    // The returned view holds only until the next insertion, which may move the strings;
    // policy_in_force compares each day before it asks for another.
    other_days.emplace_back(policy.time_zone, qt::format_date_text(*day));
    return other_days.back().second;
  };
  const VersionedPolicy* in_force = policy_in_force(habit.policies, day_of);
  // front() is the earliest policy only because the fetch orders the list by effective_from.
  return in_force ? *in_force : habit.policies.front();
}

}  // namespace daxo_app_shared::wellbeing
