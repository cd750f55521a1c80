#include "pages/wellbeing/wellbeing_reflection_draft.hpp"

#include "pages/wellbeing/wellbeing_reflection_requests.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;

namespace {

bool item_text_fits(std::string_view text) {
  return text.find('\0') == std::string_view::npos && scalar_count(text) <= kMaxReflectionText;
}

}  // namespace

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::optional<WellbeingRequest> reflection_change_from_draft(const ReflectionDraft& draft,
                                                             std::string_view generation) {
  const Reflection& r = draft.reflection;
  if (draft.remove) {
    if (!draft.stored || draft.expected_version <= 0) return std::nullopt;
    return reflection_delete_request(generation, r.date, draft.expected_version, draft.revision);
  }
  // The date must write back to the same text (2024-3-5 does not).
  const std::optional<std::int64_t> day = qt::parse_date_text(r.date);
  if (!day || qt::format_date_text(*day) != r.date) return std::nullopt;
  const qt::TimeZone* zone = qt::find_time_zone(r.time_zone);
  if (zone == nullptr) return std::nullopt;
  const std::optional<std::int64_t> today = qt::local_date_of_utc_ms(zone, draft.now_ms);
  if (!today || *day > *today) return std::nullopt;
  if (r.items.size() != kReflectionItems) return std::nullopt;
  for (const ReflectionItem& item : r.items) {
    if (!item_text_fits(item.text) || !item_text_fits(item.why)) return std::nullopt;
    if (r.complete && daxo::trim_unicode_whitespace(item.text).empty()) return std::nullopt;
  }
  Reflection sent = r;
  if (!sent.complete) {
    // Empty items at the end go; one in the middle or of spaces stays.
    while (!sent.items.empty() && sent.items.back().text.empty() && sent.items.back().why.empty()) {
      sent.items.pop_back();
    }
  }
  return reflection_put_request(generation, sent, draft.expected_version, draft.revision);
}

}  // namespace daxo_app_shared::wellbeing
