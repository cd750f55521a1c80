// Checks of the translation data itself, over every language that has a file
// in data/: the files are read by this test's own small reader (not the
// generator), so a generator fault shows as a mismatch too.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "languages/response_messages.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/fallback.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared {
namespace {

namespace fs = std::filesystem;

const char* const kCodes[24] = {"hi", "bn", "pa", "fr", "es", "pt", "it", "de", "cs", "hu", "bg", "sk",
                                "hr", "tr", "ru", "el", "pl", "uk", "nl", "da", "sv", "nb", "fi", "en"};

fs::path languages_dir() { return fs::path(LANGUAGES_SOURCE_DIR); }

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string hex16(std::uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::vector<std::string> split(const std::string& line, char by) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string item;
  while (std::getline(in, item, by)) out.push_back(item);
  if (!line.empty() && line.back() == by) out.emplace_back();
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Data lines (no comments, no blank lines) split at tabs.
std::vector<std::vector<std::string>> read_rows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(split(line, '\t'));
  }
  return rows;
}

using Key = std::pair<int, std::uint32_t>;

struct EnglishRow {
  std::size_t max_bytes = 0;
  std::string note;
  std::string text;
};

const std::map<Key, EnglishRow>& english() {
  static const auto rows = [] {
    std::map<Key, EnglishRow> out;
    for (const auto& f : read_rows(languages_dir() / "data" / "en.tsv")) {
      EnglishRow row;
      row.max_bytes = f[2].empty() ? 0 : std::stoul(f[2]);
      row.note = f[3];
      row.text = unescape(f[4]);
      out[{std::stoi(f[0]), static_cast<std::uint32_t>(std::stoul(f[1]))}] = row;
    }
    return out;
  }();
  return rows;
}

// Message number -> (kind, text) of the shown English messages.
const std::map<int, std::pair<std::string, std::string>>& english_messages() {
  static const auto rows = [] {
    std::map<int, std::pair<std::string, std::string>> out;
    for (const auto& f : read_rows(languages_dir() / "data" / "responses.en.tsv")) {
      if (f[0] != "0") out[std::stoi(f[0])] = {f[1], unescape(f[3])};
    }
    return out;
  }();
  return rows;
}

struct TranslatedRow {
  std::string hash;
  std::string text;
};

// Languages with a catalogue file.
std::vector<int> translated_languages() {
  std::vector<int> out;
  for (int lang = 0; lang < 23; ++lang) {
    if (fs::exists(languages_dir() / "data" / (std::string(kCodes[lang]) + ".tsv"))) out.push_back(lang);
  }
  return out;
}

std::map<Key, TranslatedRow> read_translation(int lang) {
  std::map<Key, TranslatedRow> out;
  for (const auto& f : read_rows(languages_dir() / "data" / (std::string(kCodes[lang]) + ".tsv"))) {
    out[{std::stoi(f[0]), static_cast<std::uint32_t>(std::stoul(f[1]))}] = {f[2], unescape(f[3])};
  }
  return out;
}

std::map<int, TranslatedRow> read_messages(int lang) {
  std::map<int, TranslatedRow> out;
  fs::path path = languages_dir() / "data" / ("responses." + std::string(kCodes[lang]) + ".tsv");
  for (const auto& f : read_rows(path)) out[std::stoi(f[0])] = {f[1], unescape(f[2])};
  return out;
}

// The reviewed exceptions of a language: glossary/<code>.allow.tsv, lines of
// kind<TAB>key<TAB>reason. Kinds: "same" (key: a text shown as in English),
// "differs" (key: an English text translated differently in different places),
// "term" (key: "section/id" or "m<number>" without a glossary term), "spell"
// (key: a word the dictionary lacks).
std::set<std::pair<std::string, std::string>> allowed(int lang) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& f : read_rows(languages_dir() / "glossary" / (std::string(kCodes[lang]) + ".allow.tsv"))) {
    if (f.size() >= 2) out.insert({f[0], unescape(f[1])});
  }
  return out;
}

std::vector<std::string> keep_list() {
  std::vector<std::string> out;
  std::ifstream in(languages_dir() / "glossary" / "keep.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  // Longest first, so "Veltan2" is taken out before "Veltan".
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

std::multiset<std::string> named_placeholders(const std::string& text) {
  std::multiset<std::string> out;
  static const std::regex pattern(R"(\{[a-z_]*\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
       ++it) {
    out.insert(it->str());
  }
  return out;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n += 1;
  return n;
}

// Case folding for comparisons, the same under every process locale (in a
// Turkish one the default rules would turn "I" into a dotless "ı"). Turkish
// text folds by Turkish rules ("İptal" -> "iptal", "IŞIK" -> "ışık"), every
// other language by the root rules.
std::string lower(const std::string& text, std::string_view code = {}) {
  std::string out;
  const icu::Locale locale = code == "tr" ? icu::Locale("tr") : icu::Locale::getRoot();
  icu::UnicodeString::fromUTF8(text).toLower(locale).toUTF8String(out);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// The text with placeholders and keep-list terms removed.
std::string without_kept(std::string text, const std::vector<std::string>& keep) {
  text = std::regex_replace(text, std::regex(R"(\{[a-z_]*\})"), " ");
  for (const auto& term : keep) {
    for (auto at = text.find(term); at != std::string::npos; at = text.find(term))
      text.replace(at, term.size(), " ");
  }
  return text;
}

// The script every letter of a language belongs to, and letters of its
// neighbours that must not appear.
struct ScriptRule {
  UScriptCode script;
  std::u32string foreign;
  // Letters of no script that the language writes in its words (the
  // Ukrainian apostrophe U+02BC of "пʼятниця" and "імʼя").
  std::u32string also = {};
};

std::optional<ScriptRule> script_rule(int lang) {
  std::string code = kCodes[lang];
  if (code == "ru") return ScriptRule{USCRIPT_CYRILLIC, U"іїєґІЇЄҐ"};
  if (code == "uk") return ScriptRule{USCRIPT_CYRILLIC, U"ыэъёЫЭЪЁ", U"\u02BC"};
  if (code == "bg") return ScriptRule{USCRIPT_CYRILLIC, U"ыэёіїєґЫЭЁІЇЄҐ"};
  if (code == "sk") return ScriptRule{USCRIPT_LATIN, U"řůěŘŮĚ"};
  if (code == "da") return ScriptRule{USCRIPT_LATIN, U"äöÄÖ"};
  if (code == "sv") return ScriptRule{USCRIPT_LATIN, U"æøÆØ"};
  if (code == "el") return ScriptRule{USCRIPT_GREEK, U""};
  if (code == "hi") return ScriptRule{USCRIPT_DEVANAGARI, U""};
  if (code == "bn") return ScriptRule{USCRIPT_BENGALI, U""};
  if (code == "pa") return ScriptRule{USCRIPT_GURMUKHI, U""};
  return ScriptRule{USCRIPT_LATIN, U""};
}

struct Glossary {
  std::string english;
  std::regex word;                 // the English term as a whole word
  std::vector<std::string> forms;  // lower case stems or forms
};

std::vector<Glossary> glossary(int lang) {
  std::vector<Glossary> out;
  for (const auto& f : read_rows(languages_dir() / "glossary" / (std::string(kCodes[lang]) + ".tsv"))) {
    if (f.size() < 3 || f[2].empty()) continue;
    Glossary g;
    g.english = f[0];
    g.word = std::regex("(^|[^a-z])" + f[0] + "($|[^a-z])", std::regex::icase | std::regex::optimize);
    for (const auto& form : split(f[2], '|')) g.forms.push_back(lower(form, kCodes[lang]));
    out.push_back(g);
  }
  return out;
}

bool has_word(const std::string& lower_english, const Glossary& term) {
  return std::regex_search(lower_english, term.word);
}

// The checks that hold for one translated text against its English source.
// `where` names the row in messages.
// `kept_as_english`: a text listed as shown like English (its letters are
// then not held to the language's script).
void check_text(int lang, const std::string& where, const std::string& source, const std::string& text,
                std::size_t max_bytes, const std::vector<std::string>& keep, bool kept_as_english) {
  SCOPED_TRACE(std::string(kCodes[lang]) + " " + where + ": " + text);
  ASSERT_TRUE(daxo::is_valid_utf8(text));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_TRUE(nfc->isNormalized(icu::UnicodeString::fromUTF8(text), status)) << "not NFC";
  for (unsigned char c : text) EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << "control character";
  // Fragments keep their edges: leading and trailing white space, line breaks.
  auto lead = [](const std::string& t) { return t.substr(0, t.find_first_not_of(" \n\t")); };
  auto trail = [](const std::string& t) {
    auto last = t.find_last_not_of(" \n\t");
    return last == std::string::npos ? t : t.substr(last + 1);
  };
  EXPECT_EQ(lead(text), lead(source)) << "leading white space";
  EXPECT_EQ(trail(text), trail(source)) << "trailing white space";
  EXPECT_EQ(count_of(text, "\n"), count_of(source, "\n")) << "line breaks";
  EXPECT_EQ(named_placeholders(text), named_placeholders(source)) << "named placeholders";
  EXPECT_EQ(count_of(text, "{}"), count_of(source, "{}")) << "{} placeholders";
  std::string stripped = std::regex_replace(text, std::regex(R"(\{[a-z_]*\})"), "");
  EXPECT_EQ(stripped.find_first_of("{}"), std::string::npos) << "stray brace";
  for (const auto& term : keep) {
    if (source.find(term) != std::string::npos) {
      EXPECT_NE(text.find(term), std::string::npos) << term;
    }
  }
  static const std::regex digits("[0-9]+");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), digits); it != std::sregex_iterator();
       ++it) {
    EXPECT_NE(text.find(it->str()), std::string::npos) << "digits " << it->str();
  }
  EXPECT_EQ(count_of(text, "…") > 0, count_of(source, "…") > 0) << "ellipsis form";
  EXPECT_EQ(count_of(text, "...") > 0, count_of(source, "...") > 0) << "ellipsis form";
  if (max_bytes != 0) {
    EXPECT_LE(text.size(), max_bytes) << "over the byte limit";
  }
  // Letters: the language's script only, outside keep-list terms and placeholders.
  if (kept_as_english) return;
  auto rule = script_rule(lang);
  icu::UnicodeString letters = icu::UnicodeString::fromUTF8(without_kept(text, keep));
  for (int32_t i = 0; i < letters.length();) {
    UChar32 c = letters.char32At(i);
    i += U16_LENGTH(c);
    if (!u_isalpha(c) || rule->also.find(static_cast<char32_t>(c)) != std::u32string::npos) continue;
    UErrorCode err = U_ZERO_ERROR;
    EXPECT_EQ(uscript_getScript(c, &err), rule->script)
        << "letter U+" << std::hex << c << " of another script";
    EXPECT_EQ(rule->foreign.find(static_cast<char32_t>(c)), std::u32string::npos)
        << "letter U+" << std::hex << c << " of a neighbour language";
  }
}

// Notes are what a translator has besides the text: every placeholder row,
// fragment, width-limited row and one- or two-word row has one.
TEST(CatalogueData, CaseFoldingIgnoresTheProcessLocale) {
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(lower("INVITE ICS"), "invite ics");
  EXPECT_EQ(lower("Über"), "über");
  // Turkish text by Turkish rules, whatever the process locale.
  EXPECT_EQ(lower("İptal", "tr"), "iptal");
  EXPECT_EQ(lower("IŞIK", "tr"), "ışık");
  EXPECT_EQ(lower("INVITE", "fr"), "invite");
  status = U_ZERO_ERROR;
  icu::Locale::setDefault(before, status);
}

TEST(CatalogueData, EnglishRowsThatNeedContextHaveNotes) {
  ASSERT_GT(english().size(), 850u);
  for (const auto& [key, row] : english()) {
    const std::string& t = row.text;
    std::size_t words = 0;
    std::istringstream in(t);
    for (std::string w; in >> w;) words += 1;
    bool needs = t.find('{') != std::string::npos || is_space(t.front()) || is_space(t.back()) ||
                 std::ispunct(static_cast<unsigned char>(t.front())) || row.max_bytes != 0 || words <= 2;
    if (needs) {
      EXPECT_FALSE(row.note.empty()) << key.first << "/" << key.second << " " << t;
    }
    // Notes speak to translators about the text, never name a document.
    EXPECT_EQ(row.note.find("Part "), std::string::npos) << row.note;
  }
}

// Every language with a file: complete, fresh, and each text true to its
// English row in placeholders, edges, terms, script and room.
TEST(CatalogueData, TranslationsAreCompleteFreshAndTrueToTheirSource) {
  auto keep = keep_list();
  ASSERT_FALSE(keep.empty());
  for (int lang : translated_languages()) {
    SCOPED_TRACE(kCodes[lang]);
    auto rows = read_translation(lang);
    auto allow = allowed(lang);
    auto terms = glossary(lang);
    std::map<std::string, std::set<std::string>> by_english;  // lower-case English -> translations
    for (const auto& [key, source] : english()) {
      std::string where = std::to_string(key.first) + "/" + std::to_string(key.second);
      auto found = rows.find(key);
      if (found == rows.end()) {
        ADD_FAILURE() << "missing row " << where;
        continue;
      }
      EXPECT_EQ(found->second.hash, hex16(fnv1a64(source.text))) << "stale row " << where;
      const std::string& text = found->second.text;
      check_text(lang, where, source.text, text, source.max_bytes, keep, allow.count({"same", text}) > 0);
      if (text == source.text) {
        EXPECT_TRUE(allow.count({"same", text})) << where << " equals English: " << text;
      }
      by_english[lower(source.text)].insert(lower(text, kCodes[lang]));
      // The product's terms are used as the glossary fixes them.
      if (!allow.count({"term", where})) {
        std::string english_words = lower(without_kept(source.text, keep));
        for (const auto& g : terms) {
          if (!has_word(english_words, g)) continue;
          bool present = std::any_of(g.forms.begin(), g.forms.end(), [&](const auto& form) {
            return lower(text, kCodes[lang]).find(form) != std::string::npos;
          });
          EXPECT_TRUE(present) << where << " lacks the glossary term for '" << g.english << "': " << text;
        }
      }
    }
    for (const auto& [key, row] : rows) EXPECT_TRUE(english().count(key)) << "row without English";
    for (const auto& [source, texts] : by_english) {
      if (texts.size() > 1) {
        EXPECT_TRUE(allow.count({"differs", source})) << "'" << source << "' translated apart";
      }
    }
  }
}

// The same over the response messages: failures and notices translated, the
// operator messages and messages 106/107 left English (no row).
TEST(CatalogueData, ResponseMessagesAreCompleteAndFresh) {
  auto keep = keep_list();
  for (int lang : translated_languages()) {
    SCOPED_TRACE(kCodes[lang]);
    auto rows = read_messages(lang);
    auto allow = allowed(lang);
    auto terms = glossary(lang);
    for (const auto& [number, message] : english_messages()) {
      bool left_english = message.first == "internal" || number == 106 || number == 107;
      auto found = rows.find(number);
      if (left_english) {
        EXPECT_EQ(found, rows.end()) << "message " << number << " stays English";
        continue;
      }
      if (found == rows.end()) {
        ADD_FAILURE() << "missing message " << number;
        continue;
      }
      EXPECT_EQ(found->second.hash, hex16(fnv1a64(message.second))) << "stale message " << number;
      check_text(lang, "m" + std::to_string(number), message.second, found->second.text, 0, keep,
                 allow.count({"same", found->second.text}) > 0);
      if (found->second.text == message.second) {
        EXPECT_TRUE(allow.count({"same", message.second})) << "message " << number << " equals English";
      }
      if (!allow.count({"term", "m" + std::to_string(number)})) {
        std::string english_words = lower(without_kept(message.second, keep));
        for (const auto& g : terms) {
          if (!has_word(english_words, g)) continue;
          std::string text = lower(found->second.text, kCodes[lang]);
          bool present = std::any_of(g.forms.begin(), g.forms.end(),
                                     [&](const auto& form) { return text.find(form) != std::string::npos; });
          EXPECT_TRUE(present) << "m" << number << " lacks the glossary term for '" << g.english << "'";
        }
      }
    }
  }
}

// What the program shows is what the files say: every (language, section, id)
// through `translate`, and every message through the code lookup.
TEST(CatalogueData, GeneratedTablesMatchTheFiles) {
  for (int lang = 0; lang < 24; ++lang) {
    auto language = static_cast<AppLanguage>(lang);
    std::map<Key, TranslatedRow> rows;
    if (lang != 23 && fs::exists(languages_dir() / "data" / (std::string(kCodes[lang]) + ".tsv"))) {
      rows = read_translation(lang);
    }
    for (const auto& [key, source] : english()) {
      auto found = rows.find(key);
      bool fresh = found != rows.end() && found->second.hash == hex16(fnv1a64(source.text));
      EXPECT_EQ(translate(language, key.first, key.second), fresh ? found->second.text : source.text)
          << kCodes[lang] << " " << key.first << "/" << key.second;
    }
  }
  // Each message number through one of its codes.
  std::map<int, std::string> code_of;
  for (const auto& f : read_rows(languages_dir() / "data" / "responses.en.tsv")) {
    if (f[0] == "0") continue;
    std::string first = split(f[2], ',')[0];
    code_of[std::stoi(f[0])] = first.substr(0, 6);
  }
  for (int lang : translated_languages()) {
    auto messages = read_messages(lang);
    for (const auto& [number, message] : english_messages()) {
      auto found = messages.find(number);
      std::string want = found == messages.end() ? message.second : found->second.text;
      EXPECT_EQ(response_text_for_code(code_of[number], static_cast<AppLanguage>(lang)), want)
          << kCodes[lang] << " message " << number;
    }
    // 210342/210343 are shown in English in every language.
    EXPECT_EQ(response_text_for_code("210342", static_cast<AppLanguage>(lang)),
              response_text_for_code("210342", AppLanguage::En));
  }
}

std::string utf8(const icu::UnicodeString& text);

// No tofu: every character of every text (English and every translated
// language, catalogue and messages) has a glyph in the embedded face that the
// plain layout's fallback picks for it.
TEST(CatalogueData, EveryCharacterHasAGlyphInItsFace) {
  std::unique_ptr<daxo::quorrel_glyph::QuorrelGlyphEngine> loaded =
      daxo::quorrel_glyph::load_embedded_font_faces();
  ASSERT_NE(loaded, nullptr);
  const auto& engine = *loaded;
  std::vector<int> languages = translated_languages();
  std::vector<std::string> texts;
  for (const auto& [key, row] : english()) texts.push_back(row.text);
  for (const auto& [number, message] : english_messages()) texts.push_back(message.second);
  for (int lang : languages) {
    for (const auto& [key, row] : read_translation(lang)) texts.push_back(row.text);
    for (const auto& [number, row] : read_messages(lang)) texts.push_back(row.text);
  }
  std::size_t checked = 0;
  for (const auto& text : texts) {
    for (const auto& line : split(text, '\n')) {
      for (const auto& run :
           daxo::quorrel_glyph::fallback_runs(engine, daxo::quorrel_glyph::EmbeddedFace::SansRegular, line)) {
        icu::UnicodeString chars = icu::UnicodeString::fromUTF8(line.substr(run.start, run.end - run.start));
        for (int32_t i = 0; i < chars.length();) {
          UChar32 c = chars.char32At(i);
          i += U16_LENGTH(c);
          if (c == ' ') continue;
          EXPECT_TRUE(engine.slot(run.face).covers(static_cast<char32_t>(c)))
              << "U+" << std::hex << c << " in " << daxo::quorrel_glyph::debug_name(run.face) << ": " << line;
          checked += 1;
        }
      }
    }
  }
  EXPECT_GT(checked, 50000u);
}

// Fit in pixels, measured with the real text measurement, for the places
// whose room is fixed. Rooms are logical px in the first window of a
// 1920 x 1080 display, 829.44 px wide:
// - the month view's weekday header: seven columns at the grid's largest text
//   size, 14 px; its overflow count at the smallest, 8 px, with two digits;
// - tab strips spanning the window, each tab w / n at the tab label size 14;
// - the date and time picker's columns (font 15) in the narrowest standard
//   dialog body, 240 - 2 x 24 = 192 px: inset 6 leaves 180, gaps of 3; the
//   month column takes 0.96 / 3.0 of the date mode's 174, the AM/PM column
//   0.68 / 2.40 of the 12-hour mode's 174;
// - the text selection bar's labels in its overflow menu rows at 14 px, whose
//   menu is never narrower than 140, less its 8 px margins;
// - the language menu, 248 wide less its 8 px margins, each entry "(o) " and
//   the language's own name.
// Every translated language must fit where English does.
struct BudgetedPlace {
  std::int32_t section;
  std::vector<std::uint32_t> ids;
  float font_size;
  float room;
  const char* what;
};

std::vector<BudgetedPlace> budgeted_places() {
  auto range = [](std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  };
  const float window = 829.44f;
  const float picker_columns = 192.0f - 2.0f * 6.0f - 2.0f * 3.0f;
  return {
      {11, range(32, 38), 14.0f, window / 7.0f, "weekday header"},
      {11, {42}, 8.0f, window / 7.0f, "overflow count in a day cell"},
      {5, range(2, 3), 14.0f, window / 2.0f, "settings tab"},
      {6, range(1, 3), 14.0f, window / 3.0f, "contacts tab"},
      {13, range(23, 24), 14.0f, window / 2.0f, "posts tab"},
      {11, range(13, 24), 15.0f, picker_columns * 0.96f / 3.0f, "picker month column"},
      {11, range(39, 40), 15.0f, picker_columns * 0.68f / 2.40f, "picker AM/PM column"},
      {13, range(1, 5), 14.0f, 140.0f - 2.0f * 8.0f, "selection bar menu row"},
  };
}

float measured_width(const std::string& shown, float font_size) {
  namespace text = daxo::quorrel_renderer::text;
  text::TextMeasureRequest request;
  request.text = shown;
  request.font_size = font_size;
  request.line_height = font_size * 1.3f;
  request.report_full_width = 1;
  return text::measure_text_cached(request);
}

TEST(CatalogueData, BudgetedLabelsFitTheirRoom) {
  std::vector<int> languages = translated_languages();
  languages.push_back(23);
  for (int lang : languages) {
    for (const auto& place : budgeted_places()) {
      for (std::uint32_t id : place.ids) {
        std::string shown =
            fill_placeholder(translate(static_cast<AppLanguage>(lang), place.section, id), "{}", "99");
        float width = measured_width(shown, place.font_size);
        EXPECT_GT(width, 0.0f);
        EXPECT_LE(width, place.room) << kCodes[lang] << " " << place.what << " " << place.section << "/" << id
                                     << ": " << shown << " is " << width << " px";
      }
    }
  }
}

// Buttons shown in a fixed room: the dialogs whose buttons take equal shares
// of the width (`wrap_buttons = false`, `dialog_button_share`). Each dialog
// fills the first window of a 1920 x 1080 display (829.44 px, 12 px margins)
// up to its largest width, and its buttons share that width less the
// dialog's inset (its presentation's content insets, 20 px a side):
// - the input button's pickers: date 320, option 420 and telephone 520 wide,
//   Cancel and Set; the list picker, 420 wide, one button, Close or the
//   caller's confirm text such as Select;
// - the date sheets, 380 (date) and 520 (date and time) wide, Cancel and Set.
// Each label is measured as the button itself measures it: a real
// `QuorrelButton::make_text(label)`'s preferred width, the glyph engine's
// layout plus the button's padding. An issue that places a button in a fixed
// room adds its row here.
struct ButtonRoom {
  const char* what;
  float dialog_width;
  // The left and right insets of the dialog's title, content and buttons.
  float insets;
  std::size_t buttons;
  std::vector<TextId> labels;
};

std::vector<ButtonRoom> button_rooms() {
  // The pickers and the date sheets open with the input button's picker
  // presentation; the list picker's own presentation is inset 20 a side.
  const auto picker = daxo::quorrel_widgets::quorrel_input_button::input_button_picker_spec().content_insets;
  const float pickers = picker.left + picker.right;
  const float list = 20.0f + 20.0f;
  return {
      {"date picker", 320.0f, pickers, 2, {TextId{1, 2}, TextId{1, 11}}},
      {"option picker", 420.0f, pickers, 2, {TextId{1, 2}, TextId{1, 11}}},
      {"telephone picker", 520.0f, pickers, 2, {TextId{1, 2}, TextId{1, 11}}},
      {"list picker", 420.0f, list, 1, {TextId{1, 1}, TextId{1, 10}}},
      {"date sheet", 380.0f, pickers, 2, {TextId{1, 2}, TextId{1, 11}}},
      {"date and time sheet", 520.0f, pickers, 2, {TextId{1, 2}, TextId{1, 11}}},
  };
}

TEST(CatalogueData, ButtonLabelsFitTheirRoom) {
  const float window = 829.44f;
  std::vector<int> languages = translated_languages();
  languages.push_back(23);
  const daxo::quorrel_controller::ViewportMetrics metrics{window, 864.0f, 1.0f};
  for (const auto& row : button_rooms()) {
    const float width = std::fmin(row.dialog_width, window - 2.0f * 12.0f) - row.insets;
    const float room = daxo::quorrel_overlay::runtime::dialog_button_share(row.buttons, width);
    std::string widest;
    float widest_px = 0.0f;
    for (int lang : languages) {
      for (const TextId& id : row.labels) {
        std::string label(translate(static_cast<AppLanguage>(lang), id));
        auto button = daxo::quorrel_widgets::quorrel_button::QuorrelButton::make_text(label);
        const float preferred = button->preferred_width(metrics).value_or(0.0f);
        EXPECT_GT(preferred, 24.0f) << label;
        EXPECT_LE(preferred, room) << kCodes[lang] << " " << row.what << " " << id.section << "/" << id.id << ": "
                                   << label << " is " << preferred << " px of " << room;
        if (preferred > widest_px) {
          widest_px = preferred;
          widest = std::string(kCodes[lang]) + " \"" + label + "\"";
        }
      }
    }
    std::printf("%s: room %.1f px, widest %s at %.1f px\n", row.what, room, widest.c_str(), widest_px);
  }
}

// The language menu lists every language by its own name, selected or not.
TEST(CatalogueData, LanguageMenuEntriesFitTheMenu) {
  const float room = 248.0f - 2.0f * 8.0f;
  for (int lang = 0; lang < 24; ++lang) {
    auto language = static_cast<AppLanguage>(lang);
    std::string shown = "(o) " + std::string(translate(language, 0, app_language_name_id(language)));
    float width = measured_width(shown, 14.0f);
    EXPECT_GT(width, 0.0f);
    EXPECT_LE(width, room) << kCodes[lang] << ": " << shown << " is " << width << " px";
  }
  EXPECT_EQ(translate(AppLanguage::De, 0, 29), "Deutsch");
  EXPECT_EQ(translate(AppLanguage::Ru, 0, 44), "Русский");
}

// The keys of the input buttons' text block (61 texts, the first 50 of them
// the calendar texts) are ids of the catalogue: TextId refuses any that is
// not, and every translated language has them all.
TEST(CatalogueData, InputButtonAndCalendarTextKeysExist) {
  static constexpr TextId kInputButtonKeys[] = {
      {11, 1},  {11, 2},  {11, 3},  {11, 4},  {11, 5},  {11, 6},  {11, 7},  {11, 8},  {11, 9},
      {11, 10}, {11, 11}, {11, 12}, {11, 13}, {11, 14}, {11, 15}, {11, 16}, {11, 17}, {11, 18},
      {11, 19}, {11, 20}, {11, 21}, {11, 22}, {11, 23}, {11, 24}, {11, 25}, {11, 26}, {11, 27},
      {11, 28}, {11, 29}, {11, 30}, {11, 31}, {11, 32}, {11, 33}, {11, 34}, {11, 35}, {11, 36},
      {11, 37}, {11, 38}, {11, 39}, {11, 40}, {11, 57}, {11, 58}, {11, 59}, {11, 60}, {11, 61},
      {11, 62}, {11, 41}, {1, 24},  {1, 2},   {11, 42}, {1, 2},   {1, 11},  {1, 1},   {1, 9},
      {11, 53}, {11, 54}, {11, 49}, {6, 49},  {11, 55}, {17, 10}, {11, 56},
  };
  static_assert(std::size(kInputButtonKeys) == 61);
  for (int lang : translated_languages()) {
    auto rows = read_translation(lang);
    for (const TextId& key : kInputButtonKeys) {
      EXPECT_TRUE(rows.count({key.section, key.id})) << kCodes[lang] << " " << key.section << "/" << key.id;
    }
  }
  EXPECT_EQ(translate(AppLanguage::De, kInputButtonKeys[49]), "+{} weitere");
  EXPECT_EQ(translate(AppLanguage::Ru, kInputButtonKeys[12]), "янв.");
}

// Every translated language has a back-translation review record that
// matches the texts as they are now: every sampled row's hash is the hash of
// today's translation, every text with a number placeholder is in it, and no
// verdict "wrong" is left.
TEST(CatalogueData, ReviewRecordsAreFreshAndComplete) {
  static const std::regex number_placeholder(R"(\{(count|done|total|accepted|excluded)?\})");
  for (int lang : translated_languages()) {
    SCOPED_TRACE(kCodes[lang]);
    fs::path path = languages_dir() / "review" / (std::string(kCodes[lang]) + ".tsv");
    ASSERT_TRUE(fs::exists(path)) << "no review record";
    auto rows = read_translation(lang);
    auto messages = read_messages(lang);
    std::set<std::string> reviewed;
    std::size_t catalogue_rows = 0;
    std::size_t message_rows = 0;
    for (const auto& f : read_rows(path)) {
      ASSERT_GE(f.size(), 4u);
      const std::string& key = f[0];
      std::string text;
      if (key[0] == 'm') {
        auto found = messages.find(std::stoi(key.substr(1)));
        ASSERT_NE(found, messages.end()) << key;
        text = found->second.text;
        message_rows += 1;
      } else {
        auto parts = split(key, '/');
        auto found = rows.find({std::stoi(parts[0]), static_cast<std::uint32_t>(std::stoul(parts[1]))});
        ASSERT_NE(found, rows.end()) << key;
        text = found->second.text;
        catalogue_rows += 1;
      }
      EXPECT_EQ(f[1], hex16(fnv1a64(text))) << key << ": reviewed text has changed since";
      EXPECT_FALSE(f[2].empty()) << key;
      EXPECT_TRUE(f[3] == "same" || f[3] == "wording") << key << ": verdict " << f[3];
      reviewed.insert(key);
    }
    EXPECT_GE(catalogue_rows, 60u);
    EXPECT_GE(message_rows, 10u);
    for (const auto& [key, row] : english()) {
      if (std::regex_search(row.text, number_placeholder)) {
        std::string where = std::to_string(key.first) + "/" + std::to_string(key.second);
        EXPECT_TRUE(reviewed.count(where)) << where << " has a number and is not in the review";
      }
    }
  }
}

// The speller of each translated language: hunspell with its Debian
// dictionary, and for Finnish (no hunspell dictionary in Debian 12) voikko
// through its Python binding. Each reads one word a line and prints the
// unknown ones. The packages are test-only ones of scripts/install-deps.sh.
struct Speller {
  std::string command;
  std::string packages;
};

std::optional<Speller> speller(int lang) {
  static const std::map<std::string, std::pair<std::string, std::string>> hunspell = {
      {"de", {"de_DE", "hunspell-de-de"}}, {"ru", {"ru_RU", "hunspell-ru"}},    {"fr", {"fr_FR", "hunspell-fr"}},
      {"es", {"es_ES", "hunspell-es"}},    {"pt", {"pt_BR", "hunspell-pt-br"}}, {"it", {"it_IT", "hunspell-it"}},
      {"nl", {"nl_NL", "hunspell-nl"}},    {"da", {"da_DK", "hunspell-da"}},    {"sv", {"sv_SE", "hunspell-sv"}},
      {"nb", {"nb_NO", "hunspell-no"}},    {"hu", {"hu_HU", "hunspell-hu"}},    {"tr", {"tr_TR", "hunspell-tr"}},
      {"cs", {"cs_CZ", "hunspell-cs"}},    {"sk", {"sk_SK", "hunspell-sk"}},    {"pl", {"pl_PL", "hunspell-pl"}},
      {"hr", {"hr_HR", "hunspell-hr"}},    {"bg", {"bg_BG", "hunspell-bg"}},
      {"uk", {"uk_UA", "hunspell-uk"}},    {"el", {"el_GR", "hunspell-el"}},
  };
  const std::string code = kCodes[lang];
  if (auto found = hunspell.find(code); found != hunspell.end()) {
    return Speller{"hunspell -l -i utf-8 -d " + found->second.first, "hunspell and " + found->second.second};
  }
  // The Debian dictionaries of Hindi and Bengali name no word characters, so
  // hunspell would cut every word at its vowel signs, virama and nukta: they
  // run on a copy of the affix file that adds them (the word list is the
  // system's).
  struct Indic {
    const char* dictionary;
    const char* package;
    const char* word_characters;
  };
  static const std::map<std::string, Indic> indic = {
      {"hi", {"hi_IN", "hunspell-hi",
              "\u0901\u0902\u0903\u093C\u093E\u093F\u0940\u0941\u0942\u0943\u0944\u0945\u0946\u0947\u0948\u0949"
              "\u094A\u094B\u094C\u094D\u0962\u0963\u200C\u200D"}},
      {"bn", {"bn_BD", "hunspell-bn",
              "\u0981\u0982\u0983\u09BC\u09BE\u09BF\u09C0\u09C1\u09C2\u09C3\u09C4\u09C7\u09C8\u09CB\u09CC\u09CD"
              "\u09D7\u09E2\u09E3\u200C\u200D"}},
  };
  if (auto found = indic.find(code); found != indic.end()) {
    const Indic& d = found->second;
    const std::string system = std::string("/usr/share/hunspell/") + d.dictionary;
    const std::string copy = std::string("\"$d/") + d.dictionary;
    return Speller{"(d=$(mktemp -d) && { cat " + system + ".aff && printf 'WORDCHARS " + d.word_characters +
                       "\\n'; } > " + copy + ".aff\" && ln -s " + system + ".dic " + copy + ".dic\" && hunspell -l -i utf-8 -d " + copy +
                       "\"; s=$?; rm -rf \"$d\"; exit $s)",
                   std::string("hunspell and ") + d.package};
  }
  if (code == "pa") {
    // Debian 12 has no Punjabi hunspell dictionary; aspell's list mode reads
    // one word a line and prints the unknown ones as hunspell -l does.
    return Speller{"aspell --lang=pa --encoding=utf-8 list", "aspell and aspell-pa"};
  }
  if (code == "fi") {
    // The system interpreter: the binding is a Debian package.
    return Speller{"/usr/bin/python3 -c 'import sys, libvoikko\n"
                   "v = libvoikko.Voikko(\"fi\")\n"
                   "for w in sys.stdin.read().split(\"\\n\"):\n"
                   "    if w and not v.spell(w): print(w)'",
                   "voikko-fi and python3-libvoikko"};
  }
  return std::nullopt;
}

// The words of a text as ICU's word break rules of the language find them:
// letter runs with their inner apostrophes ("l'événement", "dell'evento")
// stay whole, numbers and punctuation are left out.
std::vector<std::string> words_of(const std::string& text, const char* code) {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale(code), status));
  if (U_FAILURE(status)) return out;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  it->setText(u);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
       start = end, end = it->next()) {
    const int32_t kind = it->getRuleStatus();
    if (kind < UBRK_WORD_LETTER || kind >= UBRK_WORD_IDEO_LIMIT) continue;
    icu::UnicodeString word = u.tempSubStringBetween(start, end);
    if (word.countChar32() > 1) out.push_back(utf8(word));
  }
  return out;
}

TEST(CatalogueData, WordsAreSplitByTheLanguagesRules) {
  struct Case {
    const char* code;
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"fr", "Supprimer l'événement ? 3 rappels", {"Supprimer", "l'événement", "rappels"}},
      {"fr", "l’invitation d’Anne, à 9 h", {"l’invitation", "d’Anne"}},
      {"it", "Modifica dell'evento: 12", {"Modifica", "dell'evento"}},
      {"es", "¿Eliminar el evento «Reunión»?", {"Eliminar", "el", "evento", "Reunión"}},
      {"de", "E-Mail-Adresse", {"Mail", "Adresse"}},
      // Vowel signs, virama and nukta stay inside their words.
      {"hi", "अनुस्मारक सहेजें। प्रोफ़ाइल: 3", {"अनुस्मारक", "सहेजें", "प्रोफ़ाइल"}},
      // Tippi, addak and nukta too.
      {"pa", "ਸੁਰੱਖਿਅਤ ਸੰਭਾਲੋ। ਪ੍ਰੋਫ਼ਾਈਲ: 3", {"ਸੁਰੱਖਿਅਤ", "ਸੰਭਾਲੋ", "ਪ੍ਰੋਫ਼ਾਈਲ"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words_of(c.text, c.code), c.words) << c.code << ": " << c.text;
  }
}

// The words `speller` does not know, one a line; nullopt when the speller
// could not run (its packages are missing).
std::optional<std::string> unknown_words(const Speller& speller, const std::set<std::string>& words) {
  fs::path list = fs::temp_directory_path() / ("daxo-spell-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(list);
    for (const auto& w : words) out << w << "\n";
  }
  std::string command = speller.command + " < '" + list.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string unknown;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) unknown += buffer;
  int status = ::pclose(pipe);
  fs::remove(list);
  if (status != 0) return std::nullopt;
  return unknown;
}

// Every speller runs and knows its language, also for the languages that
// have no file yet: a common word passes, a made-up one is reported.
TEST(CatalogueData, EverySpellerKnowsItsLanguage) {
  const std::map<std::string, std::string> words = {
      {"de", "Kalender"},  {"ru", "календарь"}, {"fr", "calendrier"}, {"es", "calendario"}, {"pt", "calendário"},
      {"it", "calendario"}, {"nl", "kalender"}, {"da", "kalender"},   {"sv", "kalender"},   {"nb", "kalender"},
      {"hu", "naptár"},     {"tr", "takvim"},   {"fi", "kalenteri"},
      {"cs", "kalendář"},   {"sk", "kalendár"}, {"pl", "kalendarz"},  {"hr", "kalendar"},   {"bg", "календар"},
      {"uk", "календар"},   {"el", "ημερολόγιο"}, {"hi", "सप्ताह"}, {"bn", "সপ্তাহ"},
      {"pa", "ਕੈਲੰਡਰ"},
  };
  // A made-up word in the language's own script: some dictionaries pass
  // over words of another script without reporting them.
  const std::map<std::string, std::string> made_up = {
      {"uk", "кщзвбнмщк"},
      {"el", "ξψζχβνμψξ"},
      {"hi", "क्षत्रज्ञझ"},
      {"bn", "ক্ষজ্ঞঝঞ"},
      {"pa", "ਕਖਗਘਙਚਛ"},
  };
  for (const auto& [code, word] : words) {
    const int lang = static_cast<int>(std::find(std::begin(kCodes), std::end(kCodes), code) - std::begin(kCodes));
    auto spell = speller(lang);
    ASSERT_TRUE(spell.has_value()) << code;
    auto own = made_up.find(code);
    const std::string nonsense = own != made_up.end() ? own->second : "qzxvbnmwq";
    auto unknown = unknown_words(*spell, {word, nonsense});
    ASSERT_TRUE(unknown.has_value()) << code << ": " << spell->packages << " are needed (scripts/install-deps.sh)";
    EXPECT_EQ(*unknown, nonsense + "\n") << code;
  }
}

// Spelling: every word of every text and message (placeholders and keep-list
// terms taken out) is known to the language's speller or in the reviewed
// allow-list.
TEST(CatalogueData, SpellingPassesTheDictionary) {
  auto keep = keep_list();
  for (int lang : translated_languages()) {
    SCOPED_TRACE(kCodes[lang]);
    auto spell = speller(lang);
    ASSERT_TRUE(spell.has_value()) << "no speller named for this language";
    std::set<std::string> words;
    auto add_words = [&](const std::string& text) {
      for (auto& word : words_of(without_kept(text, keep), kCodes[lang])) words.insert(std::move(word));
    };
    for (const auto& [key, row] : read_translation(lang)) add_words(row.text);
    for (const auto& [number, row] : read_messages(lang)) add_words(row.text);
    ASSERT_GT(words.size(), 500u);
    auto unknown = unknown_words(*spell, words);
    ASSERT_TRUE(unknown.has_value()) << spell->packages << " are needed (scripts/install-deps.sh)";
    auto allow = allowed(lang);
    for (const auto& word : split(*unknown, '\n')) {
      if (!word.empty()) {
        EXPECT_TRUE(allow.count({"spell", word})) << "unknown word: " << word;
      }
    }
  }
}

// Finnish, Hungarian and Turkish would inflect a name or number with a
// suffix; the code fills placeholders as plain text, so a placeholder is
// never followed by a letter, nor by ":", "-", "'" or "’" and a letter
// ("{name}:lle", "{count}-ból", "{name}'e"). Returns the glued text found.
std::optional<std::string> glued_suffix(const std::string& text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  for (int32_t i = u.indexOf(u'}'); i >= 0; i = u.indexOf(u'}', i + 1)) {
    int32_t next = i + 1;
    if (next >= u.length()) break;
    UChar32 c = u.char32At(next);
    if (c == ':' || c == '-' || c == '\'' || c == 0x2019) {
      if (next + 1 < u.length() && u_isalpha(u.char32At(next + 1))) return utf8(u.tempSubString(i, 3));
    } else if (u_isalpha(c)) {
      return utf8(u.tempSubString(i, 2));
    }
  }
  return std::nullopt;
}

TEST(CatalogueData, PlaceholdersTakeNoGluedSuffix) {
  struct Case {
    const char* text;
    bool glued;
  } cases[] = {
      {"{name}:lle", true},       {"{count}-ból", true},       {"{name}'e", true},
      {"{name}’e", true},         {"{count}db", true},         {"Vastaanottaja: {name}", false},
      {"Résztvevők: {count}", false}, {"{name} - {count}", false}, {"({count})", false},
      {"{}: 5", false},           {"{a}-{b}", false},          {"{name}.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glued_suffix(c.text).has_value(), c.glued) << c.text;
  for (int lang : translated_languages()) {
    const std::string code = kCodes[lang];
    if (code != "fi" && code != "hu" && code != "tr") continue;
    for (const auto& [key, row] : read_translation(lang)) {
      auto glued = glued_suffix(row.text);
      EXPECT_FALSE(glued.has_value()) << code << " " << key.first << "/" << key.second << ": " << *glued
                                      << " in " << row.text;
    }
    for (const auto& [number, row] : read_messages(lang)) {
      auto glued = glued_suffix(row.text);
      EXPECT_FALSE(glued.has_value()) << code << " m" << number << ": " << *glued << " in " << row.text;
    }
  }
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The CLDR data of ICU as the oracle for the language names (section 0) and
// the calendar words (section 11, ids 1-40) of English and every translated
// language, compared without case. Each deviation is listed with its reason.
TEST(CatalogueData, LanguageNamesAndCalendarWordsFollowCldr) {
  // (language, ICU code of the named language) -> the catalogue's own reading.
  const std::map<std::pair<std::string, std::string>, std::string> deviations = {
      // The catalogue follows the usual English name; ICU 72 says "Bangla".
      {{"en", "bn"}, "bengali"},
      // Hungarian writes "bengáli"; ICU 72 says "bangla", as in English.
      {{"hu", "bn"}, "bengáli"},
  };
  std::vector<int> languages = translated_languages();
  languages.push_back(23);
  for (int lang : languages) {
    const std::string code = kCodes[lang];
    icu::Locale display(code.c_str());
    for (int named = 0; named < 24; ++named) {
      auto language = static_cast<AppLanguage>(named);
      // The row of Bokmål holds "Norwegian" in other languages (ICU "no"), and
      // the language's own name in Bokmål itself (ICU "nb", "norsk bokmål").
      std::string icu_code = kCodes[named];
      if (icu_code == "nb" && code != "nb") icu_code = "no";
      icu::UnicodeString name;
      icu::Locale(icu_code.c_str()).getDisplayLanguage(display, name);
      std::string want = lower(utf8(name), code);
      auto deviation = deviations.find({code, icu_code});
      if (deviation != deviations.end()) want = deviation->second;
      EXPECT_EQ(
          lower(std::string(translate(static_cast<AppLanguage>(lang), 0, app_language_name_id(language))), code),
          want)
          << code << ": name of " << icu_code;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(display, status);
    ASSERT_TRUE(U_SUCCESS(status)) << code;
    auto expect_rows = [&](const icu::UnicodeString* words, int32_t count, std::uint32_t first_id,
                           const std::vector<int>& order, const char* what) {
      for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_LT(order[i], count);
        EXPECT_EQ(lower(std::string(translate(static_cast<AppLanguage>(lang), 11, first_id + i)), code),
                  lower(utf8(words[order[i]]), code))
            << code << " " << what << " 11/" << first_id + i;
      }
    };
    const std::vector<int> months = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<int> monday_first = {2, 3, 4, 5, 6, 7, 1};  // ICU weekdays: 1 is Sunday
    int32_t count = 0;
    using S = icu::DateFormatSymbols;
    const icu::UnicodeString* words = symbols.getMonths(count, S::STANDALONE, S::WIDE);
    expect_rows(words, count, 1, months, "month");
    // Finnish short months are the standalone abbreviations ("tammi" …
    // "joulu"), the language's usual shorter form: the format abbreviations
    // "maalisk." (56.1 px) and "marrask." (58.6 px) overflow the picker's
    // month column (55.7 px).
    words = symbols.getMonths(count, code == "fi" ? S::STANDALONE : S::FORMAT, S::ABBREVIATED);
    expect_rows(words, count, 13, months, "short month");
    words = symbols.getWeekdays(count, S::STANDALONE, S::WIDE);
    expect_rows(words, count, 25, monday_first, "weekday");
    words = symbols.getWeekdays(count, S::STANDALONE, S::ABBREVIATED);
    expect_rows(words, count, 32, monday_first, "short weekday");
    words = symbols.getAmPmStrings(count);
    expect_rows(words, count, 39, {0, 1}, "day period");
  }
}

}  // namespace
}  // namespace daxo_app_shared
