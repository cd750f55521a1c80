// The records the relationships data lives in inside the program: the parsed
// pages of the list operations, the accepted contact with its picture, the
// entry (a saved contact, a relationship or a contact request) and the
// contacts page's snapshot, with the small readers of their text columns.
//
// Rows come from the service as texts at fixed positions. A row's first
// fourteen columns are the user card: 0 the user UUID (also the name shown
// when 1 is blank), 1 the display name, 2 the accepted contact's second line,
// 3 the picture reference, 10 the picture's media token. An entry's own
// columns start at row column 14 (entry column k = row column 14 + k): 0 its
// identifier, 2 the subject kind, 3 "kind:value", 4 the user UUID, 5 the
// e-mail address, 6 the phone number, 7 the saved name, 8 the contact state,
// 9 the block state, 10 the mute state, 11 the mute end, 14 notes, 15 tags
// (JSON), 19 a column only the change signature reads.
//
// Pictures are shared immutable buffers: copying a record copies a pointer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "media_cdn/media_cdn_download.hpp"
#include "quorrel_texts/app_language.hpp"

namespace daxo_app_shared::relationships {

using daxo_app_shared::PictureBytes;
using UserCard = std::array<std::string, 14>;

inline constexpr std::size_t kUserCardColumns = 14;

// One row of an accepted-contact page: the reply row and a picture handed in
// with it (never for a service reply).
struct AcceptedContactRow {
  std::vector<std::string> texts;
  PictureBytes supplied_picture;
  friend bool operator==(const AcceptedContactRow&, const AcceptedContactRow&) = default;
};

// A page of ListAcceptedContacts or SearchAcceptedContacts.
struct ContactListPage {
  std::vector<AcceptedContactRow> rows;
  std::uint64_t total = 0;
  std::uint64_t second = 0;
  std::uint64_t third = 0;
  friend bool operator==(const ContactListPage&, const ContactListPage&) = default;
};

struct AcceptedContact {
  std::vector<std::string> texts;
  PictureBytes supplied_picture;
  // The supplied picture, else the cached one.
  PictureBytes picture;
  // No picture yet, though the row names one.
  bool picture_pending = false;
  friend bool operator==(const AcceptedContact&, const AcceptedContact&) = default;
};

struct ContactEntry {
  std::vector<std::string> texts;
  UserCard user_card;
  std::optional<std::string> extra;
  friend bool operator==(const ContactEntry&, const ContactEntry&) = default;
};

// A page of ListRelationships, ListAddressBookContacts or ListContactRequests.
struct EntryListPage {
  std::vector<ContactEntry> entries;
  std::uint64_t total = 0;
  std::uint64_t second = 0;
  std::uint64_t third = 0;
  friend bool operator==(const EntryListPage&, const EntryListPage&) = default;
};

// The contacts page's loaded lists in server order, with the totals of the
// last accepted and saved pages and the trimmed query those two lists were
// fetched with (empty: all contacts).
struct RelationshipsSnapshot {
  std::vector<AcceptedContact> accepted;
  std::vector<ContactEntry> saved;
  std::vector<ContactEntry> relationships;
  std::vector<ContactEntry> incoming;
  std::vector<ContactEntry> outgoing;
  std::uint64_t accepted_total = 0;
  std::uint64_t saved_total = 0;
  std::string query;
  friend bool operator==(const RelationshipsSnapshot&, const RelationshipsSnapshot&) = default;
};

// Column `n` (from 0) of a list of texts, empty when it has fewer.
const std::string& column(const std::vector<std::string>& texts, std::size_t n) noexcept;

// A reply's p3 number: plain decimal digits with one optional leading "+";
// anything else, and a value above 2^64 - 1, is 0.
std::uint64_t relationships_number(std::string_view text) noexcept;

// Reply rows as entries: card = columns 0..13 (missing ones empty), texts =
// columns 14 on.
std::vector<ContactEntry> contact_entries_from_rows(std::vector<RObj::Row> rows);

// The subject's value: kind "user" column 4; a kind holding "phone" column
// 6; one holding "email" column 5; else column 3 after its first ":" (all of
// it without one).
std::string relationship_subject_value(const std::vector<std::string>& texts);
// "User", "Phone", "Email" or "Subject" for a kind (exact).
std::string_view subject_kind_label(std::string_view kind, AppLanguage language) noexcept;
// The label of a state text ("" and "none": "None", "accepted", "invited",
// "removed", "muted", "contact", "blocked"); any other text unchanged.
std::string_view relationship_state_label(std::string_view state, AppLanguage language) noexcept;

// Column 1 trimmed, else column 0 trimmed, else "Contact".
std::string contact_display_name(const std::vector<std::string>& texts);
inline std::string contact_display_name(const AcceptedContact& c) { return contact_display_name(c.texts); }
// Card column 1 trimmed; else the first non-blank of entry columns 7, 5, 6,
// 4 trimmed; else entry column 3 as it is.
std::string entry_title(const ContactEntry& entry);

// The relationships blocked (column 9 exactly "blocked") or muted (column 10
// exactly "muted"), in order.
std::vector<ContactEntry> safety_entries(const std::vector<ContactEntry>& relationships);
std::size_t safety_entry_count(const std::vector<ContactEntry>& relationships) noexcept;

// Change signatures. Every field is written with its length first, so two
// different rows never share one (a column may hold the separators).
// Entries: columns 0, 3, 8, 9, 10 and 19. Accepted contacts: columns 0, 1, 2,
// 3 and 10, the picture's byte length and the pending flag.
void append_entry_signature(std::string& out, const std::vector<ContactEntry>& entries);
void append_accepted_signature(std::string& out, const std::vector<AcceptedContact>& accepted);
std::string contact_rows_signature(const std::vector<ContactEntry>& entries);

// The page's rows as accepted contacts: a supplied picture is kept; else the
// picture cache is asked for (column 3, column 10, "x-tovra-token"), and the
// picture is pending when the row names one the cache does not hold.
std::vector<AcceptedContact> accepted_contacts_with_pictures(ContactListPage page);

}  // namespace daxo_app_shared::relationships
