// Device-local preferences (`LocalSettings`): user-interface language, colour
// theme, the page shown at start, four reminder and notification flags and
// three calendar gesture flags. Stored as one compact JSON object under
// "tovracal.local_settings" in the secure store and cached for the process
// behind the settings lock.
//
// Failure rules:
// - Before the native services are installed every read gives the built-in
//   defaults (English) and nothing is cached.
// - A stored text that is not a valid record, or a first-run save that fails,
//   makes the process use the defaults with the system language from then on;
//   the warning is logged once. A later change or whole-record save may write
//   over the corrupt text: that is how the user repairs it.
// - A secure-store read error is not cached (the next call reads again) and
//   nothing is ever written while the stored value could not be read, so a
//   value that merely failed to load is never lost.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/app_language.hpp"
#include "quorrel_texts/ui_language.hpp"

namespace daxo_app_shared {


enum class AppTheme : std::uint8_t {
  ClassicDark = 0,
  CoastalLight = 1,
  GraphiteDark = 2,
  SuperPink = 3,
  ClassicLight = 4,
};
inline constexpr std::size_t kAppThemeCount = 5;

enum class LastViewedPage : std::uint8_t {
  CalendarAgenda = 0,
  CalendarDay = 1,
  CalendarWeek = 2,
  CalendarYear = 3,
  Wellbeing = 4,
  CalendarMonth = 5,
};

struct LocalSettings {
  bool auto_manage_reminders = true;
  bool notification_sound = true;
  bool notification_vibrate = true;
  bool alarm_style_reminders = true;
  AppLanguage language = AppLanguage::En;
  AppTheme theme = AppTheme::ClassicLight;
  bool calendar_zoom_enabled = true;
  bool double_tap_create_event = true;
  bool long_tap_create_event = true;
  LastViewedPage last_viewed_page = LastViewedPage::CalendarMonth;

  friend bool operator==(const LocalSettings&, const LocalSettings&) = default;
};

inline constexpr std::string_view kLocalSettingsKey = "tovracal.local_settings";
inline constexpr std::string_view kLocalSettingsLogTarget = "daxo_app_shared::local_settings";

// Two-letter stored code ("hi" ... "en").
std::string_view app_language_code(AppLanguage language) noexcept;
// Exact, case-sensitive match of the 24 codes.
std::optional<AppLanguage> app_language_from_code(std::string_view code) noexcept;
// The section-0 text id of the language's name in the translation catalogue.
std::uint32_t app_language_name_id(AppLanguage language) noexcept;
std::string_view app_theme_name(AppTheme theme) noexcept;
// Unknown names give classic_light.
AppTheme app_theme_from_name(std::string_view name) noexcept;
// The section-0 text id of the theme's label.
std::uint32_t app_theme_label_id(AppTheme theme) noexcept;
std::string_view last_viewed_page_name(LastViewedPage page) noexcept;
// Unknown names give calendar_month.
LastViewedPage last_viewed_page_from_name(std::string_view name) noexcept;

// The stored form: compact JSON, keys in field order.
std::string encode_local_settings(const LocalSettings& settings);
// Reads the stored form. Every key is optional; unknown keys are skipped; a
// duplicate key, a wrong JSON type, malformed JSON or trailing text fails with
// the parser's message and its line and column.
daxo::Result<LocalSettings> decode_local_settings(std::string_view text);

// Reads one environment variable; nullopt when unset.
using EnvironmentSource = std::function<std::optional<std::string>(const char* name)>;
// The language chosen from LANGUAGE (colon-separated), LC_ALL, LC_MESSAGES and
// LANG, in that order; English when none names one of the 24 languages.
AppLanguage system_language_from(const EnvironmentSource& environment);
AppLanguage system_language();

// The settings; never fails. Callable from any thread.
LocalSettings local_settings();

// cached_local_settings_language and local_settings_language, which the
// interface texts read, are declared in quorrel_texts/ui_language.hpp.

// The lower-level operations. The caller holds the settings lock
// (`local_settings_lock`). `load_local_settings` returns the cached record, or
// reads, parses and caches it (first run: saves the defaults with the system
// language). `save_local_settings` writes a whole record and caches it.
daxo::Result<LocalSettings> load_local_settings(daxo::quorrel_app::native_services::SecureStorage& storage);
daxo::Status save_local_settings(daxo::quorrel_app::native_services::SecureStorage& storage,
                                 const LocalSettings& settings);
std::mutex& local_settings_lock();

struct CalendarZoomEnabled {
  bool value;
};
// One field the host changes: theme, language, last viewed page or zoom flag.
using LocalSettingsChange = std::variant<AppTheme, AppLanguage, LastViewedPage, CalendarZoomEnabled>;
// Changes one field and saves, unless it already holds the value. Fails with
// "Local settings storage is unavailable" before the services are installed,
// and with the load error (writing nothing) when the stored value could not be
// read.
daxo::Status update_local_settings(const LocalSettingsChange& change);

// Test support: forgets the cached record, as at process start.
void reset_local_settings_cache_for_tests();
// Test support: the environment that first-run defaults read their language
// from (the process environment when none is set). Set it before any thread
// reads settings.
void set_local_settings_environment_for_tests(EnvironmentSource environment);

}  // namespace daxo_app_shared
