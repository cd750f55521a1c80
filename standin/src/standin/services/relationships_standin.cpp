/*
 * Answers relationship calls from in-memory tables of text rows. The constructor registers one
 * handler for its operation names; a call passes through `handle`, which checks credentials and
 * repeats, and then `apply`, which reads or edits the lists of the calling user. A row is flat:
 * the card columns come first and the entry columns follow, so the helpers find entry column k at
 * 14 + k and read a missing column as empty text. One mutex guards sessions, lists and remembered
 * replies; `handle` holds it across `apply`, so nothing called from there may lock it again. A
 * session has to be added before a call for that user can succeed.
 */
#include "standin/services/relationships_standin.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

namespace daxo::standin {

namespace {

constexpr std::size_t kCard = 14;

// Reading past the end yields a shared empty string, so short rows and short parameter lists need
// no length checks. It is static because callers keep the returned reference.
const std::string& at(const std::vector<std::string>& v, std::size_t i) {
  static const std::string kEmpty;
  return i < v.size() ? v[i] : kEmpty;
}

// A request number: plain decimal digits, nothing else.
std::optional<std::uint64_t> number(const std::string& text) {
  // At most 19 digits: the largest, 9999999999999999999, still fits 64 bits, so the loop below
  // cannot overflow. "007" gives 7; "+5", " 5" and "" give no number.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of non-ASCII text can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  // A non-blank character exists at this point, so find_last_not_of cannot return npos.
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Entry column k of a row.
const std::string& entry_col(const std::vector<std::string>& row, std::size_t k) { return at(row, kCard + k); }

// Reads back the value that `entry` stored, from the column its kind selects. Other kinds fall
// back to the "kind:value" key, cut at the first colon only, so "team:a:b" gives "a:b".
std::string subject_value(const std::vector<std::string>& row) {
  const std::string& kind = entry_col(row, 2);
  if (kind == "user") return entry_col(row, 4);
  if (kind.find("phone") != std::string::npos) return entry_col(row, 6);
  if (kind.find("email") != std::string::npos) return entry_col(row, 5);
  const std::string& key = entry_col(row, 3);
  const auto colon = key.find(':');
  return colon == std::string::npos ? key : key.substr(colon + 1);
}

// The kind must match exactly, so the same value under two kinds counts as two subjects.
bool is_subject(const std::vector<std::string>& row, const std::string& kind, const std::string& value) {
  return entry_col(row, 2) == kind && subject_value(row) == value;
}

// The first number in p3 is the total before paging, so a client can tell whether more rows
// follow. With 5 rows, offset 3 and limit 200, it sends rows 3 and 4 and the total 5; an offset
// past the end sends no rows but still the total.
ServiceReply page(const std::string& op, const std::vector<std::vector<std::string>>& rows, std::uint64_t offset,
                  std::uint64_t limit) {
  RObj reply;
  reply.req = op;
  reply.p1 = "Success";
  reply.p3 = {std::to_string(rows.size()), std::to_string(offset), std::to_string(limit)};
  // Comparing i - offset with the limit avoids the sum offset + limit, which could wrap for a huge
  // offset.
  for (std::uint64_t i = offset; i < rows.size() && i - offset < limit; ++i) reply.p4.push_back(rows[i]);
  return ServiceReply::envelope(reply);
}

// A case-insensitive substring search over the card's first three columns and entry columns 4 to
// 7. On a bare card the entry columns read as empty and cannot match, because the query is not
// empty by then.
bool matches(const std::vector<std::string>& row, const std::string& query) {
  if (query.empty()) return true;
  const std::string q = lower(query);
  for (std::size_t i : {0u, 1u, 2u}) {
    if (lower(at(row, i)).find(q) != std::string::npos) return true;
  }
  for (std::size_t k : {4u, 5u, 6u, 7u}) {
    if (lower(entry_col(row, k)).find(q) != std::string::npos) return true;
  }
  return false;
}

// Column k of an entry, grown to hold it.
std::string& entry_cell(std::vector<std::string>& row, std::size_t k) {
  // Growing may move the cells, so a reference from an earlier call on the same row must not be
  // used after a call that grows it.
  if (row.size() <= kCard + k) row.resize(kCard + k + 1);
  return row[kCard + k];
}

}  // namespace

RelationshipsStandIn::RelationshipsStandIn(ServicesStandIn& services) : services_(services) {
  for (const char* op :
       {"ListAcceptedContacts", "SearchAcceptedContacts", "ListAddressBookContacts", "ListRelationships",
        "ListContactRequests", "UnmuteSubject", "UnblockSubject", "MuteSubject", "BlockSubject", "RemoveContact",
        "AcceptContactRequest", "DeclineContactRequest", "UpsertContact", "RequestContactByUname"}) {
    // Every operation shares `handle`, so none can skip the credential and repeat checks. The
    // handler keeps `this`: no call may arrive once this object is gone.
    services_.on(std::string("VAPI_Relationships_") + op, [this](const ServiceCall& call) { return handle(call); });
  }
}

void RelationshipsStandIn::add_session(std::string user_uuid, std::string token) {
  std::lock_guard guard(lock_);
  // Sessions are a set of pairs, so one user may hold several valid tokens and adding a pair twice
  // changes nothing.
  sessions_.emplace(std::move(user_uuid), std::move(token));
}

void RelationshipsStandIn::add_accepted(const std::string& owner, Row card) {
  std::lock_guard guard(lock_);
  users_[owner].accepted.push_back(std::move(card));
}
void RelationshipsStandIn::add_saved(const std::string& owner, Row row) {
  std::lock_guard guard(lock_);
  users_[owner].saved.push_back(std::move(row));
}
void RelationshipsStandIn::add_relationship(const std::string& owner, Row row) {
  std::lock_guard guard(lock_);
  users_[owner].relationships.push_back(std::move(row));
}
void RelationshipsStandIn::add_incoming(const std::string& owner, Row row) {
  std::lock_guard guard(lock_);
  users_[owner].incoming.push_back(std::move(row));
}
void RelationshipsStandIn::add_outgoing(const std::string& owner, Row row) {
  std::lock_guard guard(lock_);
  users_[owner].outgoing.push_back(std::move(row));
}
void RelationshipsStandIn::clear(const std::string& owner) {
  std::lock_guard guard(lock_);
  // Remembered replies stay too: a repeated request identity still gets its first reply and puts
  // nothing back into the emptied lists.
  users_.erase(owner);
}

// Returns a copy taken under the lock, so a test can inspect it while calls keep changing the
// lists. An unknown owner yields empty lists and is not created.
RelationshipsStandIn::Lists RelationshipsStandIn::lists(const std::string& owner) const {
  std::lock_guard guard(lock_);
  auto it = users_.find(owner);
  return it == users_.end() ? Lists{} : it->second;
}

void RelationshipsStandIn::serve_picture(const std::string& path, std::string bytes, std::string token) {
  // The route shares ownership of the counter, so counting does not depend on this object's
  // lifetime.
  services_.http().route(path, [bytes = std::move(bytes), token = std::move(token),
                                counter = picture_requests_](const RecordedRequest& request) {
    // Counted before the token check, so refused requests are included in `picture_requests`.
    ++*counter;
    const bool allowed = request.header("x-tovra-token") == token || request.header("X-Media-Token") == token;
    if (!allowed) return ScriptedReply::text(403, "media token refused");
    return ScriptedReply::text(200, bytes, "image/png");
  });
}

std::size_t RelationshipsStandIn::picture_requests() const { return *picture_requests_; }

RelationshipsStandIn::Row RelationshipsStandIn::card(std::string uuid, std::string name, std::string second_line,
                                                     std::string picture_url, std::string picture_token) {
  // Always the full card width, even with unset columns, so that entry columns appended later
  // start at the right place.
  Row row(kCard);
  row[0] = std::move(uuid);
  row[1] = std::move(name);
  row[2] = std::move(second_line);
  row[3] = std::move(picture_url);
  row[10] = std::move(picture_token);
  return row;
}

// Kind "user" with value "u1" puts "user:u1" in entry column 3 (row column 17) and "u1" in column
// 4 (row column 18). `subject_value` relies on this layout, so change the two together.
RelationshipsStandIn::Row RelationshipsStandIn::entry(Row card, std::string id, std::string kind, std::string value,
                                                      std::string contact_state, std::string block_state,
                                                      std::string mute_state) {
  Row row = std::move(card);
  // Pads a short card and cuts a long one to 34 columns, so the cell writes below never have to
  // grow the row.
  row.resize(kCard + 20);
  entry_cell(row, 0) = std::move(id);
  entry_cell(row, 2) = kind;
  entry_cell(row, 3) = kind + ":" + value;
  if (kind == "user") entry_cell(row, 4) = value;
  if (kind.find("email") != std::string::npos) entry_cell(row, 5) = value;
  if (kind.find("phone") != std::string::npos) entry_cell(row, 6) = value;
  entry_cell(row, 8) = std::move(contact_state);
  entry_cell(row, 9) = std::move(block_state);
  entry_cell(row, 10) = std::move(mute_state);
  entry_cell(row, 11) = "0";
  entry_cell(row, 15) = "[]";
  return row;
}

ServiceReply RelationshipsStandIn::handle(const ServiceCall& call) {
  const RObj& request = *call.request;
  const std::string& op = call.operation;
  if (request.token || request.user_id || request.email) {
    return ServiceReply::malformed("credentials belong in p1 and p2", 400);
  }
  std::lock_guard guard(lock_);
  // Checked before the repeat lookup, so a remembered reply is never given to a caller without a
  // valid session.
  if (!sessions_.contains({request.p1, request.p2})) return ServiceReply::fail(op, "200003");
  // Any operation not named here as reading counts as changing, so a new reading operation must
  // fit this test or its first reply will be replayed.
  const bool changing = !op.starts_with("VAPI_Relationships_List") && op != "VAPI_Relationships_SearchAcceptedContacts";
  std::string identity;
  if (changing) {
    // User and operation are part of the key, so the same last text under another operation is a
    // separate request. The other parameters are not: a repeat with different ones still gets the
    // first reply.
    identity = request.p1 + "\n" + op + "\n" + (request.p3.empty() ? std::string() : request.p3.back());
    if (auto seen = seen_.find(identity); seen != seen_.end()) return seen->second;
  }
  ServiceReply reply = apply(op, request, users_[request.p1]);
  if (changing && reply.status == 200) seen_[identity] = reply;
  return reply;
}

ServiceReply RelationshipsStandIn::apply(const std::string& op, const RObj& request, Lists& lists) {
  const auto& p3 = request.p3;
  const std::string name = op.substr(std::string_view("VAPI_Relationships_").size());
  const auto bad = [&] { return ServiceReply::fail(op, "100001"); };
  // Reads the offset at p3[first] and the limit right after it. A limit outside 1 to 200 or text
  // that is no number gives nothing, which callers answer with "100001".
  const auto paged = [&](std::size_t first) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    auto offset = number(at(p3, first));
    auto limit = number(at(p3, first + 1));
    if (!offset || !limit || *limit == 0 || *limit > 200) return std::nullopt;
    return std::pair{*offset, *limit};
  };
  // A user the account has blocked is no contact to list or to offer (for
  // sharing, among others) while the block lasts; unblocked, the contact is
  // listed again.
  const auto blocked_user = [&](const Row& card) {
    for (const Row& r : lists.relationships)
      if (entry_col(r, 9) == "blocked" && is_subject(r, "user", at(card, 0))) return true;
    return false;
  };
  if (name == "ListAcceptedContacts") {
    auto p = paged(0);
    if (!p) return bad();
    std::vector<Row> listed;
    for (const Row& r : lists.accepted)
      if (!blocked_user(r)) listed.push_back(r);
    return page(op, listed, p->first, p->second);
  }
  if (name == "SearchAcceptedContacts") {
    auto p = paged(1);
    if (!p || trim(at(p3, 0)).empty()) return bad();
    std::vector<Row> found;
    for (const Row& r : lists.accepted)
      if (matches(r, at(p3, 0)) && !blocked_user(r)) found.push_back(r);
    return page(op, found, p->first, p->second);
  }
  if (name == "ListAddressBookContacts") {
    auto p = paged(2);
    if (!p || at(p3, 0) != "external") return bad();
    std::vector<Row> found;
    for (const Row& r : lists.saved)
      if (matches(r, at(p3, 1))) found.push_back(r);
    return page(op, found, p->first, p->second);
  }
  if (name == "ListRelationships") {
    auto p = paged(1);
    if (!p || at(p3, 0) != "all") return bad();
    // Blocked subjects stay in this list, unlike in the accepted contacts.
    return page(op, lists.relationships, p->first, p->second);
  }
  if (name == "ListContactRequests") {
    auto p = paged(1);
    if (!p) return bad();
    if (at(p3, 0) == "incoming") return page(op, lists.incoming, p->first, p->second);
    if (at(p3, 0) == "outgoing") return page(op, lists.outgoing, p->first, p->second);
    return bad();
  }
  // The changing operations; the last text is the request identity.
  if (p3.empty() || p3.back().size() != 36) return bad();
  // The names suit the block, mute, remove and upsert operations. Accepting or declining passes a
  // user id in this first place, and a contact request passes a handle.
  const std::string& kind = at(p3, 0);
  const std::string& value = at(p3, 1);
  // Finds the subject's row or appends one, so unblocking or unmuting an unknown subject also
  // leaves a row, with state "none". The reference points into the vector and holds only until the
  // next append.
  const auto relationship = [&]() -> Row& {
    for (Row& r : lists.relationships)
      if (is_subject(r, kind, value)) return r;
    // A new relationship with a user carries the user's card when the
    // account knows it (a contact or a request): its rows name the person.
    Row known = card(kind == "user" ? value : "", "", "");
    std::string contact_state;
    if (kind == "user") {
      for (const Row& c : lists.accepted) {
        if (at(c, 0) == value) {
          known = Row(c.begin(), c.begin() + std::min<std::size_t>(c.size(), kCard));
          known.resize(kCard);
          contact_state = "accepted";
        }
      }
    }
    lists.relationships.push_back(entry(std::move(known), "rel-" + p3.back(), kind, value, contact_state));
    return lists.relationships.back();
  };
  if (name == "BlockSubject" || name == "UnblockSubject") {
    // Must come before `relationship()`, which would otherwise append a row for an empty subject.
    if (kind.empty() || value.empty()) return bad();
    entry_cell(relationship(), 9) = name == "BlockSubject" ? "blocked" : "none";
    return ServiceReply::success(op);
  }
  if (name == "MuteSubject" || name == "UnmuteSubject") {
    if (kind.empty() || value.empty()) return bad();
    Row& r = relationship();
    entry_cell(r, 10) = name == "MuteSubject" ? "muted" : "none";
    // The third parameter is stored with the mute as given; unmuting resets it to "0".
    entry_cell(r, 11) = name == "MuteSubject" ? at(p3, 2) : "0";
    return ServiceReply::success(op);
  }
  if (name == "RemoveContact") {
    const auto drop = [&](std::vector<Row>& rows, bool cards) {
      const auto before = rows.size();
      // Accepted rows are bare cards without a kind column, so they are matched by the uuid in
      // column 0, and only for kind "user".
      std::erase_if(rows, [&](const Row& r) { return cards ? (kind == "user" && at(r, 0) == value) : is_subject(r, kind, value); });
      return rows.size() != before;
    };
    // The operator is `|`, not `||`, so all three lists are cleaned even when the first already
    // dropped a row. Relationships are left alone: a block or mute outlasts the contact.
    const bool any = drop(lists.accepted, true) | drop(lists.saved, false) | drop(lists.outgoing, false);
    return any ? ServiceReply::success(op) : ServiceReply::fail(op, "100004");
  }
  if (name == "AcceptContactRequest" || name == "DeclineContactRequest") {
    // `kind` holds the requester's user id here, compared with entry column 4. The empty check
    // keeps an empty id from matching a request that has no user id.
    auto it = std::find_if(lists.incoming.begin(), lists.incoming.end(),
                           [&](const Row& r) { return !kind.empty() && entry_col(r, 4) == kind; });
    if (it == lists.incoming.end()) return ServiceReply::fail(op, "100004");
    if (name == "AcceptContactRequest") lists.accepted.push_back(Row(it->begin(), it->begin() + kCard));
    lists.incoming.erase(it);
    return ServiceReply::success(op);
  }
  if (name == "UpsertContact") {
    if (kind.empty() || value.empty()) return bad();
    Row row = entry(card("", at(p3, 2), ""), "saved-" + p3.back(), kind, value, "contact");
    // The saved name goes into the card's name and entry column 7; the address-book search looks
    // at both.
    entry_cell(row, 7) = at(p3, 2);
    entry_cell(row, 14) = at(p3, 3);
    entry_cell(row, 15) = at(p3, 4);
    for (Row& r : lists.saved) {
      if (is_subject(r, kind, value)) {
        // An update replaces the whole row but keeps the old id, so a contact saved twice stays
        // one row with a stable id. The id must be copied before the move overwrites `r`.
        entry_cell(row, 0) = entry_col(r, 0);
        r = std::move(row);
        return ServiceReply::success(op);
      }
    }
    lists.saved.push_back(std::move(row));
    return ServiceReply::success(op);
  }
  if (name == "RequestContactByUname") {
    const std::string handle = trim(kind);
    if (handle.empty()) return bad();
    const bool email = handle.find('@') != std::string::npos;
    // " anna " becomes kind "user" with key "user:anna"; a handle containing "@" becomes kind
    // "email". Existing rows are not searched, so asking again with a new request identity adds a
    // second row.
    lists.outgoing.push_back(entry(card("", handle, ""), "out-" + p3.back(), email ? "email" : "user", handle, "invited"));
    return ServiceReply::success(op);
  }
  return bad();
}

}  // namespace daxo::standin
