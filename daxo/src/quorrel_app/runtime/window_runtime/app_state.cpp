/*
 * Builds the start-up record in one pass from a single time point, which makes the date, the
 * seconds of the day and the month label agree. Members with default initialisers already hold
 * their own cells when the function starts; the code then fills in texts and replaces some handles
 * so that several members share one object.
 */
#include "quorrel_app/runtime/window_runtime/app_state.hpp"

#include "local_settings/local_settings.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo::quorrel_app::runtime {

PageStateGroup page_state_group_new() { return PageStateGroup{}; }

// The modulo keeps the index inside the table for every month value: 13 gives January, and 0 wraps
// as unsigned to index 3, April.
std::string month_label(const CivilDate& date) {
  static constexpr std::array<const char*, 12> kMonths{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};
  return std::string(kMonths[(date.month - 1) % 12]) + " " + std::to_string(date.year);
}

AppState app_state_new(std::chrono::system_clock::time_point now) {
  using daxo_app_shared::AppLanguage;
  using daxo_app_shared::translate;
  AppState s;
  // The settings are the built-in defaults at this point: English.
  const AppLanguage language = AppLanguage::En;
  s.calendar_store = std::make_shared<CalendarStore>();
  // Must follow the creation of the store, since these pointers would otherwise be copied while
  // null.
  s.calendar_page_store = s.dialogs_store = s.wellbeing_store = s.calendar_store;
  // Copies the pointers, not the values, and drops the cells this member made for itself.
  // Replacing a pointer in one group later would separate it from the others.
  s.calendar_group_dialogs = s.calendar_group;
  s.calendar_group_wellbeing = s.calendar_group;

  s.peer_profile_title = std::string(translate(language, 20, 123));
  s.contacts_title = std::string(translate(language, 6, 1));
  s.settings_title = std::string(translate(language, 5, 1));
  s.calendar_title = std::string(translate(language, 4, 6));
  s.sign_in_label = std::string(translate(language, 2, 1));

  // Today: the store has no display time zone yet, so the UTC date.
  const auto days = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd{days};
  s.today = CivilDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day())};
  // Rounding down to the day keeps the difference within 0 to 86399, even before 1970; 01:01:05
  // gives 3665.
  s.seconds_of_day = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now - days).count());
  s.month_label = month_label(s.today);

  // The second group is made as a default and replaced at once by the first.
  s.page_state = page_state_group_new();
  PageStateGroup unused = page_state_group_new();
  (void)unused;

  for (std::size_t i = 0; i < daxo_app_shared::kAppLanguageCount; ++i) {
    auto lang = static_cast<AppLanguage>(i);
    s.event_type_hint.by_language[std::string(daxo_app_shared::app_language_code(lang))] = {
        std::string(translate(lang, 8, 130)), std::string(translate(lang, 8, 131))};
  }
  const std::string waiting(daxo_app_shared::ui_text(13, 22));
  s.wellbeing_status = {waiting, waiting};
  s.page_context_clone = s.page_context;  // the clone refers to the same cells
  return s;
}

}  // namespace daxo::quorrel_app::runtime
