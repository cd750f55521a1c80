/*
 * Keeps the app preferences as one JSON record in secure storage, with a process-wide cache in
 * front. The first access reads and decodes the record, or on a first run detects the system
 * language and stores the defaults; later accesses use the cache. A write goes to storage first
 * and reaches the cache only if that succeeded. One mutex guards the cache, and the cached
 * language is also published in an atomic for readers without the lock.
 */
#include "local_settings/local_settings.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared {

namespace {

using daxo::quorrel_app::native_services::SecureStorage;

// name_id is the id of the language's name in section 0 of the interface catalogue.
struct LanguageRow {
  std::string_view code;
  std::uint32_t name_id;
};

// The position of a row is the numeric value of its AppLanguage, as the functions below cast
// between the two. Index 7, for example, is "de" with name id 29. Reordering rows without the enum
// would give languages the wrong codes.
constexpr std::array<LanguageRow, kAppLanguageCount> kLanguages = {{
    {"hi", 15}, {"bn", 23}, {"pa", 24}, {"fr", 25}, {"es", 26}, {"pt", 27}, {"it", 28}, {"de", 29},
    {"cs", 38}, {"hu", 39}, {"bg", 40}, {"sk", 41}, {"hr", 42}, {"tr", 43}, {"ru", 44}, {"el", 37},
    {"pl", 30}, {"uk", 31}, {"nl", 32}, {"da", 33}, {"sv", 34}, {"nb", 35}, {"fi", 36}, {"en", 14},
}};

struct ThemeRow {
  std::string_view name;
  std::uint32_t label_id;
};

// Indexed by the value of AppTheme, like the language table. The names are what the stored record
// holds, so renaming one makes existing records fall back to classic_light.
constexpr std::array<ThemeRow, kAppThemeCount> kThemes = {{
    {"classic_dark", 17},
    {"coastal_light", 18},
    {"graphite_dark", 19},
    {"super_pink", 45},
    {"classic_light", 16},
}};

// Indexed by the value of LastViewedPage; these names are stored as well.
constexpr std::array<std::string_view, 6> kPages = {
    "calendar_agenda", "calendar_day", "calendar_week", "calendar_year", "wellbeing", "calendar_month",
};

// The index of a key here is the number that encode_local_settings passes to key() and
// decode_local_settings switches on. Moving or inserting a key means changing both.
constexpr std::array<json::FieldSpec, 10> kFields = {{
    {"auto_manage_reminders"},
    {"notification_sound"},
    {"notification_vibrate"},
    {"alarm_style_reminders"},
    {"language"},
    {"theme"},
    {"calendar_zoom_enabled"},
    {"double_tap_create_event"},
    {"long_tap_create_event"},
    {"last_viewed_page"},
}};

// What the process knows about the stored record.
enum class CacheState {
  // Nothing read yet, or the last read failed with an I/O error.
  Empty,
  // The record equals the stored value.
  Loaded,
  // The stored text was not a valid record, or the first-run save failed: the
  // defaults with the system language are used for the rest of the process.
  Fallback,
};

// While state is Empty the record holds nothing read from storage and must not be used.
struct Cache {
  CacheState state = CacheState::Empty;
  LocalSettings record;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// The cached record's language for lock-free readers (interface texts look it
// up on every call): -1 while nothing is cached, else the language's value.
std::atomic<int> g_cached_language{-1};

// Every change of the cache goes through here, under the settings lock.
void set_cache(CacheState state, const LocalSettings& record) {
  cache().state = state;
  cache().record = record;
  // Empty publishes -1 even though the record passed along has a language, so a default is not
  // taken for a stored choice.
  g_cached_language.store(state == CacheState::Empty ? -1 : static_cast<int>(record.language),
                          std::memory_order_release);
}

// An empty function means that the real process environment is used.
EnvironmentSource& environment_override() {
  static EnvironmentSource source;
  return source;
}

// Only the language depends on the system; the other fields keep the initial values of
// LocalSettings.
LocalSettings first_run_defaults() {
  LocalSettings defaults;
  defaults.language =
      environment_override() ? system_language_from(environment_override()) : system_language();
  return defaults;
}

void warn_load_failure(const daxo::Error& error) {
  DAXO_LOG(Warn, kLocalSettingsLogTarget, "Could not load app preferences: " + error.to_string());
}

// The cache changes only after the write succeeded. On failure it keeps its old state and record,
// so it does not show a value that was not stored.
daxo::Status write_record(SecureStorage& storage, const LocalSettings& settings) {
  auto st = storage.write(kLocalSettingsKey, encode_local_settings(settings));
  if (!st) return st;
  set_cache(CacheState::Loaded, settings);
  return daxo::ok_status();
}

// Reads the stored text. Outcome: a record (Loaded or Fallback state set), or
// an I/O error (state stays Empty).
daxo::Result<LocalSettings> read_and_cache(SecureStorage& storage) {
  // An error here returns before set_cache, so the next access tries the read again.
  auto stored = storage.read(kLocalSettingsKey);
  if (!stored) return stored.error();
  // A successful read without a value means that no record exists yet: a first run.
  if (!stored->has_value()) {
    LocalSettings defaults = first_run_defaults();
    if (auto st = write_record(storage, defaults); !st) {
      // The defaults are cached although an error is returned, so callers look at the cache state
      // to tell this case from a failed read.
      set_cache(CacheState::Fallback, defaults);
      return st.error();
    }
    return defaults;
  }
  auto decoded = decode_local_settings(**stored);
  if (!decoded) {
    // The unreadable text stays in storage; it is replaced only when a later save or change writes
    // a whole record.
    set_cache(CacheState::Fallback, first_run_defaults());
    return decoded.error();
  }
  set_cache(CacheState::Loaded, *decoded);
  return *decoded;
}

}  // namespace

std::string_view app_language_code(AppLanguage language) noexcept {
  // The remainder keeps the index inside the table for a value that is not a valid enumerator.
  return kLanguages[static_cast<std::size_t>(language) % kAppLanguageCount].code;
}

// Compares the code exactly, upper and lower case included, so system_language_from lowercases its
// input first.
std::optional<AppLanguage> app_language_from_code(std::string_view code) noexcept {
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i].code == code) return static_cast<AppLanguage>(i);
  }
  return std::nullopt;
}

std::uint32_t app_language_name_id(AppLanguage language) noexcept {
  return kLanguages[static_cast<std::size_t>(language) % kAppLanguageCount].name_id;
}

std::string_view app_theme_name(AppTheme theme) noexcept {
  return kThemes[static_cast<std::size_t>(theme) % kAppThemeCount].name;
}

// An unknown name gives ClassicLight rather than an error, so a record naming a theme this build
// lacks still loads.
AppTheme app_theme_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kThemes.size(); ++i) {
    if (kThemes[i].name == name) return static_cast<AppTheme>(i);
  }
  return AppTheme::ClassicLight;
}

std::uint32_t app_theme_label_id(AppTheme theme) noexcept {
  return kThemes[static_cast<std::size_t>(theme) % kAppThemeCount].label_id;
}

std::string_view last_viewed_page_name(LastViewedPage page) noexcept {
  return kPages[static_cast<std::size_t>(page) % kPages.size()];
}

// An unknown name gives CalendarMonth, for the same reason.
LastViewedPage last_viewed_page_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    if (kPages[i] == name) return static_cast<LastViewedPage>(i);
  }
  return LastViewedPage::CalendarMonth;
}

// Writes the ten fields in the order of kFields, without spaces. The reserved 320 bytes are only a
// starting size, and the string grows if needed.
std::string encode_local_settings(const LocalSettings& s) {
  std::string out;
  out.reserve(320);
  // Opens the object before field 0 and puts a comma before the others: key(0) writes
  // {"auto_manage_reminders": and key(1) writes ,"notification_sound": after the first value.
  auto key = [&](std::size_t index) {
    out.push_back(index == 0 ? '{' : ',');
    json::write_json_string(out, kFields[index].key);
    out.push_back(':');
  };
  key(0);
  json::write_json_bool(out, s.auto_manage_reminders);
  key(1);
  json::write_json_bool(out, s.notification_sound);
  key(2);
  json::write_json_bool(out, s.notification_vibrate);
  key(3);
  json::write_json_bool(out, s.alarm_style_reminders);
  key(4);
  json::write_json_string(out, app_language_code(s.language));
  key(5);
  json::write_json_string(out, app_theme_name(s.theme));
  key(6);
  json::write_json_bool(out, s.calendar_zoom_enabled);
  key(7);
  json::write_json_bool(out, s.double_tap_create_event);
  key(8);
  json::write_json_bool(out, s.long_tap_create_event);
  key(9);
  json::write_json_string(out, last_viewed_page_name(s.last_viewed_page));
  out.push_back('}');
  return out;
}

// Strict about the JSON form, lenient about names: a value of the wrong type is an error, while an
// unknown language, theme or page becomes a default.
daxo::Result<LocalSettings> decode_local_settings(std::string_view text) {
  json::JsonReader reader(text);
  LocalSettings s;
  std::string choice;
  auto read_flag = [&](bool& field) -> daxo::Status {
    auto value = reader.read_bool();
    if (!value) return value.error();
    field = *value;
    return daxo::ok_status();
  };
  auto st = json::read_object_fields(reader, kFields, [&](std::size_t index) -> daxo::Status {
    switch (index) {
      case 0:
        return read_flag(s.auto_manage_reminders);
      case 1:
        return read_flag(s.notification_sound);
      case 2:
        return read_flag(s.notification_vibrate);
      case 3:
        return read_flag(s.alarm_style_reminders);
      case 4:
        if (auto r = reader.read_string(choice); !r) return r;
        // A language code that is not in the table gives English, not the system language.
        s.language = app_language_from_code(choice).value_or(AppLanguage::En);
        return daxo::ok_status();
      case 5:
        if (auto r = reader.read_string(choice); !r) return r;
        s.theme = app_theme_from_name(choice);
        return daxo::ok_status();
      case 6:
        return read_flag(s.calendar_zoom_enabled);
      case 7:
        return read_flag(s.double_tap_create_event);
      case 8:
        return read_flag(s.long_tap_create_event);
      // Index 9, last_viewed_page, is the one left.
      default:
        if (auto r = reader.read_string(choice); !r) return r;
        s.last_viewed_page = last_viewed_page_from_name(choice);
        return daxo::ok_status();
    }
  });
  // Text after the closing brace makes the record invalid.
  if (st) st = reader.expect_end();
  if (!st) return st.error();
  return s;
}

// Collects locale names in order of priority and returns the first one the app supports: the
// entries of LANGUAGE, then LC_ALL, LC_MESSAGES and LANG.
AppLanguage system_language_from(const EnvironmentSource& environment) {
  std::vector<std::string> candidates;
  auto add = [&](std::string_view text) {
    if (text.empty()) return;
    for (const auto& existing : candidates) {
      if (existing == text) return;
    }
    candidates.emplace_back(text);
  };
  // Unset, empty and non-UTF-8 values are treated alike, so one bad variable does not hide the
  // next.
  auto usable = [&](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    if (!value || value->empty() || !daxo::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  // LANGUAGE is a colon-separated list: "pt_BR:en" adds "pt_BR" and then "en".
  if (auto language = usable("LANGUAGE")) {
    std::string_view rest = *language;
    while (true) {
      std::size_t colon = rest.find(':');
      // Without a further colon, substr takes the whole rest and the loop ends after adding it.
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = usable(name)) add(*value);
  }
  for (const auto& candidate : candidates) {
    // Cuts off region, encoding and modifier: "sv_FI.UTF-8" gives "sv", and "fi" stays whole
    // because nothing is found.
    std::string_view prefix = std::string_view(candidate).substr(0, candidate.find_first_of("-_.@"));
    // Skips values such as "C" and "POSIX", which name no language.
    if (prefix.size() != 2) continue;
    std::string lower = daxo::ascii_lowercase(prefix);
    // "no" and "nn" are not in the language table, so both are mapped to Nb by hand.
    if (lower == "nn" || lower == "no") return AppLanguage::Nb;
    if (auto language = app_language_from_code(lower)) return *language;
  }
  return AppLanguage::En;
}

AppLanguage system_language() {
  return system_language_from([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because the pointer from getenv may become invalid when the environment
    // changes.
    return std::string(value);
  });
}

// Not recursive. local_settings() and update_local_settings() take it themselves, while
// load_local_settings() and save_local_settings() do not, so their callers hold it around the
// call.
std::mutex& local_settings_lock() {
  static std::mutex lock;
  return lock;
}

daxo::Result<LocalSettings> load_local_settings(SecureStorage& storage) {
  // Fallback counts as cached too, so a record that failed to decode is reported as an error once
  // and then answered with the defaults.
  if (cache().state != CacheState::Empty) return cache().record;
  return read_and_cache(storage);
}

daxo::Status save_local_settings(SecureStorage& storage, const LocalSettings& settings) {
  if (cache().state == CacheState::Empty) {
    // The stored value has not been read yet (or its read failed): make sure it
    // is readable before replacing it, so a value that merely failed to load is
    // never overwritten.
    auto stored = storage.read(kLocalSettingsKey);
    // Only the success of the read matters; the old value is neither decoded nor compared.
    if (!stored) return stored.error();
  }
  return write_record(storage, settings);
}

LocalSettings local_settings() {
  auto services = native_services();
  // Without storage the plain defaults are returned and nothing is cached, so the real record is
  // still read once the services are installed.
  if (!services || !services->secure_storage) return LocalSettings{};
  std::lock_guard<std::mutex> guard(local_settings_lock());
  if (cache().state != CacheState::Empty) return cache().record;
  auto loaded = read_and_cache(*services->secure_storage);
  if (loaded) return *loaded;
  // Logged once for a corrupt record or a failed first-run save (the fallback
  // is cached from now on); on every call for a read error, which is retried.
  warn_load_failure(loaded.error());
  // After a read error the cache is still Empty, and the defaults are worked out anew for this
  // call only.
  return cache().state == CacheState::Fallback ? cache().record : first_run_defaults();
}

daxo::Status update_local_settings(const LocalSettingsChange& change) {
  auto services = native_services();
  if (!services || !services->secure_storage) {
    return daxo::make_error_static("Local settings storage is unavailable");
  }
  SecureStorage& storage = *services->secure_storage;
  std::lock_guard<std::mutex> guard(local_settings_lock());
  LocalSettings settings;
  // With Fallback set after a failed load, the change goes on from the defaults and a whole new
  // record is written.
  if (cache().state == CacheState::Empty) {
    auto loaded = read_and_cache(storage);
    // A read error leaves the state Empty: nothing is written.
    if (!loaded && cache().state == CacheState::Empty) return loaded.error();
  }
  settings = cache().record;
  LocalSettings changed = settings;
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, AppTheme>) {
          changed.theme = value;
        } else if constexpr (std::is_same_v<T, AppLanguage>) {
          changed.language = value;
        } else if constexpr (std::is_same_v<T, LastViewedPage>) {
          changed.last_viewed_page = value;
        } else {
          // This branch takes whatever the three tests above did not match, so a new alternative
          // of the variant needs its own test before it.
          changed.calendar_zoom_enabled = value.value;
        }
      },
      change);
  // Choosing the value already in effect writes nothing, which spares storage when the same page
  // is reported repeatedly.
  if (changed == settings) return daxo::ok_status();
  return write_record(storage, changed);
}

void set_local_settings_environment_for_tests(EnvironmentSource environment) {
  // Takes no lock, so call it while no other thread uses the settings.
  environment_override() = std::move(environment);
}

void reset_local_settings_cache_for_tests() {
  std::lock_guard<std::mutex> guard(local_settings_lock());
  // Storage is left as it is, so the next access reads the record again.
  set_cache(CacheState::Empty, LocalSettings{});
}

// Takes no lock and does not touch storage; nullopt means that nothing is cached yet.
std::optional<AppLanguage> cached_local_settings_language() noexcept {
  const int value = g_cached_language.load(std::memory_order_acquire);
  if (value < 0) return std::nullopt;
  return static_cast<AppLanguage>(value);
}

// Unlike cached_local_settings_language(), this can take the lock and read storage.
AppLanguage local_settings_language() { return local_settings().language; }

}  // namespace daxo_app_shared
