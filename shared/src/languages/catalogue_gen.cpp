// Build-time generator of the text tables: reads data/<code>.tsv (interface
// texts) and data/responses.<code>.tsv (server response messages) for every
// language that has them and writes one C++ source with constant tables
// (catalogue_data.hpp declares them).
//
// Usage: catalogue_gen <output.cpp> <data folder> [<ids header>]
//
// With a third argument it also writes a header listing every English
// (section, id) pair, which `TextId` (text_id.hpp) checks at compile time.
//
// English is the reference: its rows carry a width limit and a translator note;
// a translated row carries the hash of the English text it was made from, and
// is marked stale (with a warning on stderr) when that text has changed. A stale
// row is kept in the tables (marked) but never shown: the lookups show English.
// Malformed data stops the build with the file and line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kCodes[24] = {"hi", "bn", "pa", "fr", "es", "pt", "it", "de", "cs", "hu", "bg", "sk",
                                "hr", "tr", "ru", "el", "pl", "uk", "nl", "da", "sv", "nb", "fi", "en"};
constexpr int kEnglish = 23;

[[noreturn]] void fail(const std::string& where, const std::string& message) {
  std::fprintf(stderr, "catalogue_gen: %s: %s\n", where.c_str(), message.c_str());
  std::exit(1);
}

std::uint64_t fnv1a64(const std::string& text) {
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

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string unescape(const std::string& where, const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 >= text.size()) fail(where, "backslash at the end of a text");
    char e = text[++i];
    if (e == 'n') {
      out.push_back('\n');
    } else if (e == 't') {
      out.push_back('\t');
    } else if (e == '\\') {
      out.push_back('\\');
    } else {
      fail(where, std::string("unknown escape \\") + e);
    }
  }
  return out;
}

// A C++ string literal; every byte outside printable ASCII as a 3-digit octal
// escape, so no escape can run into the next character.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buffer[5];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

unsigned long parse_number(const std::string& where, const std::string& text, unsigned long max) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    fail(where, "not a number: '" + text + "'");
  }
  unsigned long value = std::stoul(text);
  if (value > max) fail(where, "number too large: " + text);
  return value;
}

struct Row {
  std::uint32_t max_bytes = 0;
  bool stale = false;
  std::string text;
};

using Sections = std::map<std::int32_t, std::map<std::uint32_t, Row>>;

// Calls `row` with (where, fields) for every data line of the file.
template <class F>
bool for_each_row(const std::filesystem::path& path, F row) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number += 1;
    if (!line.empty() && line.back() == '\r') fail(path.string(), "carriage return in line");
    if (line.empty() || line[0] == '#') continue;
    row(path.string() + ":" + std::to_string(number), split_tabs(line));
  }
  return true;
}

struct ResponseCode {
  std::uint16_t message = 0;
  std::string kind;
  std::int32_t catalogue_section = -1;
  std::uint32_t catalogue_id = 0;
};

// Rewrites only on change, so an unchanged catalogue does not rebuild its users.
void write_if_changed(const std::filesystem::path& target, const std::string& text) {
  {
    std::ifstream existing(target, std::ios::binary);
    if (existing) {
      std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
      if (old == text) return;
    }
  }
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) fail(target.string(), "cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: catalogue_gen <output.cpp> <data folder> [<ids header>]\n");
    return 2;
  }
  std::filesystem::path data = argv[2];

  // Interface texts.
  std::vector<Sections> ui(24);
  std::vector<bool> have_ui(24, false);
  std::map<std::pair<std::int32_t, std::uint32_t>, std::uint64_t> english_hash;
  have_ui[kEnglish] = for_each_row(data / "en.tsv", [&](const std::string& where, const auto& f) {
    if (f.size() != 5) fail(where, "expected 5 tab-separated columns");
    auto section = static_cast<std::int32_t>(parse_number(where, f[0], 1000));
    auto id = static_cast<std::uint32_t>(parse_number(where, f[1], 100000));
    Row row;
    if (!f[2].empty()) row.max_bytes = static_cast<std::uint32_t>(parse_number(where, f[2], 65535));
    row.text = unescape(where, f[4]);
    if (row.text.empty()) fail(where, "empty text");
    if (!ui[kEnglish][section].emplace(id, row).second) fail(where, "duplicate (section, id)");
    english_hash[{section, id}] = fnv1a64(row.text);
  });
  if (!have_ui[kEnglish]) fail((data / "en.tsv").string(), "cannot read the English catalogue");
  for (int lang = 0; lang < 24; ++lang) {
    if (lang == kEnglish) continue;
    have_ui[lang] = for_each_row(
        data / (std::string(kCodes[lang]) + ".tsv"), [&](const std::string& where, const auto& f) {
          if (f.size() != 4) fail(where, "expected 4 tab-separated columns");
          auto section = static_cast<std::int32_t>(parse_number(where, f[0], 1000));
          auto id = static_cast<std::uint32_t>(parse_number(where, f[1], 100000));
          auto source = english_hash.find({section, id});
          if (source == english_hash.end()) fail(where, "no English row for this (section, id)");
          Row row;
          row.text = unescape(where, f[3]);
          if (row.text.empty()) fail(where, "empty text");
          row.stale = f[2] != hex16(source->second);
          if (row.stale) std::fprintf(stderr, "catalogue_gen: %s: stale translation\n", where.c_str());
          if (!ui[lang][section].emplace(id, row).second) fail(where, "duplicate (section, id)");
        });
  }

  // Response messages.
  std::map<std::uint32_t, ResponseCode> codes;
  std::vector<std::map<std::uint16_t, std::string>> messages(24);
  // Translated messages made from an English text that has changed since; they
  // are left out of the tables, so the English message shows.
  std::vector<std::set<std::uint16_t>> stale_messages(24);
  std::map<std::uint16_t, std::uint64_t> message_hash;
  bool have_responses = for_each_row(data / "responses.en.tsv", [&](const std::string& where, const auto& f) {
    if (f.size() != 4) fail(where, "expected 4 tab-separated columns");
    auto message = static_cast<std::uint16_t>(parse_number(where, f[0], 60000));
    const std::string& kind = f[1];
    if (kind != "failure" && kind != "notice" && kind != "internal")
      fail(where, "unknown kind '" + kind + "'");
    ResponseCode code;
    code.message = message;
    code.kind = kind;
    std::string text = unescape(where, f[3]);
    if (message == 0) {
      unsigned section = 0, id = 0;
      char tail = 0;
      if (std::sscanf(text.c_str(), "catalogue %u/%u%c", &section, &id, &tail) != 2) {
        fail(where, "message 0 needs 'catalogue S/I'");
      }
      code.catalogue_section = static_cast<std::int32_t>(section);
      code.catalogue_id = id;
      if (!english_hash.count({code.catalogue_section, code.catalogue_id})) {
        fail(where, "no English catalogue text " + text);
      }
    } else {
      if (text.empty()) fail(where, "empty text");
      if (!messages[kEnglish].emplace(message, text).second) fail(where, "duplicate message number");
      message_hash[message] = fnv1a64(text);
    }
    std::stringstream list(f[2]);
    std::string item;
    while (std::getline(list, item, ',')) {
      std::size_t dash = item.find('-');
      unsigned long first = parse_number(where, item.substr(0, dash), 999999);
      unsigned long last =
          dash == std::string::npos ? first : parse_number(where, item.substr(dash + 1), 999999);
      if (first < 100000 || last < first) fail(where, "bad code range '" + item + "'");
      for (unsigned long c = first; c <= last; ++c) {
        if (!codes.emplace(static_cast<std::uint32_t>(c), code).second) {
          fail(where, "code " + std::to_string(c) + " listed twice");
        }
      }
    }
  });
  if (!have_responses)
    fail((data / "responses.en.tsv").string(), "cannot read the English response messages");
  for (int lang = 0; lang < 24; ++lang) {
    if (lang == kEnglish) continue;
    for_each_row(data / ("responses." + std::string(kCodes[lang]) + ".tsv"),
                 [&](const std::string& where, const auto& f) {
                   if (f.size() != 3) fail(where, "expected 3 tab-separated columns");
                   auto message = static_cast<std::uint16_t>(parse_number(where, f[0], 60000));
                   auto source = message_hash.find(message);
                   if (source == message_hash.end()) fail(where, "no English message with this number");
                   bool stale = f[1] != hex16(source->second);
                   if (stale) std::fprintf(stderr, "catalogue_gen: %s: stale translation\n", where.c_str());
                   std::string text = unescape(where, f[2]);
                   if (text.empty()) fail(where, "empty text");
                   if (!messages[lang].emplace(message, text).second) fail(where, "duplicate message number");
                   if (stale) stale_messages[lang].insert(message);
                 });
  }
  std::uint16_t message_count = messages[kEnglish].empty() ? 0 : messages[kEnglish].rbegin()->first;

  std::ostringstream out;
  out << "// Generated by catalogue_gen from the files in shared/src/languages/data. Do not edit.\n"
      << "#include \"quorrel_texts/catalogue_data.hpp\"\n\n"
      << "namespace daxo_app_shared::languages::data {\nnamespace {\n\n";
  for (int lang = 0; lang < 24; ++lang) {
    if (!have_ui[lang]) continue;
    for (const auto& [section, rows] : ui[lang]) {
      out << "constexpr CatalogueEntry k_" << kCodes[lang] << "_" << section << "[] = {\n";
      for (const auto& [id, row] : rows) {
        out << "    {" << id << ", " << row.max_bytes << ", " << (row.stale ? "true" : "false") << ", "
            << literal(row.text) << "},\n";
      }
      out << "};\n";
    }
    out << "constexpr CatalogueSection k_" << kCodes[lang] << "[] = {\n";
    for (const auto& [section, rows] : ui[lang]) {
      out << "    {" << section << ", k_" << kCodes[lang] << "_" << section << "},\n";
    }
    out << "};\n\n";
  }
  // The texts by id: per language and section number, the texts indexed by id,
  // the English text standing in for sections 0 to 20 where the language has
  // none. Each slot names the catalogue row it shows, so both tables share the
  // text. Languages whose tables come out equal share one.
  std::map<std::string, std::string> by_id_table_names;  // table body -> name
  std::vector<std::string> by_id_name(24);
  for (int lang = 0; lang < 24; ++lang) {
    // section -> id -> (language of the row, index in its section's array)
    std::map<std::int32_t, std::map<std::uint32_t, std::pair<int, std::size_t>>> slots;
    auto take = [&](int from, bool only_missing, bool shared_sections_only) {
      if (!have_ui[from]) return;
      for (const auto& [section, rows] : ui[from]) {
        if (shared_sections_only && (section < 0 || section > 20)) continue;
        std::size_t index = 0;
        for (const auto& [id, row] : rows) {
          auto& slot = slots[section];
          if (!row.stale && (!only_missing || !slot.count(id))) slot[id] = {from, index};
          index += 1;
        }
      }
    };
    take(lang, false, false);
    if (lang != kEnglish) take(kEnglish, true, true);
    for (auto it = slots.begin(); it != slots.end();)
      it = it->second.empty() ? slots.erase(it) : std::next(it);
    std::ostringstream body;
    std::int32_t section_count = slots.empty() ? 0 : slots.rbegin()->first + 1;
    for (const auto& [section, ids] : slots) {
      body << "constexpr std::string_view k_by_id_@_" << section << "[] = {";
      std::uint32_t next = 0;
      for (const auto& [id, where] : ids) {
        for (; next < id; ++next) body << "{}, ";
        body << "k_" << kCodes[where.first] << "_" << section << "[" << where.second << "].text, ";
        next = id + 1;
      }
      body << "};\n";
    }
    body << "constexpr std::span<const std::string_view> k_by_id_@[] = {\n";
    for (std::int32_t section = 0; section < section_count; ++section) {
      body << "    " << (slots.count(section) ? "k_by_id_@_" + std::to_string(section) : std::string("{}"))
           << ",\n";
    }
    body << "};\n";
    std::string text = body.str();
    auto known = by_id_table_names.find(text);
    if (known != by_id_table_names.end()) {
      by_id_name[lang] = known->second;
      continue;
    }
    const std::string table = std::to_string(by_id_table_names.size());
    std::string name = "k_by_id_" + table;
    by_id_table_names.emplace(text, name);
    by_id_name[lang] = name;
    std::string named;
    for (char c : text) {
      if (c == '@') {
        named += table;
      } else {
        named.push_back(c);
      }
    }
    out << named << "\n";
  }
  for (int lang = 0; lang < 24; ++lang) {
    if (messages[lang].empty()) continue;
    out << "constexpr std::string_view k_responses_" << kCodes[lang] << "[] = {\n    \"\",\n";
    for (std::uint16_t m = 1; m <= message_count; ++m) {
      auto it = messages[lang].find(m);
      bool shown = it != messages[lang].end() && !stale_messages[lang].count(m);
      out << "    " << (shown ? literal(it->second) : std::string("\"\"")) << ",\n";
    }
    out << "};\n";
  }
  out << "\nconstexpr ResponseCodeRow k_codes[] = {\n";
  for (const auto& [code, row] : codes) {
    std::string kind = row.kind == "failure" ? "Failure" : row.kind == "notice" ? "Notice" : "Internal";
    out << "    {" << code << ", " << row.message << ", ResponseKind::" << kind << ", "
        << row.catalogue_section << ", " << row.catalogue_id << "},\n";
  }
  out << "};\n\n}  // namespace\n\n";
  out << "const std::array<std::span<const CatalogueSection>, kLanguageCount> kUiCatalogue = {{\n";
  for (int lang = 0; lang < 24; ++lang) {
    out << "    " << (have_ui[lang] ? std::string("k_") + kCodes[lang] : std::string("{}")) << ",\n";
  }
  out << "}};\n\nconst std::array<std::span<const std::span<const std::string_view>>, kLanguageCount> "
         "kUiTextsById = {{\n";
  for (int lang = 0; lang < 24; ++lang) out << "    " << by_id_name[lang] << ",\n";
  out << "}};\n\nconst std::array<std::span<const std::string_view>, kLanguageCount> kResponseTexts = {{\n";
  for (int lang = 0; lang < 24; ++lang) {
    out << "    " << (messages[lang].empty() ? std::string("{}") : std::string("k_responses_") + kCodes[lang])
        << ",\n";
  }
  out << "}};\n\nconst std::span<const ResponseCodeRow> kResponseCodes = k_codes;\n\n"
      << "}  // namespace daxo_app_shared::languages::data\n";

  write_if_changed(argv[1], out.str());
  if (argc == 4) {
    std::ostringstream ids;
    ids << "// Generated by catalogue_gen from shared/src/languages/data/en.tsv. Do not edit.\n"
        << "// Every English (section, id) pair, in ascending order.\n#pragma once\n\n#include <cstdint>\n\n"
        << "namespace daxo_app_shared::languages::data {\n\n"
        << "struct EnglishTextId {\n  std::int32_t section;\n  std::uint32_t id;\n};\n\n"
        << "inline constexpr EnglishTextId kEnglishTextIds[] = {\n";
    for (const auto& [section, rows] : ui[kEnglish]) {
      for (const auto& [id, row] : rows) ids << "    {" << section << ", " << id << "},\n";
    }
    ids << "};\n\n}  // namespace daxo_app_shared::languages::data\n";
    write_if_changed(argv[3], ids.str());
  }
  return 0;
}
