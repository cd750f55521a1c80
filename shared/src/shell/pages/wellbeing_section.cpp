#include "shell/pages/wellbeing_section.hpp"

#include <algorithm>

namespace daxo_app_shared::shell {

std::uint32_t habit_week_rows(std::uint32_t days_shown, std::uint32_t first_weekday_offset) {
  const std::uint32_t cells = std::min<std::uint32_t>(days_shown, 28) + first_weekday_offset % 7;
  return (cells + 6) / 7;
}

float habit_lines_height(bool goal_line, bool policy_line) {
  const int lines = (goal_line ? 1 : 0) + (policy_line ? 1 : 0);
  return lines == 0 ? 0.0f : lines == 1 ? 18.0f : 38.0f;
}

float habit_card_height(const WellbeingHabitCard& card) {
  const float lines = habit_lines_height(card.goal_line, card.policy_line);
  return 19.0f * static_cast<float>(habit_week_rows(card.days_shown, card.first_weekday_offset)) + 116.0f +
         (lines > 0 ? lines + 8.0f : 0.0f);
}

float habit_item_height(const WellbeingHabitCard& card) { return habit_card_height(card) + 48.0f; }

bool wellbeing_status_item_shown(const WellbeingListSnapshot& s) {
  if (s.held_period != WellbeingPeriod::Habits) return false;
  return (s.habits.empty() && !s.page_pending) || s.status_marker;
}

std::uint64_t wellbeing_item_count(const WellbeingListSnapshot& s) {
  switch (s.held_period) {
    case WellbeingPeriod::Habits:
      return s.habits.size() + 1 + (wellbeing_status_item_shown(s) ? 1 : 0);
    case WellbeingPeriod::Reflections:
      return s.reflections_count + 1;
    case WellbeingPeriod::Affirmations:
      return s.affirmation_texts ? *s.affirmation_texts + 3 : 3;
  }
  return 0;
}

std::vector<float> wellbeing_item_heights(const WellbeingListSnapshot& s) {
  std::vector<float> heights;
  if (s.held_period != WellbeingPeriod::Habits) return heights;
  heights.reserve(s.habits.size() + 2);
  heights.push_back(kWellbeingHeaderHeight);
  for (const WellbeingHabitCard& card : s.habits) heights.push_back(habit_item_height(card));
  if (wellbeing_status_item_shown(s)) heights.push_back(kWellbeingStatusHeight);
  return heights;
}

WellbeingRows wellbeing_rows_decision(const WellbeingFrameCache& cache, const WellbeingListSnapshot& s,
                                      std::uint8_t loading_flag, AppLanguage language, std::uint64_t list_items,
                                      const HabitKeysCache& keys) {
  if (cache.shown_loading == 2) return WellbeingRows::Rebuild;
  const bool changed = loading_flag != cache.shown_loading || s.list_revision != cache.shown_revision;
  const bool same_language = language == cache.shown_language;
  if (!changed && same_language) return WellbeingRows::Leave;
  if (!changed || !same_language) return WellbeingRows::Rebuild;
  const bool cards_only = s.held_period == WellbeingPeriod::Habits && (!s.habits.empty() || s.page_pending) &&
                          !s.status_marker && list_items == s.habits.size() + 1;
  if (!cards_only || !keys.keys || keys.card_format != s.card_format || keys.keys->size() != s.habits.size()) {
    return WellbeingRows::Rebuild;
  }
  for (std::size_t i = 0; i < s.habits.size(); ++i) {
    if ((*keys.keys)[i] != s.habits[i].key) return WellbeingRows::Rebuild;
  }
  return WellbeingRows::UpdateInPlace;
}

HabitKeysCache habit_keys_after_rebuild(const WellbeingListSnapshot& s) {
  HabitKeysCache cache;
  cache.card_format = s.card_format;
  if (s.held_period != WellbeingPeriod::Habits || wellbeing_status_item_shown(s)) return cache;
  std::vector<std::string> keys;
  keys.reserve(s.habits.size());
  for (const WellbeingHabitCard& card : s.habits) keys.push_back(card.key);
  cache.keys = std::move(keys);
  return cache;
}

}  // namespace daxo_app_shared::shell
