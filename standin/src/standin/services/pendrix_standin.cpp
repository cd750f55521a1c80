/*
 * Keeps a workspace directory in memory and answers three operations on it: reading the current
 * context, listing a page of workspaces and selecting one. A single handler checks the caller's
 * session, then branches on the operation name; a selection replaces the context that later reads
 * return. One mutex covers sessions, workspaces and context for the whole of a call.
 */
#include "standin/services/pendrix_standin.hpp"

#include <algorithm>

namespace daxo::standin {

namespace {

std::string at(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

// Text that is not all digits gives 0, so "12x" does too. Testing the value before each
// multiplication keeps results at 10000009 or less, so offset plus limit cannot overflow.
std::size_t number(const std::string& text) {
  std::size_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9' || value > 1000000) return 0;
    value = value * 10 + static_cast<std::size_t>(ch - '0');
  }
  return value;
}

}  // namespace

PendrixStandIn::PendrixStandIn(ServicesStandIn& services) {
  for (const char* op : {"VHAPI_Directory_GetWorkspaceContext", "VHAPI_Directory_ListMyWorkspaces",
                         "VHAPI_Directory_SetWorkspaceContext"}) {
    services.on(op, [this](const ServiceCall& call) { return handle(call); });
  }
}

void PendrixStandIn::set_session(std::string user_uuid, std::string token) {
  std::lock_guard guard(lock_);
  // Replaces the whole list, so sessions added earlier are dropped; call add_session after this.
  sessions_ = {{std::move(user_uuid), std::move(token)}};
}
void PendrixStandIn::add_session(std::string user_uuid, std::string token) {
  std::lock_guard guard(lock_);
  sessions_.emplace_back(std::move(user_uuid), std::move(token));
}
void PendrixStandIn::add_workspace(Row row) {
  std::lock_guard guard(lock_);
  workspaces_.push_back(std::move(row));
}
void PendrixStandIn::set_context(std::vector<std::string> p3) {
  std::lock_guard guard(lock_);
  context_ = std::move(p3);
}
std::vector<std::string> PendrixStandIn::context() const {
  std::lock_guard guard(lock_);
  return context_;
}

ServiceReply PendrixStandIn::handle(const ServiceCall& call) {
  const RObj& request = *call.request;
  const std::string& op = call.operation;
  std::lock_guard guard(lock_);
  // With no session set, any caller is accepted. Otherwise user and token must match within one
  // pair.
  if (!sessions_.empty() &&
      std::find(sessions_.begin(), sessions_.end(), std::pair{request.p1, request.p2}) == sessions_.end())
    return ServiceReply::fail(op, "200003");
  RObj reply;
  reply.req = op;
  reply.p1 = "Success";
  if (op == "VHAPI_Directory_GetWorkspaceContext") {
    reply.p3 = context_;
  } else if (op == "VHAPI_Directory_ListMyWorkspaces") {
    const std::size_t offset = number(at(request.p3, 0)), limit = number(at(request.p3, 1));
    // The first item counts all workspaces, not the page; offset and limit go back as the texts
    // that were sent.
    reply.p3 = {std::to_string(workspaces_.size()), at(request.p3, 0), at(request.p3, 1)};
    // Offset 1 and limit 2 give rows 1 and 2. A missing limit reads as 0 and gives no rows.
    for (std::size_t i = offset; i < workspaces_.size() && i < offset + limit; ++i) reply.p4.push_back(workspaces_[i]);
  } else {
    // Only a listed workspace can be selected.
    const std::string id = at(request.p3, 0);
    const auto trim = [](std::string t) {
      const auto first = t.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) return std::string();
      return t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
    };
    // Only the row's id is trimmed: a row " w1 " matches the request "w1", but a request " w1 "
    // matches nothing.
    const auto listed = std::find_if(workspaces_.begin(), workspaces_.end(),
                                     [&](const Row& row) { return !row.empty() && trim(row[0]) == id; });
    // Refusing before context_ is written keeps the earlier selection. The empty test matters
    // because a blank row id trims to empty text and would match.
    if (id.empty() || listed == workspaces_.end()) return ServiceReply::fail(op, "300404");
    context_ = {id, at(*listed, 1), "member"};
    reply.p3 = context_;
  }
  return ServiceReply::envelope(reply);
}

}  // namespace daxo::standin
