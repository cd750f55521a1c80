// The directory service on the services stand-in ("/api/pendrix/"): the
// workspaces an account may use and the one it works in, kept in memory.
// Faults come from the stand-in's queued replies.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/services/services_standin.hpp"

namespace daxo::standin {

class PendrixStandIn {
 public:
  using Row = std::vector<std::string>;
  // Installs the three workspace operations on `services` (which must
  // outlive this).
  explicit PendrixStandIn(ServicesStandIn& services);
  // Requests must carry this user and token, else "Fail" with "200003".
  void set_session(std::string user_uuid, std::string token);
  // One more accepted user and token (every account works in one directory).
  void add_session(std::string user_uuid, std::string token);
  // A listed workspace row (column 0 its id, 1 its name).
  void add_workspace(Row row);
  // The context "GetWorkspaceContext" answers (p3); empty: none selected.
  void set_context(std::vector<std::string> p3);
  std::vector<std::string> context() const;

 private:
  ServiceReply handle(const ServiceCall& call);

  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> sessions_;
  std::vector<Row> workspaces_;
  std::vector<std::string> context_;
};

}  // namespace daxo::standin
