// The built-in documents, all 72 (three sets in 24 languages) through one
// table of checks: each reads with the editor's HTML reader, uses only the
// tags the documents are written with, stays within the viewer's size, has
// the English document's structure (headings, lists, bold leads, the same
// link targets in the same order), names the product and its services as
// they are, uses the product's terms as the language's glossary fixes them,
// and is covered by a fresh back-translation review record.
#include "shell/dialogs/documents/embedded_documents.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/document.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/parser.hpp"
#include "shell/dialogs/documents/document_dialog.hpp"

namespace daxo_app_shared::shell::documents {
namespace {

namespace eh = daxo::quorrel_widgets::quorrel_editor::editorhtml;
namespace fs = std::filesystem;

constexpr DocumentSet kSets[] = {DocumentSet::Terms, DocumentSet::Privacy, DocumentSet::About};

std::string set_name(DocumentSet set) {
  switch (set) {
    case DocumentSet::Terms:
      return "terms";
    case DocumentSet::Privacy:
      return "privacy";
    case DocumentSet::About:
      return "about";
  }
  return "?";
}

std::string code_of(AppLanguage l) { return std::string(app_language_code(l)); }

fs::path languages_dir() { return LANGUAGES_SOURCE_DIR; }

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, sep)) out.push_back(field);
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

std::vector<std::vector<std::string>> read_rows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') rows.push_back(split(line, '\t'));
  return rows;
}

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string hex16(std::uint64_t v) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
  return out;
}

// Lower case by fixed rules (Turkish ones for Turkish), as the catalogue's
// checks fold.
std::string lower(const std::string& text, const std::string& code) {
  std::string out;
  const icu::Locale locale = code == "tr" ? icu::Locale("tr") : icu::Locale::getRoot();
  icu::UnicodeString::fromUTF8(text).toLower(locale).toUTF8String(out);
  return out;
}

// A document as the checks see it: the element names in document order,
// the headings, the link targets and texts, the text of each block
// (heading, paragraph, list item) in document order, and the whole text as
// the editor shows it.
struct Reading {
  std::vector<std::string> elements;
  std::vector<std::string> heading_levels;
  std::vector<std::string> headings;
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> blocks;
  std::string text;
  std::string lang;
  std::string style_sheet;
};

std::string text_under(const eh::HtmlTree& tree, std::size_t node) {
  const eh::HtmlNode& n = tree.nodes[node];
  if (n.name == "#text") return n.text;
  std::string out;
  for (std::size_t c : n.children) out += text_under(tree, c);
  return out;
}

Reading read_document(std::string_view source) {
  Reading r;
  const eh::HtmlParseResult parsed = eh::html_parse(source);
  r.style_sheet = parsed.style_sheet;
  for (std::size_t i = 0; i < parsed.tree.nodes.size(); ++i) {
    const eh::HtmlNode& n = parsed.tree.nodes[i];
    if (n.name == "#text") continue;
    r.elements.push_back(n.name);
    if (n.name == "html" && n.attribute("lang")) r.lang = *n.attribute("lang");
    if (n.name.size() == 2 && n.name[0] == 'h' && n.name[1] >= '1' && n.name[1] <= '6') {
      r.heading_levels.push_back(n.name);
      r.headings.push_back(text_under(parsed.tree, i));
    }
    if (n.name == "a") r.links.emplace_back(n.attribute("href") ? *n.attribute("href") : "", text_under(parsed.tree, i));
    if (n.name == "h1" || n.name == "h2" || n.name == "p" || n.name == "li") r.blocks.push_back(text_under(parsed.tree, i));
  }
  r.text = eh::html_build_document(std::string(source)).text;
  return r;
}

// The sentences of a block: a sentence ends at ".", "!", "?" or the danda
// followed by a blank (the review records count them this way).
std::vector<std::string> sentences(const std::string& block) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    std::size_t end = 0;
    if (block[i] == '.' || block[i] == '!' || block[i] == '?') end = i + 1;
    else if (block.compare(i, 3, "\u0964") == 0) end = i + 3;
    if (end && end < block.size() && block[end] == ' ') {
      out.push_back(block.substr(from, end - from));
      from = end + 1;
    }
  }
  if (from < block.size()) out.push_back(block.substr(from));
  return out;
}

std::vector<std::string> keep_list() {
  std::vector<std::string> out;
  std::ifstream in(languages_dir() / "glossary" / "keep.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// The tags the documents are written with, all inside the editor's subset.
const std::set<std::string> kAllowedTags = {"#document", "html", "head", "style", "body", "h1", "h2",
                                            "p",         "ul",   "li",   "b",     "a"};

// Blocks that read as in English in a language: the version line where the
// language's word is "Version" too.
const std::set<std::pair<std::string, std::string>> kSameAsEnglish = {
    {"de", "Version ${appversion}"}, {"fr", "Version ${appversion}"}, {"da", "Version ${appversion}"},
    {"sv", "Version ${appversion}"},
};

// Data that stays as it is in every language: the screen name the program
// records for this page and the platform name feedback carries.
const std::vector<std::string> kDataWords = {"privacy", "linux"};
// Names written in Latin letters in every script besides the kept ones.
const std::vector<std::string> kNamesAsWritten = {"Linux"};

TEST(EmbeddedDocuments, EveryLanguageHasItsOwnDocuments) {
  for (DocumentSet set : kSets)
    for (std::uint8_t l = 0; l < kAppLanguageCount; ++l) {
      const auto language = static_cast<AppLanguage>(l);
      EXPECT_EQ(embedded_document_language(set, language), language) << set_name(set) << "/" << code_of(language);
      if (language != AppLanguage::En) {
        EXPECT_NE(embedded_document(set, language).data(), embedded_document(set, AppLanguage::En).data())
            << set_name(set) << "/" << code_of(language);
      }
    }
}

// A language whose cell is empty is given English; so is an index beyond
// the row.
TEST(EmbeddedDocuments, AnEmptyCellFallsBackToEnglish) {
  static constexpr char kText[] = "x";
  DocumentRow row{};
  row[static_cast<std::size_t>(AppLanguage::En)] = {kText, kText + 1};
  row[static_cast<std::size_t>(AppLanguage::De)] = {kText, kText + 1};
  EXPECT_EQ(document_language_in(row, AppLanguage::De), AppLanguage::De);
  EXPECT_EQ(document_language_in(row, AppLanguage::Hi), AppLanguage::En);
  EXPECT_EQ(document_language_in(row, AppLanguage::En), AppLanguage::En);
  EXPECT_EQ(document_language_in(row, static_cast<AppLanguage>(200)), AppLanguage::En);
}

TEST(EmbeddedDocuments, EveryDocumentReadsAndPassesItsChecks) {
  const std::vector<std::string> keep = keep_list();
  ASSERT_FALSE(keep.empty());
  for (DocumentSet set : kSets) {
    const std::string_view english_source = embedded_document(set, AppLanguage::En);
    const Reading english = read_document(english_source);
    ASSERT_FALSE(english.headings.empty());
    for (std::uint8_t l = 0; l < kAppLanguageCount; ++l) {
      const auto language = static_cast<AppLanguage>(l);
      const std::string code = code_of(language);
      SCOPED_TRACE(set_name(set) + "/" + code);
      const std::string_view doc = embedded_document(set, language);
      EXPECT_LE(doc.size(), 64000u);
      EXPECT_TRUE(doc.starts_with("<!DOCTYPE html>\n<html lang=\"" + code + "\">"));
      EXPECT_TRUE(doc.ends_with("</body></html>\n"));
      const Reading r = read_document(doc);
      EXPECT_EQ(r.lang, code);
      for (const std::string& tag : r.elements) EXPECT_TRUE(kAllowedTags.contains(tag)) << "tag " << tag;
      // The English layout: the same elements in the same order, the same
      // style sheet.
      EXPECT_EQ(r.elements, english.elements);
      EXPECT_EQ(r.style_sheet, english.style_sheet);
      EXPECT_FALSE(r.style_sheet.empty());
      ASSERT_EQ(r.heading_levels, english.heading_levels);
      EXPECT_EQ(r.heading_levels.front(), "h1");
      for (const std::string& h : r.headings) EXPECT_FALSE(h.empty());
      // A legal document's heading is the dialog's title in that language;
      // About's is the program's name.
      if (set == DocumentSet::About) EXPECT_EQ(r.headings.front(), "tovra.cal");
      else EXPECT_EQ(r.headings.front(), translate(language, 0, 20u + static_cast<std::uint32_t>(set)));
      // The same addresses, shown as they are.
      ASSERT_EQ(r.links.size(), english.links.size());
      for (std::size_t i = 0; i < r.links.size(); ++i) {
        const auto& [href, shown] = r.links[i];
        EXPECT_EQ(href, english.links[i].first);
        EXPECT_TRUE(href.starts_with("https://") || href.starts_with("mailto:")) << href;
        EXPECT_TRUE(document_link_allowed(href)) << href;
        EXPECT_EQ(shown, href.starts_with("mailto:") ? href.substr(7) : href);
      }
      if (set == DocumentSet::About) EXPECT_TRUE(r.links.empty());
      else EXPECT_FALSE(r.links.empty());
      std::size_t placeholders = 0;
      for (std::size_t at = doc.find("${appversion}"); at != std::string_view::npos; at = doc.find("${appversion}", at + 1))
        ++placeholders;
      EXPECT_EQ(placeholders, set == DocumentSet::About ? 1u : 0u);
      // The names that are never translated, and the data shown as it is
      // sent, stay as they are.
      for (const std::string& term : keep) {
        if (english.text.find(term) != std::string::npos) {
          EXPECT_NE(r.text.find(term), std::string::npos) << "lacks " << term;
        }
      }
      for (const std::string& word : kDataWords) {
        if (english.text.find("\"" + word + "\"") != std::string::npos) {
          EXPECT_NE(r.text.find(word), std::string::npos) << "lacks " << word;
        }
      }
      if (language == AppLanguage::En) continue;
      // Nothing left in English: no block equal to an English one, and in
      // the languages not written in Latin letters no Latin word but the
      // kept names, the addresses and the data words.
      for (std::size_t i = 1; i < r.blocks.size(); ++i) {
        if (kSameAsEnglish.contains({code, r.blocks[i]}) ||
            std::find(keep.begin(), keep.end(), r.blocks[i]) != keep.end())
          continue;
        EXPECT_TRUE(std::find(english.blocks.begin(), english.blocks.end(), r.blocks[i]) == english.blocks.end())
            << "block in English: " << r.blocks[i];
      }
      static const std::set<std::string> non_latin = {"hi", "bn", "pa", "ru", "uk", "bg", "el"};
      if (!non_latin.contains(code)) continue;
      std::string rest = r.text;
      std::vector<std::string> removed = keep;
      for (const auto& link : r.links) removed.push_back(link.second);
      removed.insert(removed.end(), kDataWords.begin(), kDataWords.end());
      removed.insert(removed.end(), kNamesAsWritten.begin(), kNamesAsWritten.end());
      removed.push_back("${appversion}");
      std::sort(removed.begin(), removed.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
      for (const std::string& term : removed)
        for (std::size_t at = rest.find(term); at != std::string::npos; at = rest.find(term)) rest.replace(at, term.size(), " ");
      static const std::regex latin_word("[A-Za-z]{2,}");
      std::smatch m;
      EXPECT_FALSE(std::regex_search(rest, m, latin_word)) << "Latin word left: " << m.str();
    }
  }
}

// The glossary's product terms: wherever the English document uses a
// glossary term (as a word, outside the kept names), the translation holds
// one of the forms the language's glossary accepts, as the catalogue's
// texts do; and "Wellbeing" is written as the page's name.
struct GlossaryTerm {
  std::string english;
  std::regex word;
  std::vector<std::string> forms;
};

// Where a document uses an English word in another sense than the
// glossary's: (code or "*", document, term) and why.
struct TermSense {
  const char* code;
  const char* document;
  const char* term;
  const char* reason;
};
const TermSense kOtherSenses[] = {
    {"*", "privacy", "refresh", "a \"refresh token\" is a credential, not the Refresh action"},
    {"*", "privacy", "request", "a request the program sends to the services, not a contact or feature request"},
    {"*", "terms", "close", "closing an account, not a window or dialog"},
};

bool other_sense(const std::string& code, const std::string& document, const std::string& term) {
  return std::any_of(std::begin(kOtherSenses), std::end(kOtherSenses), [&](const TermSense& s) {
    return (s.code == std::string("*") || s.code == code) && s.document == document && s.term == term;
  });
}

// The word for the wellbeing page as the documents use it: a lower-case
// start of the catalogue's page name (0/46) that every inflected form the
// documents need keeps.
const std::map<std::string, std::string> kWellbeingStem = {
    {"hi", "कल्याण"},   {"bn", "সুস্থতা"}, {"pa", "ਤੰਦਰੁਸਤੀ"}, {"fr", "bien-être"},  {"es", "bienestar"}, {"pt", "bem-estar"},
    {"it", "benessere"}, {"de", "wohlbefinden"}, {"cs", "pohod"}, {"hu", "jóllét"}, {"bg", "благополуч"}, {"sk", "pohod"},
    {"hr", "dobrobit"}, {"tr", "esenlik"}, {"ru", "благополуч"}, {"el", "ευεξ"}, {"pl", "dobrostan"}, {"uk", "добробут"},
    {"nl", "welzijn"}, {"da", "trivsel"}, {"sv", "välmående"}, {"nb", "velvære"}, {"fi", "hyvinvoin"}, {"en", "wellbeing"},
};

TEST(EmbeddedDocuments, TranslationsUseTheProductTermsOfTheirLanguage) {
  const std::vector<std::string> keep = keep_list();
  for (std::uint8_t l = 0; l < kAppLanguageCount; ++l) {
    const auto language = static_cast<AppLanguage>(l);
    if (language == AppLanguage::En) continue;
    const std::string code = code_of(language);
    SCOPED_TRACE(code);
    std::vector<GlossaryTerm> terms;
    for (const auto& f : read_rows(languages_dir() / "glossary" / (code + ".tsv"))) {
      if (f.size() < 3 || f[2].empty()) continue;
      GlossaryTerm g{f[0], std::regex("(^|[^a-z])" + f[0] + "($|[^a-z])", std::regex::icase), {}};
      for (const auto& form : split(f[2], '|')) g.forms.push_back(lower(form, code));
      terms.push_back(std::move(g));
    }
    ASSERT_GT(terms.size(), 30u);
    ASSERT_TRUE(kWellbeingStem.contains(code));
    const std::string& stem = kWellbeingStem.at(code);
    EXPECT_TRUE(lower(std::string(translate(language, 0, 46)), code).starts_with(stem)) << stem;
    for (DocumentSet set : kSets) {
      const std::string document = set_name(set);
      SCOPED_TRACE(document);
      std::string english = lower(read_document(embedded_document(set, AppLanguage::En)).text, "en");
      for (const std::string& term : keep)
        for (std::string t = lower(term, "en"); english.find(t) != std::string::npos;)
          english.replace(english.find(t), t.size(), " ");
      const std::string text = lower(read_document(embedded_document(set, language)).text, code);
      for (const GlossaryTerm& g : terms) {
        if (!std::regex_search(english, g.word) || other_sense(code, document, g.english)) continue;
        const bool present =
            std::any_of(g.forms.begin(), g.forms.end(), [&](const std::string& form) { return text.find(form) != std::string::npos; });
        EXPECT_TRUE(present) << "lacks the glossary term for '" << g.english << "'";
      }
      if (english.find("wellbeing") != std::string::npos) {
        EXPECT_NE(text.find(stem), std::string::npos) << "lacks the page name's word for wellbeing: " << stem;
      }
    }
  }
}

// review/documents.<code>.tsv: one line a document saying who checked what;
// a back-translation of every heading, and of the sampled sentences, whose
// hash is the hash of that heading or sentence as the document now has it,
// with no verdict "wrong" left.
TEST(EmbeddedDocuments, ReviewRecordsAreFreshAndCoverEveryHeading) {
  for (std::uint8_t l = 0; l < kAppLanguageCount; ++l) {
    const auto language = static_cast<AppLanguage>(l);
    if (language == AppLanguage::En) continue;
    const std::string code = code_of(language);
    SCOPED_TRACE(code);
    const fs::path path = languages_dir() / "review" / ("documents." + code + ".tsv");
    if (!fs::exists(path)) {
      ADD_FAILURE() << "no review record " << path;
      continue;
    }
    std::map<std::string, Reading> readings;
    for (DocumentSet set : kSets) readings[set_name(set)] = read_document(embedded_document(set, language));
    std::set<std::string> checked, reviewed;
    std::map<std::string, std::size_t> sentences_reviewed;
    for (const auto& f : read_rows(path)) {
      ASSERT_GE(f.size(), 3u);
      const std::string& key = f[0];
      SCOPED_TRACE(key);
      if (readings.contains(key)) {
        EXPECT_EQ(f[1], "checked");
        EXPECT_FALSE(f[2].empty());
        EXPECT_TRUE(checked.insert(key).second) << "two lines of who checked it";
        continue;
      }
      ASSERT_GE(f.size(), 4u);
      const std::size_t slash = key.find('/');
      ASSERT_NE(slash, std::string::npos);
      const std::string document = key.substr(0, slash);
      ASSERT_TRUE(readings.contains(document));
      const Reading& r = readings[document];
      const std::string place = key.substr(slash + 1);
      const std::size_t dot = place.find('.');
      const std::size_t block = std::stoul(place.substr(0, dot));
      ASSERT_LT(block, r.blocks.size());
      std::string text = r.blocks[block];
      if (dot != std::string::npos) {
        const std::vector<std::string> parts = sentences(text);
        const std::size_t sentence = std::stoul(place.substr(dot + 1));
        ASSERT_LT(sentence, parts.size());
        text = parts[sentence];
        sentences_reviewed[document] += 1;
      }
      EXPECT_EQ(f[1], hex16(fnv1a64(text))) << "reviewed text has changed since: " << text;
      EXPECT_FALSE(f[2].empty());
      EXPECT_TRUE(f[3] == "same" || f[3] == "wording") << "verdict " << f[3];
      reviewed.insert(document + "/" + std::to_string(block) + (dot == std::string::npos ? "" : "." + place.substr(dot + 1)));
    }
    for (const auto& [document, r] : readings) {
      EXPECT_TRUE(checked.contains(document)) << document << ": no line of who checked it";
      EXPECT_GE(sentences_reviewed[document], 2u) << document << ": too few sentences in the sample";
      // Every heading is a block of its own, in order.
      std::size_t next = 0;
      for (const std::string& heading : r.headings) {
        while (next < r.blocks.size() && r.blocks[next] != heading) ++next;
        ASSERT_LT(next, r.blocks.size()) << heading;
        EXPECT_TRUE(reviewed.contains(document + "/" + std::to_string(next))) << "heading not reviewed: " << heading;
        ++next;
      }
    }
  }
}

}  // namespace
}  // namespace daxo_app_shared::shell::documents
