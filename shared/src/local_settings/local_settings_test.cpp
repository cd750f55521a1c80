#include "local_settings/local_settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/log.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo_app_shared {
namespace {

using daxo::quorrel_app::native_services::SecureStorage;

// In-memory secure storage whose reads and writes can be made to fail,
// looked at through this module's one key.
class FakeStorage final : public daxo::standin::MemorySecureStorage {
 public:
  std::optional<std::string> stored() const { return MemorySecureStorage::stored(kLocalSettingsKey); }
  void put(std::string value) { MemorySecureStorage::put(kLocalSettingsKey, std::move(value)); }
};

// A private folder removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "daxo-settings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string>& captured_lines() {
  static std::vector<std::string> lines;
  return lines;
}

constexpr std::string_view kGermanRecord =
    R"({"auto_manage_reminders":true,"notification_sound":true,"notification_vibrate":true,)"
    R"("alarm_style_reminders":true,"language":"de","theme":"classic_light","calendar_zoom_enabled":true,)"
    R"("double_tap_create_event":true,"long_tap_create_event":true,"last_viewed_page":"calendar_month"})";

EnvironmentSource env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class LocalSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_local_settings_cache_for_tests();
    set_local_settings_environment_for_tests(env_of({{"LANG", "de_DE.UTF-8"}}));
    captured_lines().clear();
    daxo::log::set_sink([](std::string_view line) { captured_lines().emplace_back(line); });
    daxo::log::set_filter("warn");
  }
  void TearDown() override {
    clear_native_services();
    daxo::log::set_filter("off");
    daxo::log::set_sink(nullptr);
    set_local_settings_environment_for_tests(nullptr);
    reset_local_settings_cache_for_tests();
  }
  void install(std::shared_ptr<SecureStorage> storage) {
    auto services = std::make_shared<NativeServices>();
    services->secure_storage = std::move(storage);
    install_native_services(services);
  }
  std::size_t warnings() const {
    std::size_t count = 0;
    for (const auto& line : captured_lines()) {
      if (line.find("Could not load app preferences: ") != std::string::npos) count += 1;
    }
    return count;
  }
};

TEST(LocalSettingsCodec, StoredFormIsExact) {
  LocalSettings german;
  german.language = AppLanguage::De;
  EXPECT_EQ(encode_local_settings(german), kGermanRecord);
  auto back = decode_local_settings(kGermanRecord);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, german);
  LocalSettings odd{false,
                    false,
                    true,
                    false,
                    AppLanguage::Hi,
                    AppTheme::SuperPink,
                    false,
                    true,
                    false,
                    LastViewedPage::Wellbeing};
  auto odd_back = decode_local_settings(encode_local_settings(odd));
  ASSERT_TRUE(odd_back.ok());
  EXPECT_EQ(*odd_back, odd);
}

TEST(LocalSettingsCodec, LenientChoicesStrictShape) {
  auto read = [](std::string_view text) { return decode_local_settings(text); };
  EXPECT_EQ(*read(" {} \n"), LocalSettings{});
  EXPECT_EQ(read(R"({"language":"FR"})")->language, AppLanguage::En);
  EXPECT_EQ(read(R"({"language":"fra"})")->language, AppLanguage::En);
  EXPECT_EQ(read(R"({"language":"nb"})")->language, AppLanguage::Nb);
  EXPECT_EQ(read(R"({"theme":"midnight"})")->theme, AppTheme::ClassicLight);
  EXPECT_EQ(read(R"({"last_viewed_page":"notifications"})")->last_viewed_page, LastViewedPage::CalendarMonth);
  auto extra = read(R"({"theme":"super_pink","future":[1,{"a":null}]})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->theme, AppTheme::SuperPink);

  struct Case {
    std::string_view text;
    std::string_view error;
  } failures[] = {
      {R"({"notification_sound":1})", "invalid type: number, expected a boolean at line 1 column 23"},
      {R"({"theme":"a","theme":"b"})", "duplicate field `theme` at line 1 column 22"},
      {R"({"language":null})", "invalid type: null, expected a string at line 1 column 13"},
      {"{}\n[]", "trailing characters at line 2 column 1"},
      {"[]", "invalid type: array, expected object at line 1 column 1"},
      {"{\"theme\":", "EOF while parsing a value at line 1 column 10"},
  };
  for (const auto& c : failures) {
    auto result = read(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().to_string(), c.error) << c.text;
  }
}

TEST(SystemLanguage, ChoosesFirstMatchingCandidate) {
  struct Case {
    std::map<std::string, std::string> vars;
    AppLanguage want;
  } cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, AppLanguage::De},
      {{{"LANGUAGE", "pt_BR:en"}}, AppLanguage::Pt},
      {{{"LANG", "C"}}, AppLanguage::En},
      {{{"LANGUAGE", "no_NO"}}, AppLanguage::Nb},
      {{{"LANGUAGE", "nn"}}, AppLanguage::Nb},
      {{{"LANGUAGE", ":de:fr"}}, AppLanguage::De},
      {{{"LANGUAGE", "sr:hr"}}, AppLanguage::Hr},
      {{{"LANG", "fr_CA.UTF-8"}}, AppLanguage::Fr},
      {{{"LANGUAGE", "EL"}, {"LANG", "de"}}, AppLanguage::El},
      {{{"LC_ALL", "sv_SE@euro"}, {"LC_MESSAGES", "fi"}, {"LANG", "da"}}, AppLanguage::Sv},
      {{{"LC_MESSAGES", "uk-UA"}, {"LANG", "da"}}, AppLanguage::Uk},
      {{{"LANGUAGE", "\xff\xfe"}, {"LANG", "cs_CZ"}}, AppLanguage::Cs},
      {{{"LANGUAGE", "zh_CN"}, {"LANG", "ja_JP"}}, AppLanguage::En},
      {{}, AppLanguage::En},
  };
  for (const auto& c : cases) EXPECT_EQ(system_language_from(env_of(c.vars)), c.want);
}

TEST_F(LocalSettingsTest, BeforeInstallationDefaultsAndUpdateFails) {
  EXPECT_EQ(local_settings(), LocalSettings{});
  auto st = update_local_settings(AppTheme::SuperPink);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(), "Local settings storage is unavailable");
}

TEST_F(LocalSettingsTest, FirstRunStoresSystemLanguageThenServesFromMemory) {
  set_local_settings_environment_for_tests(env_of({{"LANG", "fr_CA.UTF-8"}}));
  auto storage = std::make_shared<FakeStorage>();
  install(storage);
  LocalSettings first = local_settings();
  EXPECT_EQ(first.language, AppLanguage::Fr);
  LocalSettings french;
  french.language = AppLanguage::Fr;
  EXPECT_EQ(first, french);
  EXPECT_EQ(storage->stored(), encode_local_settings(french));
  int reads = storage->reads;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(local_settings(), french);
  EXPECT_EQ(storage->reads, reads);
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(LocalSettingsTest, UpdateWritesOnlyRealChanges) {
  auto storage = std::make_shared<FakeStorage>();
  storage->put(R"({"theme":"coastal_light"})");
  install(storage);
  ASSERT_TRUE(update_local_settings(AppTheme::CoastalLight).ok());
  EXPECT_EQ(storage->writes, 0);
  ASSERT_TRUE(update_local_settings(LastViewedPage::Wellbeing).ok());
  ASSERT_TRUE(update_local_settings(CalendarZoomEnabled{false}).ok());
  ASSERT_TRUE(update_local_settings(AppLanguage::Hi).ok());
  EXPECT_EQ(storage->writes, 3);
  LocalSettings want;
  want.theme = AppTheme::CoastalLight;
  want.last_viewed_page = LastViewedPage::Wellbeing;
  want.calendar_zoom_enabled = false;
  want.language = AppLanguage::Hi;
  EXPECT_EQ(local_settings(), want);
  EXPECT_EQ(storage->stored(), encode_local_settings(want));
  // The lock-free language follows every change of the cached record.
  EXPECT_EQ(cached_local_settings_language(), std::optional<AppLanguage>(AppLanguage::Hi));
  ASSERT_TRUE(update_local_settings(AppLanguage::Fi).ok());
  EXPECT_EQ(cached_local_settings_language(), std::optional<AppLanguage>(AppLanguage::Fi));
  ASSERT_TRUE(update_local_settings(AppLanguage::Hi).ok());

  // A failed write leaves memory and store as they were.
  storage->fail_writes = true;
  auto failed = update_local_settings(AppTheme::SuperPink);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "disk full");
  EXPECT_EQ(local_settings(), want);
  EXPECT_EQ(cached_local_settings_language(), std::optional<AppLanguage>(AppLanguage::Hi));
  reset_local_settings_cache_for_tests();
  EXPECT_EQ(cached_local_settings_language(), std::nullopt);
  EXPECT_EQ(storage->stored(), encode_local_settings(want));
}

TEST_F(LocalSettingsTest, CorruptRecordFallsBackOnceAndCanBeRepaired) {
  auto storage = std::make_shared<FakeStorage>();
  const std::string corrupt = R"({"theme":"super_pink","theme":"classic_dark"})";
  storage->put(corrupt);
  install(storage);
  LocalSettings fallback;
  fallback.language = AppLanguage::De;  // the system language, as on a first run
  for (int i = 0; i < 3; ++i) EXPECT_EQ(local_settings(), fallback);
  EXPECT_EQ(warnings(), 1u);
  EXPECT_NE(captured_lines().front().find("duplicate field `theme` at line 1 column"), std::string::npos);
  EXPECT_EQ(storage->reads, 1);
  EXPECT_EQ(storage->stored(), corrupt);
  EXPECT_EQ(storage->writes, 0);

  // A change the user makes replaces the corrupt text with a whole record.
  ASSERT_TRUE(update_local_settings(AppTheme::GraphiteDark).ok());
  fallback.theme = AppTheme::GraphiteDark;
  EXPECT_EQ(storage->stored(), encode_local_settings(fallback));
  EXPECT_EQ(local_settings(), fallback);
}

TEST_F(LocalSettingsTest, ReadErrorIsRetriedAndNeverOverwritten) {
  auto storage = std::make_shared<FakeStorage>();
  storage->put(R"({"theme":"super_pink"})");
  storage->fail_reads = true;
  install(storage);
  LocalSettings fallback;
  fallback.language = AppLanguage::De;
  EXPECT_EQ(local_settings(), fallback);
  EXPECT_EQ(local_settings(), fallback);
  EXPECT_EQ(storage->reads, 2);
  EXPECT_EQ(warnings(), 2u);
  EXPECT_NE(captured_lines().front().find("Could not load app preferences: permission denied"),
            std::string::npos);

  auto update = update_local_settings(AppTheme::ClassicDark);
  ASSERT_FALSE(update.ok());
  EXPECT_EQ(update.error().to_string(), "permission denied");
  {
    std::lock_guard<std::mutex> guard(local_settings_lock());
    EXPECT_FALSE(save_local_settings(*storage, LocalSettings{}).ok());
  }
  EXPECT_EQ(storage->writes, 0);
  EXPECT_EQ(storage->stored(), R"({"theme":"super_pink"})");

  // Once the store reads again, the stored record comes back intact.
  storage->fail_reads = false;
  EXPECT_EQ(local_settings().theme, AppTheme::SuperPink);
}

TEST_F(LocalSettingsTest, FailedFirstRunSaveUsesSystemLanguageForTheProcess) {
  auto storage = std::make_shared<FakeStorage>();
  storage->fail_writes = true;
  install(storage);
  LocalSettings fallback;
  fallback.language = AppLanguage::De;
  EXPECT_EQ(local_settings(), fallback);
  EXPECT_EQ(local_settings(), fallback);
  EXPECT_EQ(storage->writes, 1);
  EXPECT_EQ(warnings(), 1u);
  // A later change tries the store again.
  storage->fail_writes = false;
  ASSERT_TRUE(update_local_settings(AppTheme::SuperPink).ok());
  fallback.theme = AppTheme::SuperPink;
  EXPECT_EQ(storage->stored(), encode_local_settings(fallback));
}

TEST_F(LocalSettingsTest, ConcurrentReadersSeeWholeRecordsDuringSaves) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  daxo::quorrel_app::native_services::SecureStorageSettings settings;
  std::string base = dir.path();
  settings.base_folder = [base]() -> std::optional<std::string> { return base; };
  install(daxo::quorrel_app::native_services::make_file_secure_storage(settings));
  ASSERT_EQ(local_settings().language, AppLanguage::De);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        LocalSettings s = local_settings();
        // The writer always changes theme and page together.
        bool dark = s.theme == AppTheme::ClassicDark;
        bool agenda = s.last_viewed_page == LastViewedPage::CalendarAgenda;
        if (dark != agenda) torn += 1;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    std::lock_guard<std::mutex> guard(local_settings_lock());
    LocalSettings next = *load_local_settings(*native_services()->secure_storage);
    bool dark = i % 2 == 0;
    next.theme = dark ? AppTheme::ClassicDark : AppTheme::ClassicLight;
    next.last_viewed_page = dark ? LastViewedPage::CalendarAgenda : LastViewedPage::CalendarMonth;
    ASSERT_TRUE(save_local_settings(*native_services()->secure_storage, next).ok());
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  // The store holds what memory holds.
  reset_local_settings_cache_for_tests();
  EXPECT_EQ(local_settings().theme, AppTheme::ClassicLight);
  EXPECT_EQ(local_settings().last_viewed_page, LastViewedPage::CalendarMonth);
}

}  // namespace
}  // namespace daxo_app_shared
