/*
 * Checks text lookup, response messages and language detection, partly on tiny catalogues built
 * inside a test and partly on the generated data. Tests on the generated data loop over the
 * languages, while fixed sentences and counts pin down chosen rows. Where data() pointers are
 * compared, the question is whether two lookups return the same stored text, not just equal words.
 * The first-run test drives the whole path from an environment variable through in-memory storage
 * and the settings cache to a shown text, and it resets the process-wide settings state after its
 * loop.
 */
#include <gtest/gtest.h>

#include <vector>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "languages/response_messages.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo_app_shared {
namespace {

using languages::data::CatalogueEntry;
using languages::data::CatalogueSection;
using languages::data::kLanguageCount;

TEST(Translate, LookupOrderOnASmallCatalogue) {
  // The arrays are static constexpr because the catalogue holds spans into them, not copies.
  static constexpr CatalogueEntry en_1[] = {
      {1, 0, false, "Close"}, {2, 0, false, "Cancel"}, {3, 0, false, "Save"}};
  // Section 25 lies above the fallback limit of 20, which the German lookup of (25, 1) below
  // depends on.
  static constexpr CatalogueEntry en_25[] = {{1, 0, false, "Outside the shared sections"}};
  static constexpr CatalogueSection en[] = {{1, en_1}, {25, en_25}};
  static constexpr CatalogueEntry de_1[] = {{2, 0, false, "Abbrechen"}};
  static constexpr CatalogueSection de[] = {{1, de_1}};
  // The braces leave the languages that are not set below, such as French, with empty spans.
  std::array<std::span<const CatalogueSection>, kLanguageCount> catalogue{};
  catalogue[static_cast<std::size_t>(AppLanguage::En)] = en;
  catalogue[static_cast<std::size_t>(AppLanguage::De)] = de;

  // German has its own row for (1, 2), so the English one is not consulted.
  EXPECT_EQ(translate_in(catalogue, AppLanguage::De, 1, 2), "Abbrechen");
  EXPECT_EQ(translate_in(catalogue, AppLanguage::En, 1, 2), "Cancel");
  // Missing in German: the English text of a section from 0 to 20.
  EXPECT_EQ(translate_in(catalogue, AppLanguage::De, 1, 3), "Save");
  // French has no sections at all here, so (1, 1) comes from English.
  EXPECT_EQ(translate_in(catalogue, AppLanguage::Fr, 1, 1), "Close");
  // Beyond section 20 there is no English fallback.
  EXPECT_EQ(translate_in(catalogue, AppLanguage::En, 25, 1), "Outside the shared sections");
  EXPECT_EQ(translate_in(catalogue, AppLanguage::De, 25, 1), kMissingTranslation);
  // Three kinds of miss, the same for every language: an id that section 1 lacks, a section that
  // no language has, and a negative section, which is also outside the fallback range.
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    auto language = static_cast<AppLanguage>(lang);
    EXPECT_EQ(translate_in(catalogue, language, 1, 999), kMissingTranslation);
    EXPECT_EQ(translate_in(catalogue, language, 40, 1), kMissingTranslation);
    EXPECT_EQ(translate_in(catalogue, language, -1, 1), kMissingTranslation);
  }
}

// A translated row made from an older English text is stale: it is kept in the
// tables but never shown, and the English text stands in (only sections 0-20
// have that fallback).
TEST(Translate, PlaceholdersFilledInOnePass) {
  // One fill: the template, its pairs of placeholder and value, and the expected text. The pairs
  // need not follow the order in which the placeholders appear in the template.
  struct Case {
    const char* text;
    std::vector<PlaceholderValue> values;
    const char* want;
  };
  // In the second case both values look like placeholders and are copied through as they are,
  // giving "{title}: {title}". In the last case the empty value removes {a}, the unlisted
  // {missing} stays and the pair with an empty name changes nothing, so the result starts with a
  // space.
  const Case cases[] = {
      // A filled title holding "{calendar}" is not read again.
      {"\"{title}\" in {calendar}", {{"{title}", "Trip to {calendar}"}, {"{calendar}", "Work"}},
       "\"Trip to {calendar}\" in Work"},
      {"{calendar}: {title}", {{"{title}", "{title}"}, {"{calendar}", "{title}"}}, "{title}: {title}"},
      {"{a}{a} {b}", {{"{a}", "1"}, {"{b}", "2"}}, "11 2"},
      // The longer of two placeholders starting at the same point wins.
      {"{time} {time_end}", {{"{time}", "9"}, {"{time_end}", "10"}}, "9 10"},
      {"no placeholders", {{"{a}", "1"}}, "no placeholders"},
      {"{a} {missing}", {{"{a}", ""}, {"", "x"}}, " {missing}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.values), c.want) << c.text;
  // The chained single fills re-read the earlier value; the one pass does not.
  EXPECT_EQ(fill_placeholder(fill_placeholder("{title} in {calendar}", "{title}", "{calendar} trip"), "{calendar}",
                             "Work"),
            "Work trip in Work");
}

TEST(Translate, StaleRowsShowEnglish) {
  static constexpr CatalogueEntry en_1[] = {{1, 0, false, "Close"}, {2, 0, false, "Cancel"}};
  static constexpr CatalogueEntry en_25[] = {{1, 0, false, "Outside"}};
  static constexpr CatalogueSection en[] = {{1, en_1}, {25, en_25}};
  static constexpr CatalogueEntry de_1[] = {{1, 0, true, "Schliessen (alt)"}, {2, 0, false, "Abbrechen"}};
  static constexpr CatalogueEntry de_25[] = {{1, 0, true, "Draussen (alt)"}};
  static constexpr CatalogueSection de[] = {{1, de_1}, {25, de_25}};
  std::array<std::span<const CatalogueSection>, kLanguageCount> catalogue{};
  catalogue[static_cast<std::size_t>(AppLanguage::En)] = en;
  catalogue[static_cast<std::size_t>(AppLanguage::De)] = de;
  EXPECT_EQ(translate_in(catalogue, AppLanguage::De, 1, 1), "Close");
  EXPECT_EQ(translate_in(catalogue, AppLanguage::De, 1, 2), "Abbrechen");
  EXPECT_EQ(translate_in(catalogue, AppLanguage::De, 25, 1), kMissingTranslation);
  // The built-in data: no stale row is ever what `translate` returns.
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    for (const auto& section : languages::data::kUiCatalogue[lang]) {
      for (const auto& entry : section.entries) {
        if (!entry.stale) continue;
        EXPECT_NE(translate(static_cast<AppLanguage>(lang), section.section, entry.id).data(),
                  entry.text.data());
      }
    }
  }
}

TEST(Translate, TextIdsAndTheFeatureSurvey) {
  // A constexpr TextId is checked against the English catalogue at compile time, so removing (1,
  // 1) would stop the build of this test.
  constexpr TextId close{1, 1};
  EXPECT_EQ(translate(AppLanguage::En, close), "Close");
  // The same address shows that the TextId overload leads to the same stored text as the section
  // and id form.
  EXPECT_EQ(translate(AppLanguage::De, close).data(), translate(AppLanguage::De, 1, 1).data());
  // Index 0 holds the question and 1 to 4 hold the answers, so a changed order fails here as well
  // as a changed wording.
  auto english = feature_survey_texts(AppLanguage::En);
  EXPECT_EQ(english[0], "What features would you like most to see in the next version of tovra.cal?");
  EXPECT_EQ(english[1], "Tasks");
  EXPECT_EQ(english[2], "Notes");
  EXPECT_EQ(english[3], "End-to-end Encryption");
  EXPECT_EQ(english[4], "Other");
  // Complete in every language: no text is missing and none is empty.
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    for (auto text : feature_survey_texts(static_cast<AppLanguage>(lang))) {
      // The missing marker is a text too, so a check for emptiness alone would not notice an
      // absent row.
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, kMissingTranslation);
    }
  }
  // Every English pair of the generated id list is a text the lookup finds,
  // and the list is exactly the English catalogue.
  std::size_t english_rows = 0;
  // Each English row must be in the id list. As the rows do not repeat, equal sizes below then
  // leave no room in the list for a pair that the catalogue lacks.
  for (const auto& section : languages::data::kUiCatalogue[static_cast<std::size_t>(AppLanguage::En)]) {
    for (const auto& entry : section.entries) {
      EXPECT_TRUE(languages::data::english_text_exists(section.section, entry.id));
      english_rows += 1;
    }
  }
  EXPECT_EQ(std::size(languages::data::kEnglishTextIds), english_rows);
  // A pair that must be absent: without this check, a function answering true for everything would
  // pass the loop above.
  EXPECT_FALSE(languages::data::english_text_exists(12, 26));
}

// The translators' guide names the next free id of section 13 for the next
// fixed text: it must be one past the highest id the section holds.
TEST(Translate, GuideNamesTheNextFreeIdOfTheFixedTextsSection) {
  // LANGUAGES_SOURCE_DIR is fixed at compile time. A guide that cannot be opened fails the test
  // instead of skipping it.
  std::ifstream guide(std::string(LANGUAGES_SOURCE_DIR) + "/TRANSLATING.md");
  ASSERT_TRUE(guide.is_open());
  const std::string text((std::istreambuf_iterator<char>(guide)), std::istreambuf_iterator<char>());
  std::smatch named;
  // Group 1 captures the id alone: "next free: 13/27" yields 27. The match refers into text, which
  // must stay alive and unchanged until stoul has read it.
  ASSERT_TRUE(std::regex_search(text, named, std::regex(R"(next free: 13/(\d+))")));
  const std::uint32_t next_free = static_cast<std::uint32_t>(std::stoul(named[1].str()));
  // Stays 0 when section 13 is absent or empty; the assertion after the loop catches that before
  // the comparison, where an id of 1 would otherwise look right.
  std::uint32_t highest = 0;
  for (const auto& section : languages::data::kUiCatalogue[static_cast<std::size_t>(AppLanguage::En)]) {
    if (section.section != 13) continue;
    for (const auto& entry : section.entries) highest = std::max<std::uint32_t>(highest, entry.id);
  }
  ASSERT_GT(highest, 0u);
  EXPECT_EQ(next_free, highest + 1) << "update the next free id in TRANSLATING.md";
  // The id list is a second generated form of the English data, so the advertised id has to be
  // free there too.
  EXPECT_FALSE(languages::data::english_text_exists(13, next_free));
}

// The lookup is a binary search at both levels: every language's sections
// must be strictly ascending, and so must the ids within each section.
TEST(Translate, BuiltInCatalogueIsOrderedForTheLookup) {
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    const auto& sections = languages::data::kUiCatalogue[lang];
    // Comparing neighbours is enough: a strict ascent at each step makes the whole list ascending
    // and rules out duplicates.
    for (std::size_t s = 0; s < sections.size(); ++s) {
      if (s > 0) {
        EXPECT_LT(sections[s - 1].section, sections[s].section) << "language " << lang;
      }
      const auto& entries = sections[s].entries;
      // Starting at 1 also covers sections with no entry or a single one, which have no pair to
      // compare.
      for (std::size_t e = 1; e < entries.size(); ++e) {
        EXPECT_LT(entries[e - 1].id, entries[e].id)
            << "language " << lang << " section " << sections[s].section;
      }
      // Every row is found by the lookup it serves.
      for (const auto& entry : entries) {
        EXPECT_EQ(translate(static_cast<AppLanguage>(lang), sections[s].section, entry.id).data(),
                  entry.text.data());
      }
    }
  }
}

// `translate` reads the by-id layout of the built-in catalogue; over every
// language, every section number around the catalogue's and every id up to
// past the largest, it gives the very text (same bytes in the program) that
// the lookup over the sorted catalogue gives, fallback and misses included.
TEST(Translate, ByIdLayoutAgreesWithTheSortedCatalogue) {
  // The largest id and section are taken from the data, so the loops below grow with the
  // catalogue.
  std::uint32_t max_id = 0;
  std::int32_t max_section = 0;
  for (const auto& sections : languages::data::kUiCatalogue) {
    for (const auto& section : sections) {
      max_section = std::max(max_section, section.section);
      for (const auto& entry : section.entries) max_id = std::max(max_id, entry.id);
    }
  }
  std::size_t found = 0;
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    auto language = static_cast<AppLanguage>(lang);
    // Two sections below zero and two past the largest are included, so both ends of the range are
    // crossed.
    for (std::int32_t section = -2; section <= max_section + 2; ++section) {
      // These ids must miss in every section: 0 because ids start at 1, the other two because they
      // lie past the data. A section that grows to id 999 needs another probe here.
      for (std::uint32_t id : {0u, 999u, 4'294'967'295u}) {
        EXPECT_EQ(translate(language, section, id), kMissingTranslation);
      }
      for (std::uint32_t id = 1; id <= max_id + 2; ++id) {
        std::string_view expected = translate_in(languages::data::kUiCatalogue, language, section, id);
        std::string_view got = translate(language, section, id);
        // ASSERT stops at the first difference, as one fault could otherwise be reported for
        // thousands of pairs. Two views can start at the same byte and still differ in length,
        // hence the size check.
        ASSERT_EQ(got.data(), expected.data()) << "language " << lang << " (" << section << ", " << id << ")";
        ASSERT_EQ(got.size(), expected.size());
        // Counts hits, English fallbacks included, so that a run comparing nothing but misses
        // cannot pass.
        if (got != kMissingTranslation) found += 1;
      }
    }
    EXPECT_EQ(translate(language, 40, 1), kMissingTranslation);
  }
  // Not vacuous: every language sees at least the English rows.
  std::size_t english_rows = 0;
  for (const auto& section : languages::data::kUiCatalogue[static_cast<std::size_t>(AppLanguage::En)]) {
    english_rows += section.entries.size();
  }
  // An English row in a section above 20 gives the other languages no fallback, so their share of
  // this total has to come from rows of their own.
  EXPECT_GE(found, kLanguageCount * english_rows);
}

TEST(Translate, BuiltInEnglishRows) {
  // Spot checks on exact wording: changing one of these English texts means changing this table
  // too. (1, 15) ends in one ellipsis character, not three dots, and (11, 42) keeps its bare
  // braces.
  struct Row {
    std::int32_t section;
    std::uint32_t id;
    std::string_view text;
  } rows[] = {
      {0, 1, "Notifications"},
      {0, 2, "Calendar"},
      {0, 9, "Theme"},
      {0, 13, "Language"},
      {0, 14, "English"},
      {0, 46, "Wellbeing"},
      {1, 1, "Close"},
      {1, 2, "Cancel"},
      {1, 3, "Save"},
      {1, 15, "Loading…"},
      {4, 1, "Month"},
      {5, 44, "Could not save local reminder settings"},
      {8, 134, "This event can have at most five reminders."},
      {11, 42, "+{} more"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(translate(AppLanguage::En, row.section, row.id), row.text);
  }
  // Every language name and theme label the settings refer to exists.
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    // The name ids of the settings table point into section 0, for example 29 for German. A
    // language added there without its name in the catalogue fails here.
    EXPECT_NE(translate(AppLanguage::En, 0, app_language_name_id(static_cast<AppLanguage>(lang))),
              kMissingTranslation);
  }
  for (std::size_t theme = 0; theme < kAppThemeCount; ++theme) {
    EXPECT_NE(translate(AppLanguage::En, 0, app_theme_label_id(static_cast<AppTheme>(theme))),
              kMissingTranslation);
  }
  // 45 is the label id that the settings table gives the super_pink theme.
  EXPECT_EQ(translate(AppLanguage::En, 0, 45), "Super Pink");
  // The line breaks and the placeholders are part of the stored text, and filling happens later.
  EXPECT_EQ(translate(AppLanguage::En, 20, 113),
            "Action: {action}\nEvent: {event}\nCalendar: {calendar}\nGoogle account: {account}");
}

TEST(Translate, GeneratedDataIsWellFormed) {
  std::size_t rows = 0;
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    // Starting at -1 allows section 0 to come first and rejects negative section numbers.
    std::int32_t previous_section = -1;
    for (const auto& section : languages::data::kUiCatalogue[lang]) {
      EXPECT_GT(section.section, previous_section);
      previous_section = section.section;
      // Starting at 0 makes 1 the smallest valid id.
      std::uint32_t previous_id = 0;
      for (const auto& entry : section.entries) {
        EXPECT_GT(entry.id, previous_id);
        previous_id = entry.id;
        EXPECT_FALSE(entry.text.empty());
        EXPECT_TRUE(daxo::is_valid_utf8(entry.text)) << section.section << "/" << entry.id;
        // Placeholders are closed.
        int open = 0;
        // Running count of open braces: "{title}" goes to 1 and back to 0. A nested brace would
        // reach 2 and a closing one without its partner -1, and both fail at that character; a
        // brace left open is caught after the loop.
        for (char c : entry.text) {
          if (c == '{') open += 1;
          if (c == '}') open -= 1;
          EXPECT_TRUE(open == 0 || open == 1) << entry.text;
        }
        EXPECT_EQ(open, 0) << entry.text;
        rows += 1;
      }
    }
  }
  // A floor for the rows of all languages together, so that empty or cut-off data cannot pass for
  // lack of anything to check.
  EXPECT_GE(rows, 700u);
}

TEST(ResponseMessages, AllCodesAndLookupRules) {
  std::set<std::uint32_t> want;
  // Adds a closed range, both ends included. The five ranges hold 26 + 186 + 63 + 86 + 2 = 363
  // codes and leave out 210186, 210250 and 210337 to 210341.
  auto add = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t c = first; c <= last; ++c) want.insert(c);
  };
  add(200000, 200025);
  add(210000, 210185);
  add(210187, 210249);
  add(210251, 210336);
  add(210342, 210343);
  ASSERT_EQ(want.size(), 363u);
  std::set<std::string_view> english;
  // Runs from below the first range to past the last, so the codes in the gaps are checked to be
  // unknown.
  for (std::uint32_t code = 199990; code < 210400; ++code) {
    std::string text = std::to_string(code);
    auto message = response_text_for_code(text, AppLanguage::En);
    EXPECT_EQ(message.has_value(), want.count(code) == 1) << code;
    // Text and kind must agree on which codes exist.
    EXPECT_EQ(response_kind_for_code(text).has_value(), want.count(code) == 1) << code;
    if (message) {
      EXPECT_FALSE(message->empty());
      // Codes sharing a sentence collapse to one element of the set.
      english.insert(*message);
    }
  }
  // 107 message texts, plus the two that 200016 and 200018 take from the interface catalogue.
  EXPECT_EQ(english.size(), 107u + 2u);

  EXPECT_EQ(response_text_for_code("200003", AppLanguage::En),
            "Your session is invalid or expired. Sign in again.");
  EXPECT_EQ(response_text_for_code("210232", AppLanguage::En),
            response_text_for_code("200003", AppLanguage::En));
  for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
    auto language = static_cast<AppLanguage>(lang);
    // These equalities hold in every language because a code's row names a message number or a
    // (section, id) pair, not a text.
    EXPECT_EQ(response_text_for_code("210050", language), response_text_for_code("200005", language));
    EXPECT_EQ(response_text_for_code("200016", language), translate(language, 8, 135));
    EXPECT_EQ(response_text_for_code("200018", language), translate(language, 8, 134));
  }
  EXPECT_EQ(response_text_for_code("200016", AppLanguage::En),
            "This calendar does not allow changing or deleting past events.");
  // The expected Italian answer is the English sentence, reached through the fallback for a
  // message without an Italian text.
  EXPECT_EQ(response_text_for_code("210342", AppLanguage::It),
            "The event edit request is invalid. Reopen the event and try again.");
  // Codes outside the ranges come first, then near misses in form: "200003 " has seven bytes,
  // "20003" has five, and "20000a" has the right length but a letter.
  for (std::string_view unknown : {"200026", "210339", "210340", "210344", "201000", "999999", "210186",
                                   "210250", "200003 ", " 200003", "20003", "2000030", "20000a", ""}) {
    EXPECT_FALSE(response_text_for_code(unknown, AppLanguage::En).has_value()) << unknown;
  }
  EXPECT_EQ(generic_failure_text(AppLanguage::En),
            "The request could not be completed. Retry or contact support.");
  // A translated language shows its own sentence for a failure code, never
  // the English one.
  EXPECT_EQ(response_text_for_code("200003", AppLanguage::Fr),
            "Votre session n'est pas valide ou a expiré. Reconnectez-vous.");
  EXPECT_EQ(generic_failure_text(AppLanguage::Fr),
            "La demande n'a pas pu aboutir. Réessayez ou contactez l'assistance.");
}

// A first run takes the system language from the environment and stores it;
// the texts then come in that language. Each case sets only the variable it
// names.
TEST(Translate, FirstRunShowsTheSystemLanguage) {
  // One first start: a single variable with its value, the language expected from it and the Close
  // text in that language. The region does not matter, so es_MX and es_ES both give Spanish, and
  // no_NO is taken as Nb.
  struct Case {
    const char* variable;
    const char* value;
    AppLanguage language;
    std::string_view close;
  } cases[] = {
      {"LANG", "de_DE.UTF-8", AppLanguage::De, "Schließen"},
      {"LANG", "ru_RU.UTF-8", AppLanguage::Ru, "Закрыть"},
      {"LANG", "en_GB.UTF-8", AppLanguage::En, "Close"},
      {"LANG", "fr_CA.UTF-8", AppLanguage::Fr, "Fermer"},
      {"LANGUAGE", "fr_FR:en", AppLanguage::Fr, "Fermer"},
      {"LC_ALL", "es_MX.UTF-8", AppLanguage::Es, "Cerrar"},
      {"LANG", "es_ES.UTF-8", AppLanguage::Es, "Cerrar"},
      {"LANGUAGE", "pt_BR:en", AppLanguage::Pt, "Fechar"},
      {"LC_MESSAGES", "it_IT.UTF-8", AppLanguage::It, "Chiudi"},
      {"LANG", "nl_BE.UTF-8", AppLanguage::Nl, "Sluiten"},
      {"LANGUAGE", "da:en", AppLanguage::Da, "Luk"},
      {"LC_ALL", "sv_FI.UTF-8", AppLanguage::Sv, "Stäng"},
      {"LANG", "tr_TR.UTF-8", AppLanguage::Tr, "Kapat"},
      {"LANGUAGE", "no_NO", AppLanguage::Nb, "Lukk"},
      {"LANGUAGE", "fi", AppLanguage::Fi, "Sulje"},
      {"LANG", "hu_HU.UTF-8", AppLanguage::Hu, "Bezárás"},
      {"LC_ALL", "cs_CZ.UTF-8", AppLanguage::Cs, "Zavřít"},
      {"LANG", "sk_SK.UTF-8", AppLanguage::Sk, "Zavrieť"},
      {"LANGUAGE", "pl_PL:en", AppLanguage::Pl, "Zamknij"},
      {"LC_MESSAGES", "hr_HR.UTF-8", AppLanguage::Hr, "Zatvori"},
      {"LANG", "bg_BG.UTF-8", AppLanguage::Bg, "Затвори"},
      {"LANG", "uk_UA.UTF-8", AppLanguage::Uk, "Закрити"},
      {"LC_ALL", "el_CY.UTF-8", AppLanguage::El, "Κλείσιμο"},
      {"LANG", "hi_IN.UTF-8", AppLanguage::Hi, "बंद करें"},
      {"LANGUAGE", "bn_BD:en", AppLanguage::Bn, "বন্ধ করুন"},
      {"LANG", "pa_IN.UTF-8", AppLanguage::Pa, "ਬੰਦ ਕਰੋ"},
  };
  // Each round needs both an empty cache and a fresh storage. Keeping either would make
  // local_settings() return the language of the round before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    reset_local_settings_cache_for_tests();
    // Answers for one variable and reports the others as unset, so the environment of the machine
    // running the test has no influence. The captured copies live as long as the installed
    // function.
    set_local_settings_environment_for_tests(
        [variable = std::string(c.variable), value = std::string(c.value)](const char* name)
            -> std::optional<std::string> {
          if (name == variable) return value;
          return std::nullopt;
        });
    auto bundle = std::make_shared<daxo::quorrel_app::native_services::NativeServices>();
    bundle->secure_storage = std::make_shared<daxo::standin::MemorySecureStorage>();
    install_native_services(bundle);
    // This first call finds no stored record, so it detects the language, writes the record and
    // fills the cache; the text lookup after it uses that result.
    EXPECT_EQ(local_settings().language, c.language);
    EXPECT_EQ(ui_text(TextId{1, 1}), c.close);
    // (12, 22) is the first answer of the survey, "Tasks" in English.
    EXPECT_EQ(feature_survey_texts(c.language)[1], translate(c.language, 12, 22));
    clear_native_services();
  }
  // Later tests must not see the last case: the cache is emptied, and a null function brings back
  // the process environment.
  reset_local_settings_cache_for_tests();
  set_local_settings_environment_for_tests(nullptr);
}

TEST(ResponseMessages, KindsSeparateFailuresNoticesAndOperatorMessages) {
  // 200016 takes its text from the interface catalogue but still has a kind of its own in the code
  // table.
  EXPECT_EQ(response_kind_for_code("200003"), ResponseKind::Failure);
  EXPECT_EQ(response_kind_for_code("200016"), ResponseKind::Failure);
  for (std::string_view notice : {"200000", "210148", "210128", "210235", "210026"}) {
    EXPECT_EQ(response_kind_for_code(notice), ResponseKind::Notice) << notice;
  }
  // Internal is a kind apart, so a caller can tell these codes from the failures and notices meant
  // for users.
  for (std::string_view internal :
       {"210075", "210076", "210077", "210078", "210134", "210142", "210332", "210333"}) {
    EXPECT_EQ(response_kind_for_code(internal), ResponseKind::Internal) << internal;
  }
}

}  // namespace
}  // namespace daxo_app_shared
