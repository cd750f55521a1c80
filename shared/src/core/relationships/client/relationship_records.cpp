/*
 * Turns positional text rows into typed records and reads titles, labels, subject values and
 * change signatures back out of them. Most column reads go through one bounds-checked accessor, so
 * a short row behaves like a row padded with empty texts. An entry row is split into card and
 * entry columns, while an accepted row stays whole and gets its picture from the row itself or
 * from the cache. The signature writers append to the caller's string, so several lists can share
 * one signature.
 */
#include "core/relationships/client/relationship_records.hpp"

#include <limits>

#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::relationships {

namespace {

std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

// The length shows where a field ends: {"a", "bc"} gives "1:a2:bc" and {"ab", "c"} gives
// "2:ab1:c", though both join to "abc". An empty text gives "0:".
void append_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

}  // namespace

// The result refers into `texts` or to one shared empty string, so it must not outlive the vector.
// A missing column can't be told from an empty one.
const std::string& column(const std::vector<std::string>& texts, std::size_t n) noexcept {
  static const std::string kEmpty;
  return n < texts.size() ? texts[n] : kEmpty;
}

std::uint64_t relationships_number(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. After
    // 1844674407370955161, a digit 5 passes and gives 2^64 - 1; for a 6 the bound drops to
    // 1844674407370955160, so the result is 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<ContactEntry> contact_entries_from_rows(std::vector<RObj::Row> rows) {
  std::vector<ContactEntry> entries;
  entries.reserve(rows.size());
  for (RObj::Row& row : rows) {
    ContactEntry entry;
    // A row of 16 columns fills the card and leaves two entry texts; a row of 14 or fewer leaves
    // `texts` empty.
    for (std::size_t i = 0; i < kUserCardColumns && i < row.size(); ++i) entry.user_card[i] = std::move(row[i]);
    if (row.size() > kUserCardColumns) {
      entry.texts.assign(std::make_move_iterator(row.begin() + kUserCardColumns), std::make_move_iterator(row.end()));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string relationship_subject_value(const std::vector<std::string>& texts) {
  const std::string& kind = column(texts, 2);
  if (kind == "user") return column(texts, 4);
  // A substring test, so "external_phone" lands here too. The chosen column is returned even when
  // it is empty, with no fall back to column 3.
  if (kind.find("phone") != std::string::npos) return column(texts, 6);
  if (kind.find("email") != std::string::npos) return column(texts, 5);
  const std::string& key = column(texts, 3);
  const std::size_t colon = key.find(':');
  return colon == std::string::npos ? key : key.substr(colon + 1);
}

std::string_view subject_kind_label(std::string_view kind, AppLanguage language) noexcept {
  if (kind == "user") return translate(language, TextId{6, 44});
  if (kind == "phone" || kind == "external_phone") return translate(language, TextId{6, 45});
  if (kind == "email" || kind == "external_email") return translate(language, TextId{6, 46});
  return translate(language, TextId{6, 47});
}

std::string_view relationship_state_label(std::string_view state, AppLanguage language) noexcept {
  if (state.empty() || state == "none") return translate(language, TextId{6, 51});
  if (state == "accepted") return translate(language, TextId{6, 52});
  if (state == "invited") return translate(language, TextId{6, 53});
  if (state == "removed") return translate(language, TextId{6, 54});
  if (state == "muted") return translate(language, TextId{6, 55});
  if (state == "contact") return translate(language, TextId{6, 37});
  if (state == "blocked") return translate(language, TextId{6, 90});
  // Hands back the caller's own view, so the text behind `state` must outlive the label.
  return state;
}

std::string contact_display_name(const std::vector<std::string>& texts) {
  for (std::size_t n : {1u, 0u}) {
    std::string name = trimmed(column(texts, n));
    if (!name.empty()) return name;
  }
  return "Contact";
}

std::string entry_title(const ContactEntry& entry) {
  std::string name = trimmed(entry.user_card[1]);
  if (!name.empty()) return name;
  for (std::size_t n : {7u, 5u, 6u, 4u}) {
    name = trimmed(column(entry.texts, n));
    if (!name.empty()) return name;
  }
  return column(entry.texts, 3);
}

namespace {
// Exact matches only. An entry that is both blocked and muted is kept, and counted, once.
bool is_safety_entry(const ContactEntry& e) {
  return (e.texts.size() >= 10 && e.texts[9] == "blocked") || (e.texts.size() >= 11 && e.texts[10] == "muted");
}
}  // namespace

std::vector<ContactEntry> safety_entries(const std::vector<ContactEntry>& relationships) {
  std::vector<ContactEntry> kept;
  for (const ContactEntry& e : relationships)
    if (is_safety_entry(e)) kept.push_back(e);
  return kept;
}

std::size_t safety_entry_count(const std::vector<ContactEntry>& relationships) noexcept {
  std::size_t n = 0;
  for (const ContactEntry& e : relationships) n += is_safety_entry(e) ? 1 : 0;
  return n;
}

void append_entry_signature(std::string& out, const std::vector<ContactEntry>& entries) {
  out += std::to_string(entries.size());
  out += '[';
  for (const ContactEntry& e : entries) {
    for (std::size_t n : {0u, 3u, 8u, 9u, 10u, 19u}) append_field(out, column(e.texts, n));
  }
  out += ']';
}

void append_accepted_signature(std::string& out, const std::vector<AcceptedContact>& accepted) {
  out += std::to_string(accepted.size());
  out += '[';
  for (const AcceptedContact& a : accepted) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 10u}) append_field(out, column(a.texts, n));
    // Only the picture's size is written, never its bytes: a held picture of 1200 bytes ends the
    // row with "1200-;", a pending one with "0p;".
    out += std::to_string(a.picture ? a.picture->size() : 0);
    out += a.picture_pending ? "p;" : "-;";
  }
  out += ']';
}

std::string contact_rows_signature(const std::vector<ContactEntry>& entries) {
  std::string out;
  append_entry_signature(out, entries);
  return out;
}

// The page's three numbers are not carried over, so a caller that needs them must read them before
// moving the page in.
std::vector<AcceptedContact> accepted_contacts_with_pictures(ContactListPage page) {
  std::vector<AcceptedContact> out;
  out.reserve(page.rows.size());
  for (AcceptedContactRow& row : page.rows) {
    AcceptedContact contact;
    contact.texts = std::move(row.texts);
    if (row.supplied_picture) {
      // Copied before the next line moves it out of the row; the other way round `picture` would
      // be null.
      contact.picture = row.supplied_picture;
      contact.supplied_picture = std::move(row.supplied_picture);
    } else {
      // A view into `contact.texts`, so it has to be used up before the contact is moved into
      // `out`.
      const std::string_view reference = daxo::trim_unicode_whitespace(column(contact.texts, 3));
      contact.picture = profile_picture_cache_get(reference, column(contact.texts, 10), kDefaultMediaTokenHeader);
      contact.picture_pending = !reference.empty() && !contact.picture;
    }
    out.push_back(std::move(contact));
  }
  return out;
}

}  // namespace daxo_app_shared::relationships
