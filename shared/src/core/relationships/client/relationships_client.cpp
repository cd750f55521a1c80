/*
 * Sends the relationships operations to the service, each as an operation name with a list of
 * texts whose positions carry the meaning. Listing operations go through a helper that parses the
 * reply into a page; changing operations go through one that first adds a fresh identity and
 * afterwards keeps only success or failure. Both paths meet in a single call that checks the
 * session before posting. The client is passed by value and moved down the chain, so each call
 * uses up the one it is given.
 */
#include "core/relationships/client/relationships_client.hpp"

#include "core/ids/uuid.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/shared_service_client.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::relationships {

namespace {

std::string number(std::uint64_t v) { return std::to_string(v); }
std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

// A plain function, not a coroutine: it moves its arguments into the task of
// `relationships_change` and returns that task, so nothing refers to its own parameters
// afterwards.
daxo::async::Task<daxo::Status> change(RelationshipsClient client, std::string operation,
                                       std::vector<std::string> p3) {
  return relationships_change(std::move(client), std::move(operation), std::move(p3));
}

daxo::async::Task<daxo::Result<EntryListPage>> entry_list(RelationshipsClient client, std::string operation,
                                                          std::vector<std::string> p3) {
  // The reply's error is handled before `value()` is taken, so the parser only sees a successful
  // reply.
  daxo::Result<RObj> reply = co_await relationships_call(std::move(client), std::move(operation), std::move(p3));
  DAXO_CO_TRY_STATUS(reply);
  co_return relationships_parse_entries(std::move(reply).value());
}

daxo::async::Task<daxo::Result<ContactListPage>> contact_list(RelationshipsClient client, std::string operation,
                                                              std::vector<std::string> p3) {
  daxo::Result<RObj> reply = co_await relationships_call(std::move(client), std::move(operation), std::move(p3));
  DAXO_CO_TRY_STATUS(reply);
  co_return relationships_parse_contacts(std::move(reply).value());
}

// A missing or malformed number reads as 0, so a total of 0 does not prove that the service sent
// one. It reads only the reply's p3 and leaves the rows in p4 for the parser to move out.
void read_numbers(const RObj& reply, std::uint64_t& total, std::uint64_t& second, std::uint64_t& third) {
  total = relationships_number(column(reply.p3, 0));
  second = relationships_number(column(reply.p3, 1));
  third = relationships_number(column(reply.p3, 2));
}

}  // namespace

RelationshipsClient relationships_client_for(zrcore::SessionCredentials session) {
  return RelationshipsClient(std::move(session), shared_service_client());
}

daxo::async::Task<daxo::Result<RObj>> relationships_call(RelationshipsClient client, std::string operation,
                                                         std::vector<std::string> p3) {
  // A reference into `client.session`, good only until the session is moved into the envelope
  // client below. The check therefore has to come first; one empty text of the three is enough to
  // end the call with nothing posted.
  const zrcore::SessionCredentials& s = client.session;
  if (s.primary_login_identifier.empty() || s.session_token.empty() || s.user_uuid.empty()) {
    co_return daxo::make_error_owned(std::string(kRelationshipsNotAuthenticated));
  }
  // The calendar service's envelope, post and judgement: the same service,
  // the same rules; relationships operations raise no calendar revision.
  veltan::VeltanClient envelope_client(std::move(client.session), std::nullopt, std::move(client.service));
  // Rows and tables are empty because relationships operations carry all their arguments in p3.
  co_return co_await veltan::veltan_post_envelope(std::move(envelope_client), std::move(operation), std::move(p3),
                                                  veltan::Rows{}, veltan::Tables{});
}

ContactListPage relationships_parse_contacts(RObj reply) {
  ContactListPage page;
  read_numbers(reply, page.total, page.second, page.third);
  page.rows.reserve(reply.p4.size());
  // The whole row is kept, unlike entry rows, which are split after column 14. The null picture
  // sends `accepted_contacts_with_pictures` to the cache for this row.
  for (RObj::Row& row : reply.p4) page.rows.push_back(AcceptedContactRow{std::move(row), nullptr});
  return page;
}

EntryListPage relationships_parse_entries(RObj reply) {
  EntryListPage page;
  read_numbers(reply, page.total, page.second, page.third);
  // Moves only p4 out, after the numbers have been read from p3.
  page.entries = contact_entries_from_rows(std::move(reply.p4));
  return page;
}

daxo::async::Task<daxo::Result<ContactListPage>> relationships_list_accepted_contacts(RelationshipsClient client,
                                                                                      std::uint64_t offset,
                                                                                      std::uint64_t limit) {
  // Offset comes before limit: offset 50 and limit 25 go out as "50", "25". Both are plain
  // integers, so the compiler would not notice a swap.
  std::vector<std::string> p3{number(offset), number(limit)};
  co_return co_await contact_list(std::move(client), "VAPI_Relationships_ListAcceptedContacts", std::move(p3));
}

daxo::async::Task<daxo::Result<ContactListPage>> relationships_search_accepted_contacts(
    RelationshipsClient client, std::string query, std::uint64_t offset, std::uint64_t limit) {
  // The query takes position 0 and moves offset and limit one place along compared with the plain
  // listing.
  std::vector<std::string> p3{trimmed(query), number(offset), number(limit)};
  co_return co_await contact_list(std::move(client), "VAPI_Relationships_SearchAcceptedContacts", std::move(p3));
}

daxo::async::Task<daxo::Result<ContactListPage>> relationships_accepted_page(RelationshipsClient client,
                                                                             std::string query,
                                                                             std::uint64_t offset,
                                                                             std::uint64_t limit) {
  // Decides by the trimmed query, so a query of spaces lists all contacts while " ann " searches.
  // The text is passed on untrimmed because the search trims it itself.
  if (daxo::trim_unicode_whitespace(query).empty()) {
    co_return co_await relationships_list_accepted_contacts(std::move(client), offset, limit);
  }
  co_return co_await relationships_search_accepted_contacts(std::move(client), std::move(query), offset, limit);
}

daxo::async::Task<daxo::Result<EntryListPage>> relationships_list_address_book_contacts(
    RelationshipsClient client, std::string kind, std::string query, std::uint64_t offset, std::uint64_t limit) {
  // A blank query is sent as an empty text, not left out, so offset and limit stay at positions 2
  // and 3. The kind goes out exactly as given.
  std::vector<std::string> p3{std::move(kind), trimmed(query), number(offset), number(limit)};
  co_return co_await entry_list(std::move(client), "VAPI_Relationships_ListAddressBookContacts", std::move(p3));
}

daxo::async::Task<daxo::Result<EntryListPage>> relationships_list_relationships(RelationshipsClient client,
                                                                                 std::string direction,
                                                                                 std::uint64_t offset,
                                                                                 std::uint64_t limit) {
  // The direction is neither trimmed nor checked here; the caller must pass the exact text the
  // service expects.
  std::vector<std::string> p3{std::move(direction), number(offset), number(limit)};
  co_return co_await entry_list(std::move(client), "VAPI_Relationships_ListRelationships", std::move(p3));
}

daxo::async::Task<daxo::Result<EntryListPage>> relationships_list_contact_requests(RelationshipsClient client,
                                                                                    std::string direction,
                                                                                    std::uint64_t offset,
                                                                                    std::uint64_t limit) {
  std::vector<std::string> p3{std::move(direction), number(offset), number(limit)};
  co_return co_await entry_list(std::move(client), "VAPI_Relationships_ListContactRequests", std::move(p3));
}

daxo::async::Task<daxo::Status> relationships_unmute_subject(RelationshipsClient client, std::string kind,
                                                             std::string value) {
  // With the identity added by `relationships_change`, the service gets three texts: kind, value,
  // identity.
  return change(std::move(client), "VAPI_Relationships_UnmuteSubject", {std::move(kind), std::move(value)});
}

daxo::async::Task<daxo::Status> relationships_unblock_subject(RelationshipsClient client, std::string kind,
                                                              std::string value) {
  return change(std::move(client), "VAPI_Relationships_UnblockSubject", {std::move(kind), std::move(value)});
}

daxo::async::Task<daxo::Status> relationships_mute_subject(RelationshipsClient client, std::string kind,
                                                           std::string value) {
  // The fixed "0" holds position 2, which puts the identity at position 3; callers can't choose
  // this text.
  std::vector<std::string> p3{std::move(kind), std::move(value), "0"};
  co_return co_await change(std::move(client), "VAPI_Relationships_MuteSubject", std::move(p3));
}

daxo::async::Task<daxo::Status> relationships_block_subject(RelationshipsClient client, std::string kind,
                                                            std::string value, std::string reason) {
  // An empty reason is still sent, so the identity stays at position 3.
  std::vector<std::string> p3{std::move(kind), std::move(value), std::move(reason)};
  co_return co_await change(std::move(client), "VAPI_Relationships_BlockSubject", std::move(p3));
}

daxo::async::Task<daxo::Status> relationships_remove_contact(RelationshipsClient client, std::string kind,
                                                             std::string value) {
  return change(std::move(client), "VAPI_Relationships_RemoveContact", {std::move(kind), std::move(value)});
}

daxo::async::Task<daxo::Status> relationships_accept_contact_request(RelationshipsClient client,
                                                                     ContactEntry request) {
  // Column 4 is the entry's user UUID. It is copied into the list before this function returns,
  // since `request` does not live as long as the task. An entry with fewer than five texts yields
  // an empty text.
  return change(std::move(client), "VAPI_Relationships_AcceptContactRequest", {column(request.texts, 4)});
}

daxo::async::Task<daxo::Status> relationships_decline_contact_request(RelationshipsClient client,
                                                                      ContactEntry request) {
  return change(std::move(client), "VAPI_Relationships_DeclineContactRequest", {column(request.texts, 4)});
}

daxo::async::Task<daxo::Status> relationships_upsert_contact(RelationshipsClient client, std::string kind,
                                                             std::string value, std::string display_name,
                                                             std::string notes, std::string tags_json,
                                                             std::string source) {
  // Only blank texts are replaced: "  " becomes "[]", while any other text goes out unparsed and
  // untrimmed. Display name and notes get no default.
  if (daxo::trim_unicode_whitespace(tags_json).empty()) tags_json = "[]";
  if (daxo::trim_unicode_whitespace(source).empty()) source = "manual";
  // Six positions in fixed order, with the identity following as the seventh. All are strings, so
  // a change of order would still compile.
  std::vector<std::string> p3{std::move(kind),  std::move(value),     std::move(display_name),
                              std::move(notes), std::move(tags_json), std::move(source)};
  co_return co_await change(std::move(client), "VAPI_Relationships_UpsertContact", std::move(p3));
}

daxo::async::Task<daxo::Status> relationships_request_contact_by_uname(RelationshipsClient client,
                                                                       std::string handle_or_email) {
  // Only surrounding whitespace is removed. Whether the text is a handle or an e-mail address is
  // not examined here, and a blank one is sent as an empty text.
  std::vector<std::string> p3{trimmed(handle_or_email)};
  co_return co_await change(std::move(client), "VAPI_Relationships_RequestContactByUname", std::move(p3));
}

daxo::async::Task<daxo::Status> relationships_change(RelationshipsClient client, std::string operation,
                                                     std::vector<std::string> p3) {
  // Made anew on each call, so repeating a change by calling again sends a different identity. If
  // none can be made, the change fails before anything is posted.
  daxo::Result<std::string> identity = ids::new_uuid_v7_text(0);
  DAXO_CO_TRY_STATUS(identity);
  // Has to go last: the operations above fill the list by position, and an identity placed earlier
  // would shift their arguments.
  p3.push_back(std::move(identity).value());
  daxo::Result<RObj> reply = co_await relationships_call(std::move(client), std::move(operation), std::move(p3));
  DAXO_CO_TRY_STATUS(reply);
  // The reply's content is dropped; a caller that wants the new state has to list again.
  co_return daxo::Status();
}

}  // namespace daxo_app_shared::relationships
