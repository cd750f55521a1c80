#include "standin/services/veltan_standin.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace daxo::standin {

namespace {

const char* const kOperations[] = {
    "VAPI_ListCalendars",         "VAPI_ListSharedCalendars",      "VAPI_GetWorkingTimeZone",
    "VAPI_CreateEvent",           "VAPI_PatchEvent",               "VAPI_SplitRecurringSeries",
    "VAPI_DeleteEvent",           "VAPI_CreateRecurrenceException", "VAPI_DeleteRecurringFollowing",
    "VAPI_DeleteRecurrenceException", "VAPI_SetEventReminders",    "VAPI_ListEventReminderDefinitions",
    "VAPI_GetEventRecurrenceSet", "VAPI_SearchEventsAuto",
};

// Where a change carries its request identity in p3.
std::optional<std::size_t> identity_position(const std::string& op) {
  if (op == "VAPI_CreateEvent" || op == "VAPI_PatchEvent") return 14;
  if (op == "VAPI_DeleteEvent" || op == "VAPI_SetEventReminders") return 2;
  if (op == "VAPI_SplitRecurringSeries" || op == "VAPI_DeleteRecurringFollowing" ||
      op == "VAPI_CreateRecurrenceException") {
    return 4;
  }
  if (op == "VAPI_DeleteRecurrenceException") return 3;
  return std::nullopt;
}

std::string at(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

RObj success(const std::string& op) {
  RObj reply;
  reply.req = op;
  reply.p1 = "Success";
  return reply;
}

ServiceReply fail(const std::string& op, const char* code) { return ServiceReply::fail(op, code); }

// Digits only (a leading "+" allowed); anything else reads as 0.
std::size_t number(const std::string& text) {
  std::size_t value = 0;
  for (std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || value > 1000000000) return 0;
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  return value;
}

std::string bumped(const std::string& version) {
  long long v = 0;
  try {
    v = std::stoll(version);
  } catch (...) {
    v = 0;
  }
  return std::to_string(v + 1);
}

}  // namespace

VeltanStandIn::VeltanStandIn(ServicesStandIn& services) : services_(services) {
  for (const char* op : kOperations) {
    services_.on(op, [this](const ServiceCall& call) { return handle(call); });
  }
}

void VeltanStandIn::set_session(std::string user_uuid, std::string token) {
  std::lock_guard guard(lock_);
  session_.emplace(std::move(user_uuid), std::move(token));
}
void VeltanStandIn::add_calendar(Row row) {
  std::lock_guard guard(lock_);
  calendars_.push_back(std::move(row));
}
void VeltanStandIn::add_shared_calendar(Row row) {
  std::lock_guard guard(lock_);
  shared_calendars_.push_back(std::move(row));
}
void VeltanStandIn::set_working_time_zone(std::vector<std::string> p3) {
  std::lock_guard guard(lock_);
  working_zone_ = std::move(p3);
}
std::string VeltanStandIn::add_event(Row row) {
  std::lock_guard guard(lock_);
  row.resize(std::max<std::size_t>(row.size(), 36));
  if (row[0].empty()) row[0] = next_id();
  std::string id = row[0];
  events_[id] = std::move(row);
  return id;
}
std::optional<VeltanStandIn::Row> VeltanStandIn::event(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = events_.find(id);
  if (it == events_.end()) return std::nullopt;
  return it->second;
}
std::size_t VeltanStandIn::event_count() const {
  std::lock_guard guard(lock_);
  return events_.size();
}
void VeltanStandIn::set_reminder_definitions(const std::string& event_id, std::vector<Row> rows) {
  std::lock_guard guard(lock_);
  reminders_[event_id] = std::move(rows);
}
std::vector<VeltanStandIn::Row> VeltanStandIn::reminder_definitions(const std::string& event_id) const {
  std::lock_guard guard(lock_);
  auto it = reminders_.find(event_id);
  return it == reminders_.end() ? std::vector<Row>() : it->second;
}
void VeltanStandIn::set_recurrence_details(const std::string& event_id, std::vector<std::string> p3) {
  std::lock_guard guard(lock_);
  recurrence_[event_id] = std::move(p3);
}
void VeltanStandIn::hold_after_apply(const std::string& operation, std::shared_ptr<ReplyGate> gate) {
  std::lock_guard guard(lock_);
  hold_next_[operation] = std::move(gate);
}
void VeltanStandIn::drop_after_apply(const std::string& operation) {
  std::lock_guard guard(lock_);
  drop_next_.insert(operation);
}
void VeltanStandIn::set_listing_total(const std::string& operation, std::string total) {
  std::lock_guard guard(lock_);
  totals_[operation] = std::move(total);
}
std::size_t VeltanStandIn::applied(const std::string& operation) const {
  std::lock_guard guard(lock_);
  auto it = applied_.find(operation);
  return it == applied_.end() ? 0 : it->second;
}

VeltanStandIn::Row VeltanStandIn::event_row(std::string id, std::string calendar, std::string title,
                                            std::string version) {
  Row row(36);
  row[0] = std::move(id);
  row[1] = std::move(calendar);
  row[6] = std::move(title);
  row[23] = std::move(version);
  return row;
}

VeltanStandIn::Row VeltanStandIn::calendar_row(std::string id, std::size_t width) {
  Row row(width);
  if (width > 0) row[0] = std::move(id);
  return row;
}

std::string VeltanStandIn::next_id() {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-7000-8000-%012zx", ++id_counter_);
  return text;
}

ServiceReply VeltanStandIn::handle(const ServiceCall& call) {
  const RObj& request = *call.request;
  const std::string& op = call.operation;
  std::lock_guard guard(lock_);
  if (session_ && (request.p1 != session_->first || request.p2 != session_->second)) return fail(op, "200003");

  std::optional<std::size_t> position = identity_position(op);
  std::string identity;
  ServiceReply reply;
  bool repeat = false;
  if (position && *position < request.p3.size()) {
    identity = op + "\n" + request.p3[*position];
    if (auto seen = seen_.find(identity); seen != seen_.end()) {
      reply = seen->second;
      repeat = true;
    }
  }
  if (!repeat) {
    reply = apply(op, request);
    if (!identity.empty() && reply.status == 200) seen_[identity] = reply;
  }
  if (auto hold = hold_next_.find(op); hold != hold_next_.end()) {
    reply = std::move(reply).held_by(hold->second);
    hold_next_.erase(hold);
  } else if (drop_next_.erase(op) > 0) {
    reply = ServiceReply::dropped();
  }
  return reply;
}

ServiceReply VeltanStandIn::listing(const std::string& op, const RObj& request, const std::vector<Row>& rows) {
  const std::size_t offset = number(at(request.p3, 0));
  const std::size_t limit = number(at(request.p3, 1));
  RObj reply = success(op);
  auto total = totals_.find(op);
  reply.p3 = {total != totals_.end() ? total->second : std::to_string(rows.size()), at(request.p3, 0),
              at(request.p3, 1)};
  for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) reply.p4.push_back(rows[i]);
  return ServiceReply::envelope(reply);
}

ServiceReply VeltanStandIn::apply(const std::string& op, const RObj& request) {
  const auto& p3 = request.p3;
  RObj reply = success(op);
  auto count = [&] { ++applied_[op]; };

  if (op == "VAPI_ListCalendars") return listing(op, request, calendars_);
  if (op == "VAPI_ListSharedCalendars") return listing(op, request, shared_calendars_);
  if (op == "VAPI_GetWorkingTimeZone") {
    reply.p3 = working_zone_;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_CreateEvent") {
    Row row(36);
    row[0] = next_id();
    row[1] = at(p3, 0);
    row[5] = at(p3, 15);
    row[6] = at(p3, 1);
    row[7] = at(p3, 2);
    row[8] = at(p3, 3);
    row[9] = at(p3, 4);
    row[10] = at(p3, 5);
    row[11] = at(p3, 6);
    row[12] = at(p3, 8);
    row[15] = at(p3, 16);
    row[16] = at(p3, 17);
    row[23] = "1";
    row[30] = at(p3, 18);
    row[31] = at(p3, 19);
    events_[row[0]] = row;
    count();
    reply.p3 = row;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_PatchEvent") {
    auto it = events_.find(at(p3, 0));
    if (it == events_.end()) return fail(op, "300404");
    Row& row = it->second;
    if (row[23] != at(p3, 13)) return fail(op, "300409");
    row[1] = at(p3, 1);
    row[6] = at(p3, 2);
    row[7] = at(p3, 3);
    row[8] = at(p3, 4);
    row[9] = at(p3, 5);
    row[10] = at(p3, 6);
    row[11] = at(p3, 7);
    row[23] = bumped(row[23]);
    count();
    reply.p3 = row;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_SplitRecurringSeries") {
    auto it = events_.find(at(p3, 1));
    if (it == events_.end() || it->second[1] != at(p3, 0)) return fail(op, "300404");
    it->second[23] = bumped(it->second[23]);
    Row successor(36);
    successor[0] = next_id();
    successor[1] = at(p3, 0);
    successor[5] = "recurrence_master";
    successor[6] = at(p3, 5);
    successor[23] = "1";
    events_[successor[0]] = successor;
    count();
    reply.p3 = it->second;
    reply.p4 = {successor};
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_DeleteEvent") {
    if (events_.erase(at(p3, 0)) == 0) return fail(op, "300404");
    count();
    reply.p3 = {at(p3, 0), "cancelled", ""};
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_CreateRecurrenceException") {
    auto it = events_.find(at(p3, 1));
    if (it == events_.end() || it->second[1] != at(p3, 0)) return fail(op, "300404");
    Row occurrence(36);
    occurrence[0] = next_id();
    occurrence[1] = at(p3, 0);
    occurrence[5] = "recurrence_exception";
    occurrence[6] = at(p3, 5);
    occurrence[19] = at(p3, 1);
    occurrence[23] = "1";
    occurrence[24] = at(p3, 3) == "1" ? "cancelled" : "";
    events_[occurrence[0]] = occurrence;
    count();
    reply.p3 = occurrence;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_DeleteRecurringFollowing") {
    auto it = events_.find(at(p3, 1));
    if (it == events_.end() || it->second[1] != at(p3, 0)) return fail(op, "300404");
    it->second[23] = bumped(it->second[23]);
    count();
    reply.p3 = it->second;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_DeleteRecurrenceException") {
    count();
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_SetEventReminders") {
    auto it = events_.find(at(p3, 0));
    if (it == events_.end()) return fail(op, "300404");
    if (it->second[23] != at(p3, 1)) return fail(op, "300409");
    std::vector<Row> definitions;
    for (const Row& r : request.p4) {
      Row d(12);
      d[0] = "def-" + std::to_string(definitions.size() + 1);
      d[1] = at(r, 2);
      d[2] = at(r, 0);
      d[3] = at(r, 1);
      d[5] = at(r, 3);
      d[6] = at(r, 4);
      d[7] = at(r, 5);
      definitions.push_back(std::move(d));
    }
    reminders_[at(p3, 0)] = definitions;
    it->second[23] = bumped(it->second[23]);
    count();
    reply.p4 = std::move(definitions);
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_ListEventReminderDefinitions") {
    auto it = reminders_.find(at(p3, 0));
    if (it != reminders_.end()) reply.p4 = it->second;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_GetEventRecurrenceSet") {
    auto it = recurrence_.find(at(p3, 0));
    if (it != recurrence_.end()) {
      reply.p3 = it->second;
    } else {
      reply.p3.assign(11, std::string());
      reply.p3[0] = at(p3, 0);
    }
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_SearchEventsAuto") {
    const std::string query = at(p3, 0);
    for (const auto& [id, row] : events_) {
      if (row[6].find(query) != std::string::npos) reply.p4.push_back(row);
    }
    return ServiceReply::envelope(reply);
  }
  return ServiceReply::malformed("no such operation", 404);
}

}  // namespace daxo::standin
