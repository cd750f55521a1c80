// The relationships client: every relationships operation of the calendar
// service goes through `relationships_call`, which stamps the envelope with
// the request identity (p1 the user UUID, p2 the session token), posts it on
// "/api/veltan/<operation>" and judges the reply:
// - "Relationships client is not authenticated" when the login identifier,
//   token or user UUID is empty (nothing is sent);
// - status 400 and above: the catalogue text for the reply's code, else
//   "<operation> HTTP <status>";
// - a body that does not decode: "failed to decode <operation> response
//   JSON" over the decoder's error;
// - not "Success" for this operation (an empty req is read as it): the
//   catalogue text, else "<operation> failed".
// A reply that rejects the session (p1 "Fail", p2 exactly "200003" or
// "210232") forgets exactly the session it was sent with.
//
// Only the operation's name reaches the diagnostics: never the body, the
// token, e-mail addresses, notes or block reasons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/relationships/client/relationship_records.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::relationships {

inline constexpr std::string_view kRelationshipsNotAuthenticated = "Relationships client is not authenticated";
inline constexpr std::uint64_t kContactsPageSize = 50;

// What a relationships call is given. Not an aggregate (see the g++ 12 note
// in docs/architecture.md): it is passed into awaited calls.
struct RelationshipsClient {
  zrcore::SessionCredentials session;
  ServiceClient service;

  RelationshipsClient() = default;
  RelationshipsClient(zrcore::SessionCredentials session_, ServiceClient service_)
      : session(std::move(session_)), service(std::move(service_)) {}
};

// A client for `session` over the shared service client.
RelationshipsClient relationships_client_for(zrcore::SessionCredentials session);

// The call; the reply envelope on success.
daxo::async::Task<daxo::Result<RObj>> relationships_call(RelationshipsClient client, std::string operation,
                                                         std::vector<std::string> p3);

ContactListPage relationships_parse_contacts(RObj reply);
EntryListPage relationships_parse_entries(RObj reply);

// The list operations (offsets and limits as decimal texts).
daxo::async::Task<daxo::Result<ContactListPage>> relationships_list_accepted_contacts(RelationshipsClient client,
                                                                                      std::uint64_t offset,
                                                                                      std::uint64_t limit);
// The accepted contacts matching the trimmed query.
daxo::async::Task<daxo::Result<ContactListPage>> relationships_search_accepted_contacts(
    RelationshipsClient client, std::string query, std::uint64_t offset, std::uint64_t limit);
// The accepted page for a query: the search when it is not blank, else the
// plain list.
daxo::async::Task<daxo::Result<ContactListPage>> relationships_accepted_page(RelationshipsClient client,
                                                                             std::string query,
                                                                             std::uint64_t offset,
                                                                             std::uint64_t limit);
daxo::async::Task<daxo::Result<EntryListPage>> relationships_list_address_book_contacts(
    RelationshipsClient client, std::string kind, std::string query, std::uint64_t offset, std::uint64_t limit);
daxo::async::Task<daxo::Result<EntryListPage>> relationships_list_relationships(RelationshipsClient client,
                                                                                 std::string direction,
                                                                                 std::uint64_t offset,
                                                                                 std::uint64_t limit);
daxo::async::Task<daxo::Result<EntryListPage>> relationships_list_contact_requests(RelationshipsClient client,
                                                                                    std::string direction,
                                                                                    std::uint64_t offset,
                                                                                    std::uint64_t limit);

// The changing operations: each sends a fresh version 7 UUID as its last
// text; the reply is only judged.
// Any changing operation: `p3`, then the fresh identity (made when it runs).
daxo::async::Task<daxo::Status> relationships_change(RelationshipsClient client, std::string operation,
                                                     std::vector<std::string> p3);
daxo::async::Task<daxo::Status> relationships_unmute_subject(RelationshipsClient client, std::string kind,
                                                             std::string value);
daxo::async::Task<daxo::Status> relationships_unblock_subject(RelationshipsClient client, std::string kind,
                                                              std::string value);
// The mute end is always "0" (indefinitely).
daxo::async::Task<daxo::Status> relationships_mute_subject(RelationshipsClient client, std::string kind,
                                                           std::string value);
daxo::async::Task<daxo::Status> relationships_block_subject(RelationshipsClient client, std::string kind,
                                                            std::string value, std::string reason);
daxo::async::Task<daxo::Status> relationships_remove_contact(RelationshipsClient client, std::string kind,
                                                             std::string value);
// The requester is entry column 4 of the incoming request.
daxo::async::Task<daxo::Status> relationships_accept_contact_request(RelationshipsClient client,
                                                                     ContactEntry request);
daxo::async::Task<daxo::Status> relationships_decline_contact_request(RelationshipsClient client,
                                                                      ContactEntry request);
// Tags "[]" and source "manual" when blank after trimming.
daxo::async::Task<daxo::Status> relationships_upsert_contact(RelationshipsClient client, std::string kind,
                                                             std::string value, std::string display_name,
                                                             std::string notes, std::string tags_json,
                                                             std::string source);
// The handle or e-mail address, trimmed.
daxo::async::Task<daxo::Status> relationships_request_contact_by_uname(RelationshipsClient client,
                                                                       std::string handle_or_email);

}  // namespace daxo_app_shared::relationships
