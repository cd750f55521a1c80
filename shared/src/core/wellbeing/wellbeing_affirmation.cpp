/*
 * Checks the configuration of an affirmation automation and the selections made from it. The
 * configuration check is a chain of early returns whose answer is only valid or invalid. A
 * selection is first read from the JSON body of its record, then compared with the fields of that
 * record and with the configuration passed in; a mismatch gives one refusal code, whatever the
 * reason. That comparison takes the configuration as it stands and does not run the configuration
 * check itself.
 */
#include "core/wellbeing/wellbeing_affirmation.hpp"

#include <algorithm>

#include "core/wellbeing/wellbeing_request.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

// Scalar values of valid UTF-8: every byte that does not continue one.
std::size_t scalar_count(std::string_view text) noexcept {
  // A continuation byte has the form 10xxxxxx, so the mask leaves 0x80. For the two bytes C3 A9
  // the first counts and the second does not, which gives 1.
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Reads two characters from `at` without a bounds check, so the caller must have tested the
// length.
bool two_digits(std::string_view text, std::size_t at, int limit) {
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  return (a - '0') * 10 + (b - '0') <= limit;
}

}  // namespace

bool is_canonical_hh_mm(std::string_view text) noexcept {
  // The length test has to come first, since it keeps the indexing here and in two_digits within
  // the text. "24:00" has the right shape but fails because 24 > 23.
  return text.size() == 5 && text[2] == ':' && two_digits(text, 0, 23) && two_digits(text, 3, 59);
}

bool is_valid_affirmation_seed(std::string_view text) noexcept {
  return text.find('\0') == std::string_view::npos && scalar_count(text) <= kMaxAffirmationSeedScalars;
}

bool weekday_list_contains(std::int64_t weekday, const std::vector<std::int64_t>& weekdays) noexcept {
  return std::find(weekdays.begin(), weekdays.end(), weekday) != weekdays.end();
}

bool affirmation_config_invalid(const AffirmationConfig& c) {
  // Tested first, so these limits also bound the pairwise UUID comparisons below.
  if (c.texts.size() > kMaxAffirmationTexts || c.reminders.size() > kMaxAffirmationReminders) return true;
  if (!is_canonical_iso_date(c.start_date)) return true;
  if (c.time_zone == "Local" || daxo::quorrel_time::find_time_zone(c.time_zone) == nullptr) return true;
  if (c.rotation != "shuffle" && c.rotation != "sequential") return true;
  if (!is_valid_affirmation_seed(c.seed)) return true;
  for (std::size_t i = 0; i < c.texts.size(); ++i) {
    const AffirmationText& t = c.texts[i];
    if (!is_non_nil_uuid_any_form(t.uuid)) return true;
    for (std::size_t j = 0; j < i; ++j) {
      // Compares the spelling, not the value: the same UUID in another letter case counts as
      // different.
      if (c.texts[j].uuid == t.uuid) return true;
    }
    // Disabled texts are held to the same rules as enabled ones.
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
    // An empty list passes. With only seven values allowed and no repeats, the loop returns by the
    // eighth entry at the latest.
    for (std::size_t k = 0; k < r.weekdays.size(); ++k) {
      if (r.weekdays[k] < 1 || r.weekdays[k] > 7) return true;
      for (std::size_t l = 0; l < k; ++l) {
        if (r.weekdays[l] == r.weekdays[k]) return true;
      }
    }
  }
  // A disabled automation may have its texts and reminders all switched off, but it has still had
  // to pass the rules above.
  if (c.enabled) {
    const bool text_on = std::any_of(c.texts.begin(), c.texts.end(), [](const AffirmationText& t) { return t.enabled; });
    const bool reminder_on = std::any_of(c.reminders.begin(), c.reminders.end(), [](const Reminder& r) { return r.enabled; });
    if (!text_on || !reminder_on) return true;
  }
  return false;
}

}  // namespace daxo_app_shared::wellbeing

namespace daxo_app_shared::wellbeing {

namespace {

// Days from 1970-01-01 to 1 January of `year` (proleptic Gregorian).
constexpr std::int64_t epoch_day_of_year_start(std::int64_t year) noexcept {
  const std::int64_t y = year - 1;  // March-based year of 1 January
  // Division truncates toward zero, so a negative y is lowered by 399 first to round down: y = -1
  // gives era -1 and yoe 399, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = 306;  // 1 January in a March-based year
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days. For 1970, era is 4 and doe is 135080, so 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// A half-open range: 1 January of -262143 is accepted, 1 January of 262143 is not.
constexpr std::int64_t kFirstSelectionDay = epoch_day_of_year_start(-262143);
constexpr std::int64_t kPastLastSelectionDay = epoch_day_of_year_start(262143);
static_assert(epoch_day_of_year_start(1970) == 0 && epoch_day_of_year_start(2000) == 10957);

daxo::Status read_selection(json::JsonReader& reader, AffirmationSelection& out) {
  static constexpr json::FieldSpec kFields[] = {
      {"text_uuid", true, json::FieldType::String},     {"text", true, json::FieldType::String},
      {"date", true, json::FieldType::String},          {"reminder_uuid", true, json::FieldType::String},
      {"at_ms", true, json::FieldType::Integer},        {"config_version", true, json::FieldType::Integer}};
  // The index i follows kFields: 0 to 3 are these strings, 4 is at_ms and 5 is config_version, so
  // both lists must change together.
  std::string* const texts[] = {&out.text_uuid, &out.text, &out.date, &out.reminder_uuid};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    if (i < 4) return reader.read_string(*texts[i]);
    auto value = reader.read_i64();
    DAXO_TRY_STATUS(value);
    (i == 4 ? out.at_ms : out.config_version) = *value;
    return daxo::ok_status();
  });
}

}  // namespace

daxo::Result<AffirmationSelection> parse_affirmation_selection_text(std::string_view text) {
  json::JsonReader reader(text);
  AffirmationSelection out;
  if (auto st = read_selection(reader, out); !st) return st.error();
  // Refuses a body that goes on after the selection.
  if (auto st = reader.expect_end(); !st) return st.error();
  return out;
}

Outcome<AffirmationSelection, std::string> affirmation_selection_from_record(std::string_view owner_uuid,
                                                                            const AffirmationConfig& config,
                                                                            const Record& record) {
  const std::string refused = "219910";
  if (record.deleted) return refused;
  daxo::Result<AffirmationSelection> read = parse_affirmation_selection_text(record.body);
  if (!read.ok()) return refused;
  const AffirmationSelection& s = *read;
  if (record.kind != "affirmation_selection" || record.version != 0 || !record.revision.empty()) return refused;
  if (!config.enabled || !record.parent_uuid.empty() || record.date != s.date) return refused;
  // Recomputing the id ties the record to its owner, reminder and date; a selection filed under
  // another owner does not match.
  if (record.uuid != wellbeing_stable_uuid(owner_uuid, "affirmation_selection", s.reminder_uuid, s.date)) {
    return refused;
  }
  if (s.config_version != config.version || !is_canonical_iso_date(s.date)) return refused;
  // Byte order is date order only for canonical dates, so s.date is tested just before.
  if (std::string_view(s.date) < std::string_view(config.start_date)) return refused;
  const bool text_found = std::any_of(config.texts.begin(), config.texts.end(), [&](const AffirmationText& t) {
    return t.uuid == s.text_uuid && t.enabled && t.text == s.text;
  });
  const bool reminder_found = std::any_of(config.reminders.begin(), config.reminders.end(),
                                          [&](const Reminder& r) { return r.uuid == s.reminder_uuid && r.enabled; });
  if (!text_found || !reminder_found) return refused;
  // Moves the day count to days since 1970-01-01, the scale of the two bounds.
  const std::int64_t day = daxo::quorrel_time::utc_day_of_ms(s.at_ms) - daxo::quorrel_time::kUnixEpochDay;
  if (day < kFirstSelectionDay || day >= kPastLastSelectionDay) return refused;
  // `s` refers into `read`, so the move has to come last.
  return std::move(read).value();
}

}  // namespace daxo_app_shared::wellbeing
