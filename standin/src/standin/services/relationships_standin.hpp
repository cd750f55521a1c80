// The relationships service on the services stand-in: per user, accepted
// contacts, saved (address-book) contacts, relationships and contact
// requests both ways, kept in memory and served on "/api/veltan/" for every
// VAPI_Relationships_ operation, with paging totals and the accepted-contact
// search. A changing request whose request identity (its last text) was seen
// before gets the first reply again and changes nothing.
//
// Requests must carry a known user UUID and its token (p1, p2), else "Fail"
// with "200003"; the envelope's Token, UserId and Email must be absent (else
// 400). Pictures: `serve_picture` puts bytes on the stand-in's own server
// under a path, answered only with the picture's token in "x-tovra-token" or
// "X-Media-Token" (403 otherwise).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin/services/services_standin.hpp"

namespace daxo::standin {

class RelationshipsStandIn {
 public:
  using Row = std::vector<std::string>;

  // Installs the operations on `services` (which must outlive this).
  explicit RelationshipsStandIn(ServicesStandIn& services);

  void add_session(std::string user_uuid, std::string token);

  // Rows as the service sends them: 14 card columns, then for entries the
  // entry's own columns.
  void add_accepted(const std::string& owner, Row card);
  void add_saved(const std::string& owner, Row row);
  void add_relationship(const std::string& owner, Row row);
  void add_incoming(const std::string& owner, Row row);
  void add_outgoing(const std::string& owner, Row row);
  // Empties one user's lists (sessions and pictures stay).
  void clear(const std::string& owner);

  struct Lists {
    std::vector<Row> accepted, saved, relationships, incoming, outgoing;
  };
  Lists lists(const std::string& owner) const;

  // Bytes served at `path` on the services' server for `token`.
  void serve_picture(const std::string& path, std::string bytes, std::string token);
  std::size_t picture_requests() const;

  // A 14-column card: uuid, name, second line, picture URL and token.
  static Row card(std::string uuid, std::string name, std::string second_line, std::string picture_url = {},
                  std::string picture_token = {});
  // A card followed by entry columns: id, kind, "kind:value", user UUID,
  // e-mail, phone, saved name, contact state, block state, mute state.
  static Row entry(Row card, std::string id, std::string kind, std::string value, std::string contact_state,
                   std::string block_state = "none", std::string mute_state = "none");

 private:
  ServiceReply handle(const ServiceCall& call);
  ServiceReply apply(const std::string& op, const RObj& request, Lists& lists);

  ServicesStandIn& services_;
  mutable std::mutex lock_;
  std::set<std::pair<std::string, std::string>> sessions_;
  std::map<std::string, Lists> users_;
  std::map<std::string, ServiceReply> seen_;
  std::shared_ptr<std::size_t> picture_requests_ = std::make_shared<std::size_t>(0);
};

}  // namespace daxo::standin
