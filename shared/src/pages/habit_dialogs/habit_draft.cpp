/*
 * Turns the raw texts of a habit draft into the records to be stored. The converter copies the
 * draft's habit and policy, then works on the copies in a fixed order: title, question, colours,
 * schedule, goal, answer, unit. Each helper either writes into the copied policy or returns a
 * value, and the first refusal drops the copies, so a half-written policy never gets out. Decimal
 * targets go through the shared decimal reader, whole numbers through the integer parsers here.
 * The schedule has to come before the goal, because its mode decides where the goal is stored.
 */
#include "pages/habit_dialogs/habit_draft.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/ids/uuid.hpp"
#include "pages/habit_dialogs/habit_decimal_input.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

using wellbeing::ChecklistItem;
using wellbeing::Goal;

// Ends the process when no uuid can be made, so callers always get a usable text and need no error
// path.
std::string fresh_uuid() {
  auto uuid = ids::new_uuid_v4();
  if (!uuid.ok()) {
    std::fputs("habit draft: the random source failed; no uuid can be made\n", stderr);
    std::abort();
  }
  return ids::uuid_text(*uuid);
}

std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

// NUL is valid UTF-8, so the encoding check alone would let it through.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Valid UTF-8 without NUL and at most `max` scalars.
bool text_fits(std::string_view text, std::size_t max) {
  // Validity is tested before the count, which means nothing on broken UTF-8.
  return !has_nul(text) && daxo::is_valid_utf8(text) && utf8_scalar_count(text) <= max;
}

bool colour_ok(std::string_view colour) {
  if (colour.empty()) return true;
  // The size is tested first, so the index that follows stays in range. Short forms such as "#abc"
  // fail here.
  if (colour.size() != 7 || colour[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    if (daxo::ascii_hex_digit(colour[i]) < 0) return false;
  }
  return true;
}

// ASCII digits only, at least one.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An optional "+" then digits, as an unsigned number no larger than `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so the value never wraps. With a maximum of 255 and "25"
    // read so far, a next digit 5 gives a limit of 25 and passes, while 6 gives (255 - 6) / 10 =
    // 24 and is refused. The subtraction needs a maximum of at least 9, which each caller here
    // passes.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// An optional "+" or "-" then digits, as a signed 64-bit number.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The magnitude of the smallest 64-bit number, one more than the largest: "-9223372036854775808"
  // is read, the same digits without the sign are not.
  constexpr auto kMaxMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  const auto magnitude = parse_unsigned(text, negative ? kMaxMagnitude : kMaxMagnitude - 1);
  if (!magnitude) return std::nullopt;
  // Negated as an unsigned number, where wrapping is defined; negating the largest magnitude as a
  // signed number would overflow. For 5 this is 2^64 - 5, which converts to -5.
  if (negative) return static_cast<std::int64_t>(0 - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

// The schedule of the draft's choice, written into `policy`.
bool apply_schedule(const HabitDraft& draft, wellbeing::Policy& policy) {
  wellbeing::Schedule& schedule = policy.schedule;
  if (draft.schedule_choice == "daily") {
    schedule.mode = "fixed";
    schedule.frequency = "daily";
    schedule.weekdays.clear();
    return true;
  }
  if (draft.schedule_choice == "weekly_quota") {
    // The 255 merely bounds the parse; the range that counts is 1 to 7, tested next.
    const auto quota = parse_unsigned(daxo::trim_unicode_whitespace(draft.weekly_quota), 255);
    if (!quota || *quota < 1 || *quota > 7) return false;
    schedule.mode = "quota";
    schedule.frequency.clear();
    schedule.weekdays.clear();
    schedule.period = "week";
    schedule.metric = "successful_days";
    schedule.week_start = 1;
    return true;
  }
  if (draft.schedule_choice == "selected") {
    if (draft.selected_weekdays.empty()) return false;
    schedule.mode = "fixed";
    schedule.frequency = "weekly";
    schedule.weekdays = draft.selected_weekdays;
    return true;
  }
  return false;
}

// Picks the goal by answer kind. Yes/no and checklist answers ignore the typed target fields; the
// numeric kinds go by the comparator. The goal starts from its defaults, so a field the comparator
// does not use is never copied: text left in goal_maximum has no effect on "at_least".
std::optional<Goal> goal_of(const HabitDraft& draft) {
  const std::string& kind = draft.policy.answer.kind;
  Goal goal;
  if (kind == "boolean") {
    goal.comparator = "boolean";
    goal.expected = draft.policy.goal.expected;
    return goal;
  }
  if (kind == "checklist") {
    goal.comparator = "checklist";
    return goal;
  }
  if (kind != "rating" && kind != "quantity" && kind != "duration") return std::nullopt;
  const std::string& comparator = draft.goal_comparator;
  if (comparator == "record_only") {
    goal.comparator = comparator;
    return goal;
  }
  const bool between = comparator == "between";
  if (!between && comparator != "at_least" && comparator != "at_most" && comparator != "exactly") {
    return std::nullopt;
  }
  auto value = habit_goal_value_text(kind, draft.goal_value);
  if (!value) return std::nullopt;
  goal.comparator = comparator;
  goal.value = std::move(*value);
  if (between) {
    auto maximum = habit_goal_value_text(kind, draft.goal_maximum);
    if (!maximum) return std::nullopt;
    // Compared as millionths, not as text: "2" and "2.0" are both 2,000,000 and pass as equal
    // bounds, and "10" counts as above "9". For durations both sides are already milliseconds.
    const auto low = parse_decimal_input(goal.value);
    const auto high = parse_decimal_input(*maximum);
    if (!low || !high || *high < *low) return std::nullopt;
    goal.maximum = std::move(*maximum);
  }
  return goal;
}

// The canonical text of a typed rating bound, or none.
std::optional<std::string> rating_number(std::string_view typed) {
  const auto value = parse_signed(daxo::trim_unicode_whitespace(typed));
  if (!value) return std::nullopt;
  // Writing the number out again drops blanks, a plus sign and leading zeros: " +5" becomes "5",
  // "-0" becomes "0".
  std::string text = std::to_string(*value);
  // A 64-bit number can have 19 digits but the decimal reader takes 18, so 1000000000000000000 is
  // refused here although it parsed.
  if (!parse_decimal_input(text)) return std::nullopt;
  return text;
}

// Completes the answer for its kind, and the checklist too when that is the kind. The currency is
// read from the copied answer and rewritten in place; rating bounds and checklist lines come from
// the draft's raw texts.
bool apply_answer(const HabitDraft& draft, wellbeing::Policy& policy) {
  wellbeing::Answer& answer = policy.answer;
  const std::string kind = answer.kind;
  if (kind == "rating") {
    const auto minimum = rating_number(draft.rating_minimum);
    const auto maximum = rating_number(draft.rating_maximum);
    const auto step = rating_number(draft.rating_step);
    if (!minimum || !maximum || !step) return false;
    // stoll cannot throw here, since these texts were written from 64-bit numbers. Equal bounds
    // are allowed.
    if (std::stoll(*maximum) < std::stoll(*minimum) || std::stoll(*step) < 1) return false;
    answer.minimum = *minimum;
    answer.maximum = *maximum;
    answer.step = *step;
    answer.currency.clear();
    return true;
  }
  if (kind == "quantity") {
    if (!daxo::is_valid_utf8(answer.currency)) return false;
    std::string currency = trimmed(answer.currency);
    for (char& c : currency) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (!currency.empty()) {
      // Counting bytes is enough: any byte of a longer character fails the A to Z test that
      // follows.
      if (currency.size() != 3) return false;
      for (const char c : currency) {
        if (c < 'A' || c > 'Z') return false;
      }
    }
    answer.currency = std::move(currency);
    return true;
  }
  if (kind == "duration") {
    // Matches habit_goal_value_text, which turns the typed minutes into milliseconds.
    answer.unit = "ms";
    answer.currency.clear();
    return true;
  }
  if (kind == "checklist") {
    if (!daxo::is_valid_utf8(draft.checklist_text)) return false;
    const std::vector<std::string> lines = checklist_lines(draft.checklist_text);
    if (lines.empty() || lines.size() > kChecklistMaxItems) return false;
    for (const std::string& line : lines) {
      if (!text_fits(line, kChecklistLineMaxScalars)) return false;
    }
    // Reached once every line has passed. The item uuids are new on each conversion, so converting
    // one draft twice gives different items.
    policy.checklist = checklist_items_from_lines(lines);
    answer.currency.clear();
    return true;
  }
  if (kind == "boolean") {
    answer.currency.clear();
    return true;
  }
  return false;
}

}  // namespace

std::size_t utf8_scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts once, for
    // its first byte.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

HabitDraft habit_draft_new(std::string_view date, std::string_view time_zone) {
  HabitDraft draft;
  wellbeing::Habit& habit = draft.habit;
  habit.uuid = fresh_uuid();
  habit.colour = kHabitDefaultColour;
  habit.colour2 = kHabitDefaultColour2;
  habit.colour3 = kHabitDefaultColour3;
  habit.time_of_day = "anytime";
  habit.start_date = std::string(date);

  // These values remain only where nothing below overwrites them: answer, schedule, goal and end
  // are replaced whole, so none of their starting contents stay behind.
  draft.policy = wellbeing::policy_starting_values();
  wellbeing::Policy& policy = draft.policy;
  policy.uuid = fresh_uuid();
  policy.habit_uuid = habit.uuid;
  policy.effective_from = std::string(date);
  policy.time_zone = std::string(time_zone);
  policy.state = "active";
  policy.answer = wellbeing::Answer{};
  policy.answer.kind = "boolean";
  policy.schedule = wellbeing::Schedule{};
  policy.schedule.mode = "fixed";
  policy.schedule.frequency = "daily";
  policy.goal = Goal{};
  policy.goal.comparator = "boolean";
  policy.goal.expected = true;
  policy.day_goal.reset();
  policy.end = wellbeing::EndCondition{};
  policy.version = 0;
  policy.interrupted_on_start = false;

  // Has no effect while the answer is yes/no, whose goal comes from policy.goal; it applies once
  // the kind becomes rating, quantity or duration.
  draft.goal_comparator = "record_only";
  draft.rating_minimum = "0";
  draft.rating_maximum = "10";
  draft.rating_step = "1";
  // Filled in although the choice is "daily", so that switching to "selected" gives a valid
  // schedule at once. The weekly quota below is preset for the same reason.
  draft.selected_weekdays = {1, 2, 3, 4, 5, 6, 7};
  draft.schedule_choice = "daily";
  draft.weekly_quota = "2";
  return draft;
}

std::optional<CreateHabit> habit_draft_to_create(const HabitDraft& draft) {
  CreateHabit out{draft.habit, draft.policy};
  wellbeing::Habit& habit = out.habit;
  wellbeing::Policy& policy = out.policy;
  habit.time_of_day = "anytime";
  habit.description.clear();

  if (has_nul(habit.title) || !daxo::is_valid_utf8(habit.title)) return std::nullopt;
  // Trimmed before the length is measured, so blanks around the title do not count. The question
  // is neither trimmed nor required.
  habit.title = trimmed(habit.title);
  if (habit.title.empty() || utf8_scalar_count(habit.title) > kHabitTitleMaxScalars) return std::nullopt;
  if (!text_fits(habit.question, kHabitQuestionMaxScalars)) return std::nullopt;
  if (!colour_ok(habit.colour) || !colour_ok(habit.colour2) || !colour_ok(habit.colour3)) return std::nullopt;

  if (!apply_schedule(draft, policy)) return std::nullopt;
  std::optional<Goal> goal = goal_of(draft);
  if (!goal) return std::nullopt;
  // Under a quota the draft's goal judges a single day and moves to day_goal, while the policy's
  // goal becomes the number of days. A quota of "2" with "at least 2.5" stores day_goal 2.5 and
  // goal "2". A record-only goal is refused, as it sets no target for a day to meet.
  if (policy.schedule.mode == "quota") {
    if (goal->comparator == "record_only") return std::nullopt;
    // The days are stored as the number's own text: "+3" and " 03 " are 3,
    // which every reader of a goal value accepts.
    const auto quota = parse_unsigned(daxo::trim_unicode_whitespace(draft.weekly_quota), 255);
    policy.day_goal = std::move(*goal);
    policy.goal = Goal{};
    policy.goal.comparator = "at_least";
    // Read without a test because apply_schedule has already parsed the same text and found it
    // between 1 and 7.
    policy.goal.value = std::to_string(*quota);
  } else {
    policy.goal = std::move(*goal);
    policy.day_goal.reset();
  }

  if (!apply_answer(draft, policy)) return std::nullopt;
  // Checked after apply_answer, which replaces the unit of a duration; the limit applies to the
  // unit that will be stored.
  if (!text_fits(policy.answer.unit, kHabitUnitMaxScalars)) return std::nullopt;
  return out;
}

std::optional<std::string> habit_goal_value_text(std::string_view answer_kind, std::string_view typed) {
  if (answer_kind == "duration") {
    std::string_view text = daxo::trim_unicode_whitespace(typed);
    const auto minutes = parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
    if (!minutes) return std::nullopt;
    constexpr std::uint64_t kMsPerMinute = 60'000;
    // Tested by division, since the product itself could wrap and look like a small valid number.
    if (*minutes > std::numeric_limits<std::uint64_t>::max() / kMsPerMinute) return std::nullopt;
    std::string ms = std::to_string(*minutes * kMsPerMinute);
    if (!parse_decimal_input(ms)) return std::nullopt;
    return ms;
  }
  if (!parse_decimal_input(typed)) return std::nullopt;
  return trimmed(typed);
}

std::vector<std::string> checklist_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = daxo::trim_unicode_whitespace(line);
    if (!line.empty()) lines.emplace_back(line);
    // Has to leave before the next line: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last line forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<ChecklistItem> checklist_items_from_lines(const std::vector<std::string>& lines) {
  std::vector<ChecklistItem> items;
  items.reserve(lines.size());
  for (const std::string& line : lines) items.push_back(ChecklistItem{fresh_uuid(), line, true});
  return items;
}

}  // namespace daxo_app_shared::habit_dialogs
