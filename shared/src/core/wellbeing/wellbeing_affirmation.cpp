#include "core/wellbeing/wellbeing_affirmation.hpp"

#include <algorithm>

#include "core/wellbeing/wellbeing_request.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

// Scalar values of valid UTF-8: every byte that does not continue one.
std::size_t scalar_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool two_digits(std::string_view text, std::size_t at, int limit) {
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  return (a - '0') * 10 + (b - '0') <= limit;
}

}  // namespace

bool is_canonical_hh_mm(std::string_view text) noexcept {
  return text.size() == 5 && text[2] == ':' && two_digits(text, 0, 23) && two_digits(text, 3, 59);
}

bool is_valid_affirmation_seed(std::string_view text) noexcept {
  return text.find('\0') == std::string_view::npos && scalar_count(text) <= kMaxAffirmationSeedScalars;
}

bool weekday_list_contains(std::int64_t weekday, const std::vector<std::int64_t>& weekdays) noexcept {
  return std::find(weekdays.begin(), weekdays.end(), weekday) != weekdays.end();
}

bool affirmation_config_invalid(const AffirmationConfig& c) {
  if (c.texts.size() > kMaxAffirmationTexts || c.reminders.size() > kMaxAffirmationReminders) return true;
  if (!is_canonical_iso_date(c.start_date)) return true;
  if (c.time_zone == "Local" || daxo::quorrel_time::find_time_zone(c.time_zone) == nullptr) return true;
  if (c.rotation != "shuffle" && c.rotation != "sequential") return true;
  if (!is_valid_affirmation_seed(c.seed)) return true;
  for (std::size_t i = 0; i < c.texts.size(); ++i) {
    const AffirmationText& t = c.texts[i];
    if (!is_non_nil_uuid_any_form(t.uuid)) return true;
    for (std::size_t j = 0; j < i; ++j) {
      if (c.texts[j].uuid == t.uuid) return true;
    }
    if (daxo::trim_unicode_whitespace(t.text).empty() || t.text.find('\0') != std::string::npos ||
        scalar_count(t.text) > kMaxAffirmationTextScalars) {
      return true;
    }
  }
  for (std::size_t i = 0; i < c.reminders.size(); ++i) {
    const Reminder& r = c.reminders[i];
    if (!is_non_nil_uuid_any_form(r.uuid)) return true;
    for (std::size_t j = 0; j < i; ++j) {
      if (c.reminders[j].uuid == r.uuid) return true;
    }
    if (!is_canonical_hh_mm(r.time)) return true;
    for (std::size_t k = 0; k < r.weekdays.size(); ++k) {
      if (r.weekdays[k] < 1 || r.weekdays[k] > 7) return true;
      for (std::size_t l = 0; l < k; ++l) {
        if (r.weekdays[l] == r.weekdays[k]) return true;
      }
    }
  }
  if (c.enabled) {
    const bool text_on = std::any_of(c.texts.begin(), c.texts.end(), [](const AffirmationText& t) { return t.enabled; });
    const bool reminder_on = std::any_of(c.reminders.begin(), c.reminders.end(), [](const Reminder& r) { return r.enabled; });
    if (!text_on || !reminder_on) return true;
  }
  return false;
}

}  // namespace daxo_app_shared::wellbeing
