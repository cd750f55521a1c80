// The wellbeing page's list decisions: how many items the list holds, how
// high each is, and whether a frame rebuilds the rows, updates the habit
// cards in place or leaves them. They read a snapshot of the wellbeing
// controller's state (`WellbeingListSnapshot`); the controller, the list's
// item builder and the cards belong to the wellbeing subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "languages/translations.hpp"

namespace daxo_app_shared::shell {

// The periods of the wellbeing page.
enum class WellbeingPeriod : std::uint8_t { Habits = 0, Reflections = 1, Affirmations = 2 };

// What a habit card's height depends on.
struct WellbeingHabitCard {
  std::string key;
  std::uint32_t days_shown = 0;
  // The weekday offset of the first shown day (taken modulo 7).
  std::uint32_t first_weekday_offset = 0;
  bool goal_line = false;
  bool policy_line = false;
};

// The controller state the list reads.
struct WellbeingListSnapshot {
  WellbeingPeriod held_period = WellbeingPeriod::Habits;
  std::vector<WellbeingHabitCard> habits;
  bool page_pending = false;
  // An error, notice or special card is shown after the habits.
  bool status_marker = false;
  std::uint64_t reflections_count = 0;
  // The number of affirmation texts; none without an affirmation setup.
  std::optional<std::uint64_t> affirmation_texts;
  std::uint64_t list_revision = 0;
  std::uint8_t card_format = 0;
};

inline constexpr float kWellbeingHeaderHeight = 71.5f;
inline constexpr float kWellbeingStatusHeight = 112.0f;

// ceil((min(days, 28) + offset mod 7) / 7).
std::uint32_t habit_week_rows(std::uint32_t days_shown, std::uint32_t first_weekday_offset);
// The goal and policy lines: 18 per line and 2 between two (0, 18 or 38).
float habit_lines_height(bool goal_line, bool policy_line);
// 19 per week row + 116, and the lines block + 8 when it is shown.
float habit_card_height(const WellbeingHabitCard& card);
// The card and 48 around it.
float habit_item_height(const WellbeingHabitCard& card);

// The status item follows the habits when there are none and no page is
// pending, or when a status marker is present (habits period only).
bool wellbeing_status_item_shown(const WellbeingListSnapshot& s);
// Habits: the header, the habits and the status item when shown;
// reflections: their count + 1; affirmations: 3, plus the texts.
std::uint64_t wellbeing_item_count(const WellbeingListSnapshot& s);
// The habits period's item heights (header, habits, status item); empty for
// the other periods.
std::vector<float> wellbeing_item_heights(const WellbeingListSnapshot& s);

// What the list last showed: revision, loading flag (2: nothing yet) and
// language.
struct WellbeingFrameCache {
  std::uint64_t shown_revision = 0;
  std::uint8_t shown_loading = 2;
  AppLanguage shown_language = AppLanguage::En;
};
// The habit keys the cards were built from (none: not valid) and the card
// format they were taken under.
struct HabitKeysCache {
  std::optional<std::vector<std::string>> keys;
  std::uint8_t card_format = 0;
};

enum class WellbeingRows : std::uint8_t { Leave, UpdateInPlace, Rebuild };
// The rows decision of a frame: nothing shown yet rebuilds; no change of
// revision, loading flag or language leaves the rows; a change in the same
// language updates the habit cards in place when the list still holds
// exactly the cached habits (same keys in order, same card format, the
// habits period, no status item, item count habits + 1); else it rebuilds.
WellbeingRows wellbeing_rows_decision(const WellbeingFrameCache& cache, const WellbeingListSnapshot& s,
                                      std::uint8_t loading_flag, AppLanguage language, std::uint64_t list_items,
                                      const HabitKeysCache& keys);
// After a rebuild: the habits' keys on the habits period without the status
// item, else not valid.
HabitKeysCache habit_keys_after_rebuild(const WellbeingListSnapshot& s);

}  // namespace daxo_app_shared::shell
