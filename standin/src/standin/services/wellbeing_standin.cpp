#include "standin/services/wellbeing_standin.hpp"

#include <cstdio>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo::standin {

namespace {

using daxo_app_shared::json::JsonValue;

constexpr const char* kOk = "000000";
constexpr const char* kSessionRejected = "200003";
constexpr const char* kGenerationMismatch = "219903";
constexpr const char* kMalformed = "219910";
constexpr const char* kConflict = "219904";
constexpr const char* kValidation = "219905";

bool canonical_uuid(const std::string& text) {
  if (text.size() != 36) return false;
  bool nil = true;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (c != '0') nil = false;
  }
  return !nil;
}

bool is_delete(const std::string& operation) { return operation.find("Delete") != std::string::npos; }

std::string revision_of(std::uint64_t seed) {
  char out[65];
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (int part = 0; part < 4; ++part) {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    std::snprintf(out + part * 16, 17, "%016llx", static_cast<unsigned long long>(x));
  }
  return std::string(out, 64);
}

std::string text_of(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const std::vector<std::string>& WellbeingStandIn::mutation_operations() {
  static const std::vector<std::string> ops = {
      "VAPI_PutMyThreeGoodThings",     "VAPI_DeleteMyThreeGoodThings", "VAPI_SetMyAffirmationAutomation",
      "VAPI_CreateWellbeingHabit",     "VAPI_PatchWellbeingHabit",     "VAPI_CloneWellbeingHabit",
      "VAPI_DeleteWellbeingHabit",     "VAPI_PutWellbeingHabitLog",    "VAPI_DeleteWellbeingHabitLog",
      "VAPI_StartWellbeingTimer",      "VAPI_UpdateWellbeingTimer",    "VAPI_FinishWellbeingTimer",
  };
  return ops;
}

WellbeingStandIn::WellbeingStandIn(ServicesStandIn& services) : services_(services) {
  for (const std::string& op : mutation_operations()) {
    services_.on(op, [this](const ServiceCall& call) { return handle(call); });
  }
  services_.on("VAPI_GetMyThreeGoodThings", [this](const ServiceCall& call) { return handle(call); });
  services_.on("VAPI_GetMyWellbeingHabit", [this](const ServiceCall& call) { return handle(call); });
  services_.on("VAPI_ListWellbeingHabitPolicies", [this](const ServiceCall& call) { return handle(call); });
  services_.on("VAPI_ListMyWellbeingHabitLogs", [this](const ServiceCall& call) { return handle(call); });
  for (const char* read : {"VAPI_GetMyWellbeingBootstrap", "VAPI_ListMyWellbeingHabits", "VAPI_SyncMyWellbeing",
                           "VAPI_LoadMyWellbeingWindows", "VAPI_ListMyThreeGoodThings", "VAPI_GetMyAffirmationAutomation",
                           "VAPI_PreviewMyAffirmation"}) {
    services_.on(read, [this](const ServiceCall& call) { return handle(call); });
  }
}

void WellbeingStandIn::add_account(std::string user_uuid, std::string token, std::string generation) {
  std::lock_guard guard(lock_);
  Account& account = accounts_[std::move(user_uuid)];
  account.tokens.insert(std::move(token));
  account.generation = std::move(generation);
}

void WellbeingStandIn::add_token(const std::string& user_uuid, std::string token) {
  std::lock_guard guard(lock_);
  accounts_[user_uuid].tokens.insert(std::move(token));
}

void WellbeingStandIn::replace_generation(const std::string& user_uuid, std::string generation) {
  std::lock_guard guard(lock_);
  Account& account = accounts_[user_uuid];
  account.generation = std::move(generation);
  account.records.clear();
}

std::string WellbeingStandIn::generation(const std::string& user_uuid) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(user_uuid);
  return it == accounts_.end() ? std::string() : it->second.generation;
}

void WellbeingStandIn::put_record(const std::string& user_uuid, StoredRecord record) {
  std::lock_guard guard(lock_);
  auto key = std::make_pair(record.kind, record.uuid);
  accounts_[user_uuid].records[key] = std::move(record);
}

std::vector<WellbeingStandIn::StoredRecord> WellbeingStandIn::records(const std::string& user_uuid) const {
  std::lock_guard guard(lock_);
  std::vector<StoredRecord> out;
  auto it = accounts_.find(user_uuid);
  if (it == accounts_.end()) return out;
  for (const auto& [key, record] : it->second.records) out.push_back(record);
  return out;
}

void WellbeingStandIn::script_window_pages(std::vector<WindowPage> pages) {
  std::lock_guard guard(lock_);
  window_pages_.assign(std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
}

std::vector<std::string> WellbeingStandIn::window_cursors() const {
  std::lock_guard guard(lock_);
  return window_cursors_;
}

std::size_t WellbeingStandIn::applied_changes(const std::string& user_uuid) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(user_uuid);
  return it == accounts_.end() ? 0 : it->second.applied;
}

std::uint64_t WellbeingStandIn::receipt_counter(const std::string& user_uuid) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(user_uuid);
  return it == accounts_.end() ? 0 : it->second.receipts;
}

void WellbeingStandIn::set_server_now_ms(std::int64_t ms) {
  std::lock_guard guard(lock_);
  server_now_ms_ = ms;
}
void WellbeingStandIn::set_listing_fault(ListingFault fault) {
  std::lock_guard guard(lock_);
  listing_fault_ = fault;
}
void WellbeingStandIn::set_page_size(std::size_t size) {
  std::lock_guard guard(lock_);
  page_size_ = size;
}

ServiceReply WellbeingStandIn::listing(const Account& account, const RObj& request) {
  const std::string& op = request.req;
  auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
  if (!params.ok() || !params->is_object()) return ServiceReply::fail(op, kMalformed);
  const bool logs = op == "VAPI_ListMyWellbeingHabitLogs";
  std::string habit, from, to;
  if (logs) {
    auto list = params->find("habit_uuids");
    if (list == params->end() || !list->is_array() || list->size() != 1 || !(*list)[0].is_string()) {
      return ServiceReply::fail(op, kMalformed);
    }
    habit = (*list)[0].get<std::string>();
    from = text_of(*params, "from_date");
    to = text_of(*params, "to_date");
  } else {
    habit = text_of(*params, "habit_uuid");
  }
  std::size_t limit = 100;
  if (auto it = params->find("limit"); it != params->end() && it->is_number_unsigned()) {
    limit = it->get<std::size_t>();
  }
  if (page_size_ != 0) limit = page_size_;
  const std::string cursor = text_of(*params, "cursor");
  std::size_t offset = 0;
  if (!cursor.empty()) offset = std::stoul(cursor.substr(cursor.find('-') + 1));
  std::vector<Row> rows;
  for (const auto& [key, record] : account.records) {
    const bool wanted = logs ? (record.kind == "entry" && record.parent_uuid == habit && record.date >= from &&
                                record.date < to)
                             : (record.kind == "policy" && record.parent_uuid == habit);
    if (wanted) {
      rows.push_back({record.kind, record.uuid, std::to_string(record.version), record.revision,
                      record.deleted ? "1" : "0", record.parent_uuid, record.date, record.body});
    }
  }
  RObj reply = reply_envelope(op, "Success", kOk, account.generation);
  for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) reply.p4.push_back(rows[i]);
  bool more = offset + limit < rows.size();
  std::string next = more ? "c-" + std::to_string(offset + limit) : "";
  switch (listing_fault_) {
    case ListingFault::EmptyCursor:
      more = true;
      next.clear();
      break;
    case ListingFault::RepeatedCursor:
      more = true;
      next = "c-0";
      break;
    case ListingFault::Endless:
      more = true;
      next = "c-" + std::to_string(offset + 1);
      reply.p4.clear();
      break;
    case ListingFault::None:
      break;
  }
  const std::string section = logs ? "logs" : "policies";
  reply.p3[4] = next;
  reply.p3[5] = more ? "1" : "0";
  reply.p3[8] = "{\"sections\":{\"" + section + "\":{\"complete\":" + (more ? "false" : "true") +
                ",\"next_cursor\":" + JsonValue(next).dump() + "}}}";
  return ServiceReply::envelope(reply);
}

namespace {

WellbeingStandIn::Row row_of_record(const WellbeingStandIn::StoredRecord& record) {
  return {record.kind, record.uuid, std::to_string(record.version), record.revision,
          record.deleted ? "1" : "0", record.parent_uuid, record.date, record.body};
}

std::string section_json(const std::string& name, bool complete, const std::string& next) {
  return "\"" + name + "\":{\"complete\":" + (complete ? "true" : "false") + ",\"next_cursor\":" +
         JsonValue(next).dump() + "}";
}

// The next UTC midnight after `ms`.
std::int64_t next_midnight(std::int64_t ms) {
  const std::int64_t day = 86'400'000;
  return (ms / day + 1) * day;
}

}  // namespace

ServiceReply WellbeingStandIn::view_read(const Account& account, const RObj& request) {
  const std::string& op = request.req;
  auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
  if (!params.ok() || !params->is_object()) return ServiceReply::fail(op, kMalformed);
  RObj reply = reply_envelope(op, "Success", kOk, account.generation, "r" + std::to_string(account.receipts));
  const std::string sync_cursor = "sync-" + std::to_string(account.receipts);
  if (op == "VAPI_SyncMyWellbeing") {
    reply.p3[3] = sync_cursor;
    reply.p3[4] = sync_cursor;
    reply.p3[8] = "{\"sections\":{" + section_json("sync", true, sync_cursor) + "}}";
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_GetMyAffirmationAutomation") {
    for (const auto& [key, record] : account.records) {
      if (record.kind == "affirmations" || record.kind == "affirmation_selection") reply.p4.push_back(row_of_record(record));
    }
    reply.p3[8] = "{\"sections\":{" + section_json("affirmations", true, "") + "}}";
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_PreviewMyAffirmation") {
    // The first enabled text for the asked delivery time and date, as a
    // selection record of version 0 under its stable id.
    const std::string date = text_of(*params, "date");
    const std::string reminder = text_of(*params, "reminder_uuid");
    auto automation = params->find("automation");
    if (automation == params->end() || !automation->is_object() || date.size() != 10 || reminder.empty()) {
      return ServiceReply::fail(op, kMalformed);
    }
    const JsonValue* chosen = nullptr;
    if (auto texts = automation->find("texts"); texts != automation->end() && texts->is_array()) {
      for (const JsonValue& t : *texts) {
        if (t.is_object() && t.value("enabled", false) && t.contains("uuid") && t["uuid"].is_string()) {
          chosen = &t;
          break;
        }
      }
    }
    std::int64_t version = 0;
    if (auto v = automation->find("version"); v != automation->end() && v->is_number_integer()) {
      version = v->get<std::int64_t>();
    }
    if (chosen == nullptr) return ServiceReply::fail(op, kValidation);
    const std::string name = "tovra/wellbeing/" + request.p1 + "/affirmation_selection/" + reminder + "/" + date;
    const std::string id = daxo_app_shared::ids::uuid_text(
        daxo_app_shared::ids::uuid_v5_from_name(daxo_app_shared::ids::kUuidNamespaceUrl, name));
    std::string body;
    daxo_app_shared::json::write_json_value(
        body, JsonValue::object({{"text_uuid", (*chosen)["uuid"]},
                                 {"text", chosen->value("text", std::string())},
                                 {"date", date},
                                 {"reminder_uuid", reminder},
                                 {"at_ms", server_now_ms_},
                                 {"config_version", version}}));
    reply.p4.push_back({"affirmation_selection", id, "0", "", "0", "", date, body});
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_ListMyThreeGoodThings") {
    const std::string from = text_of(*params, "from_date");
    const std::string to = text_of(*params, "to_date");
    for (const auto& [key, record] : account.records) {
      if (record.kind != "reflection" || record.deleted || record.date < from || !(record.date < to)) continue;
      bool complete = false;
      if (auto body = daxo_app_shared::json::parse_json_value(record.body); body.ok() && body->is_object()) {
        if (auto it = body->find("complete"); it != body->end() && it->is_boolean()) complete = it->get<bool>();
      }
      StoredRecord marker = record;
      marker.kind = "reflection_marker";
      marker.body = "{\"complete\":" + std::string(complete ? "true" : "false") + ",\"date\":" +
                    JsonValue(record.date).dump() + ",\"revision\":\"" + record.revision +
                    "\",\"version\":" + std::to_string(record.version) + "}";
      reply.p4.push_back(row_of_record(marker));
    }
    reply.p3[8] = "{\"sections\":{" + section_json("reflections", true, "") + "}}";
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_LoadMyWellbeingWindows") {
    auto windows = params->find("windows");
    if (windows == params->end() || !windows->is_array() || windows->size() != 1 || !(*windows)[0].is_object()) {
      return ServiceReply::fail(op, kMalformed);
    }
    const JsonValue& window = (*windows)[0];
    window_cursors_.push_back(text_of(window, "cursor"));
    if (!window_pages_.empty()) {
      WindowPage page = std::move(window_pages_.front());
      window_pages_.pop_front();
      if (!page.fail_code.empty()) return ServiceReply::envelope(reply_envelope(op, "Fail", page.fail_code, account.generation));
      JsonValue meta = JsonValue::object();
      meta["index"] = 0;
      meta["from_date"] = page.from_date.empty() ? text_of(window, "from_date") : page.from_date;
      meta["to_date"] = page.to_date.empty() ? text_of(window, "to_date") : page.to_date;
      meta["habit_uuids"] = window.contains("habit_uuids") ? window["habit_uuids"] : JsonValue::array();
      meta["complete"] = page.complete;
      meta["token"] = "";
      meta["next_cursor"] = page.next_cursor;
      meta["unchanged"] = false;
      JsonValue metas = JsonValue::array();
      for (std::size_t i = 0; i < page.windows; ++i) metas.push_back(meta);
      if (!page.generation.empty()) reply.p3[1] = page.generation;
      std::string text;
      daxo_app_shared::json::write_json_value(text, JsonValue::object({{"windows", metas}}));
      reply.p3[8] = text;
      reply.p5[0] = std::move(page.cells);
      return ServiceReply::envelope(reply);
    }
    JsonValue meta = JsonValue::object();
    meta["index"] = 0;
    meta["from_date"] = text_of(window, "from_date");
    meta["to_date"] = text_of(window, "to_date");
    meta["habit_uuids"] = window.contains("habit_uuids") ? window["habit_uuids"] : JsonValue::array();
    meta["complete"] = true;
    meta["token"] = "w" + std::to_string(account.receipts);
    meta["next_cursor"] = "";
    meta["unchanged"] = false;
    std::string text;
    daxo_app_shared::json::write_json_value(text, JsonValue::object({{"windows", JsonValue::array({meta})}}));
    reply.p3[8] = text;
    return ServiceReply::envelope(reply);
  }
  // The Bootstrap's first page and the catalogue's pages: settings (on the
  // first page), then each live habit with its policies, `limit` habits a
  // page.
  std::size_t limit = op == "VAPI_GetMyWellbeingBootstrap" ? 20 : 100;
  if (auto it = params->find("limit"); it != params->end() && it->is_number_unsigned()) limit = it->get<std::size_t>();
  if (page_size_ != 0) limit = page_size_;
  const std::string cursor = op == "VAPI_GetMyWellbeingBootstrap" ? "" : text_of(*params, "cursor");
  std::size_t offset = 0;
  if (!cursor.empty()) offset = std::stoul(cursor.substr(cursor.find('-') + 1));
  std::vector<const StoredRecord*> habits;
  for (const auto& [key, record] : account.records) {
    if (record.kind == "habit" && !record.deleted) habits.push_back(&record);
  }
  if (offset == 0) {
    for (const auto& [key, record] : account.records) {
      if (record.kind == "settings") reply.p4.push_back(row_of_record(record));
    }
  }
  for (std::size_t i = offset; i < habits.size() && i < offset + limit; ++i) {
    reply.p4.push_back(row_of_record(*habits[i]));
    for (const auto& [key, record] : account.records) {
      if (record.kind == "policy" && record.parent_uuid == habits[i]->uuid) reply.p4.push_back(row_of_record(record));
    }
  }
  const bool more = offset + limit < habits.size();
  const std::string next = more ? "h-" + std::to_string(offset + limit) : "";
  std::string meta = "{\"sections\":{" + section_json("habits", !more, next) + "}";
  if (op == "VAPI_GetMyWellbeingBootstrap") {
    reply.p3[3] = sync_cursor;
    meta += ",\"current_dates\":[{\"next_boundary_ms\":" + std::to_string(next_midnight(server_now_ms_)) + "}]";
  }
  reply.p3[4] = next;
  reply.p3[5] = more ? "1" : "0";
  reply.p3[8] = meta + "}";
  return ServiceReply::envelope(reply);
}

void WellbeingStandIn::validation_next() {
  std::lock_guard guard(lock_);
  validation_next_ = true;
}
void WellbeingStandIn::fail_next(std::string code) {
  std::lock_guard guard(lock_);
  fail_next_ = std::move(code);
}
void WellbeingStandIn::hold_next(std::shared_ptr<ReplyGate> gate) {
  std::lock_guard guard(lock_);
  hold_next_ = std::move(gate);
}

void WellbeingStandIn::set_offline(bool offline) {
  std::lock_guard guard(lock_);
  offline_ = offline;
}

void WellbeingStandIn::drop_next() {
  std::lock_guard guard(lock_);
  drop_next_ = true;
}

RObj WellbeingStandIn::reply_envelope(std::string operation, std::string status, std::string code,
                                      std::string generation, std::string receipt) {
  RObj reply;
  reply.req = std::move(operation);
  reply.p1 = std::move(status);
  reply.p2 = std::move(code);
  reply.p3 = {"1", std::move(generation), std::move(receipt), "", "", "0", "current", "1767225600000", "{}"};
  reply.p5.resize(5);
  return reply;
}

WellbeingStandIn::Row WellbeingStandIn::apply_change(Account& account, const std::string& operation,
                                                     const std::string& result_uuid, const std::string& params) {
  auto parsed = daxo_app_shared::json::parse_json_value(params);
  if (!parsed.ok() || !parsed->is_object()) return {result_uuid, "validation", kValidation, "null", "null", "0"};
  JsonValue object = *parsed;
  // The journal's own forms: {"expected_revision","expected_version","reflection"}
  // puts the day's reflection, {"date",...} on a delete removes that day's.
  std::string day;
  if (auto reflection = object.find("reflection"); reflection != object.end() && reflection->is_object()) {
    day = text_of(*reflection, "date");
    JsonValue generic = {{"kind", "reflection"}, {"uuid", text_of(*reflection, "uuid")}, {"body", *reflection}};
    if (auto v = object.find("expected_version"); v != object.end()) generic["expected_version"] = *v;
    object = std::move(generic);
  } else if (is_delete(operation) && object.contains("date") && !object.contains("kind")) {
    day = text_of(object, "date");
    std::string found;
    for (const auto& [key, record] : account.records) {
      if (record.kind == "reflection" && record.date == day) found = record.uuid;
    }
    JsonValue generic = {{"kind", "reflection"}, {"uuid", found}};
    if (auto v = object.find("expected_version"); v != object.end()) generic["expected_version"] = *v;
    object = std::move(generic);
  }
  // A habit's log entry: {"action","entry"|"entry_uuid","expected_habit_revision",
  // "expected_habit_version","expected_revision","expected_version","habit_uuid"}
  // against the live habit at that version; the entry is stored under the
  // habit and its date.
  std::string parent;
  // (The generic {"kind","uuid"} form of the tests' own requests stays as is.)
  if ((operation == "VAPI_PutWellbeingHabitLog" || operation == "VAPI_DeleteWellbeingHabitLog") &&
      object.contains("habit_uuid")) {
    const std::string habit_uuid = text_of(object, "habit_uuid");
    const auto habit = account.records.find({"habit", habit_uuid});
    if (habit == account.records.end() || habit->second.deleted) {
      return {result_uuid, "validation", kValidation, "null", "null", "0"};
    }
    const auto habit_version = object.find("expected_habit_version");
    if (habit_version == object.end() || !habit_version->is_number_integer() ||
        habit_version->get<std::int64_t>() != habit->second.version) {
      return {result_uuid, "conflict", kConflict, "null", "null", std::to_string(habit->second.version)};
    }
    JsonValue generic = {{"kind", "entry"}};
    if (is_delete(operation)) {
      generic["uuid"] = text_of(object, "entry_uuid");
    } else {
      const auto entry = object.find("entry");
      if (entry == object.end() || !entry->is_object() || text_of(*entry, "habit_uuid") != habit_uuid) {
        return {result_uuid, "validation", kValidation, "null", "null", "0"};
      }
      generic["uuid"] = text_of(*entry, "uuid");
      generic["body"] = *entry;
      day = text_of(*entry, "date");
    }
    if (auto v = object.find("expected_version"); v != object.end()) generic["expected_version"] = *v;
    parent = habit_uuid;
    object = std::move(generic);
  }
  // A habit's timer: started against the live habit at its version, then
  // paused, resumed, cancelled or finished against the timer's own version
  // (a cancelled or finished timer is gone from the open ones).
  bool timer_closed = false;
  if (operation == "VAPI_StartWellbeingTimer" || operation == "VAPI_UpdateWellbeingTimer" ||
      operation == "VAPI_FinishWellbeingTimer") {
    const std::string timer_uuid = text_of(object, "timer_uuid");
    JsonValue generic = {{"kind", "timer"}, {"uuid", timer_uuid}};
    const auto stored = account.records.find({"timer", timer_uuid});
    if (operation == "VAPI_StartWellbeingTimer") {
      const std::string habit_uuid = text_of(object, "habit_uuid");
      const auto habit = account.records.find({"habit", habit_uuid});
      const auto habit_version = object.find("expected_habit_version");
      if (habit == account.records.end() || habit->second.deleted || stored != account.records.end()) {
        return {result_uuid, "validation", kValidation, "null", "null", "0"};
      }
      if (habit_version == object.end() || !habit_version->is_number_integer() ||
          habit_version->get<std::int64_t>() != habit->second.version) {
        return {result_uuid, "conflict", kConflict, "null", "null", std::to_string(habit->second.version)};
      }
      // The timer record as the habit read lists it, under the habit's
      // first live policy.
      std::string policy_uuid, zone = "UTC";
      for (const auto& [key, record] : account.records) {
        if (record.kind != "policy" || record.deleted || record.parent_uuid != habit_uuid) continue;
        policy_uuid = record.uuid;
        if (auto p = daxo_app_shared::json::parse_json_value(record.body); p.ok() && p->is_object()) zone = text_of(*p, "time_zone");
        break;
      }
      const std::int64_t target = object.contains("target_ms") && object["target_ms"].is_number_integer()
                                      ? object["target_ms"].get<std::int64_t>()
                                      : 0;
      generic["body"] = JsonValue{{"uuid", timer_uuid},          {"habit_uuid", habit_uuid},
                                  {"policy_uuid", policy_uuid},  {"time_zone", zone},
                                  {"state", "running"},          {"mode", text_of(object, "mode")},
                                  {"target_ms", target},         {"running_since_ms", server_now_ms_},
                                  {"segments", JsonValue::array()}, {"started_at_ms", server_now_ms_},
                                  {"finished_at_ms", 0},         {"version", 0}};
      generic["expected_version"] = 0;
      parent = habit_uuid;
    } else {
      if (stored == account.records.end() || stored->second.deleted) {
        return {result_uuid, "validation", kValidation, "null", "null", "0"};
      }
      const std::string action = operation == "VAPI_FinishWellbeingTimer" ? "finish" : text_of(object, "action");
      auto body = daxo_app_shared::json::parse_json_value(stored->second.body);
      JsonValue next = body.ok() && body->is_object() ? *body : JsonValue::object();
      if (action == "pause" && text_of(next, "state") == "running") {
        next["segments"].push_back(JsonValue::array({next["running_since_ms"], server_now_ms_}));
        next["state"] = "paused";
        next["running_since_ms"] = 0;
      } else if (action == "resume" && text_of(next, "state") == "paused") {
        next["state"] = "running";
        next["running_since_ms"] = server_now_ms_;
      } else if (action == "finish" || action == "cancel") {
        timer_closed = true;
      } else {
        return {result_uuid, "validation", kValidation, "null", "null", "0"};
      }
      generic["body"] = std::move(next);
      if (auto v = object.find("expected_version"); v != object.end()) generic["expected_version"] = *v;
    }
    object = std::move(generic);
  }
  std::string kind = text_of(object, "kind");
  std::string uuid = text_of(object, "uuid");
  if (kind.empty() || !canonical_uuid(uuid)) return {result_uuid, "validation", kValidation, "null", "null", "0"};
  std::int64_t expected = -1;
  if (auto it = object.find("expected_version"); it != object.end() && it->is_number_integer()) {
    expected = it->get<std::int64_t>();
  }
  StoredRecord& record = account.records[{kind, uuid}];
  const std::string object_ref = "[{\"kind\":" + JsonValue(kind).dump() + ",\"uuid\":\"" + uuid + "\"}]";
  if (record.uuid.empty()) {
    record.kind = kind;
    record.uuid = uuid;
  }
  if (!day.empty()) record.date = day;
  if (!parent.empty()) record.parent_uuid = parent;
  if (expected >= 0 && expected != record.version) {
    const std::string conflict = "[{\"kind\":" + JsonValue(kind).dump() + ",\"uuid\":\"" + uuid +
                                 "\",\"version\":" + std::to_string(record.version) + ",\"revision\":\"" +
                                 record.revision + "\",\"deleted\":" + (record.deleted ? "true" : "false") + "}]";
    return {result_uuid, "conflict", kConflict, object_ref, conflict, std::to_string(record.version)};
  }
  record.version += 1;
  record.revision = revision_of(static_cast<std::uint64_t>(record.version) * 7919 + account.receipts);
  record.deleted = is_delete(operation) || timer_closed;
  if (record.deleted) {
    record.body = "{}";
  } else if (auto body = object.find("body"); body != object.end() && body->is_object()) {
    record.body.clear();
    daxo_app_shared::json::write_json_value(record.body, *body);
  }
  if (kind == "timer" && !record.deleted) {
    // A timer's body carries its record's version.
    if (auto body = daxo_app_shared::json::parse_json_value(record.body); body.ok() && body->is_object()) {
      (*body)["version"] = record.version;
      record.body.clear();
      daxo_app_shared::json::write_json_value(record.body, *body);
    }
  }
  account.applied += 1;
  account.receipts += 1;
  changed_[result_uuid] = {kind, uuid};
  return {result_uuid, "applied", kOk, object_ref, "null", std::to_string(record.version)};
}

ServiceReply WellbeingStandIn::mutate(Account& account, const RObj& request) {
  const std::string& op = request.req;
  const std::string& operation_uuid = request.p3[2];
  if (auto seen = account.answered.find(operation_uuid); seen != account.answered.end()) {
    RObj again = seen->second;
    for (Row& row : again.p5[2]) {
      if (row[1] == "applied") row[1] = "replayed";
    }
    return ServiceReply::envelope(again);
  }
  if (fail_next_) {
    RObj reply = reply_envelope(op, "Fail", *fail_next_, account.generation);
    fail_next_.reset();
    return ServiceReply::envelope(reply);
  }
  RObj reply = reply_envelope(op, "Success", kOk, account.generation);
  if (validation_next_) {
    validation_next_ = false;
    reply.p5[2].push_back({operation_uuid, "validation", kValidation, "null", "null", "0"});
    return ServiceReply::envelope(reply);
  }
  if (request.p4.empty()) {
    reply.p5[2].push_back(apply_change(account, op, operation_uuid, request.p3[4]));
  } else {
    for (const Row& item : request.p4) reply.p5[2].push_back(apply_change(account, op, item[0], item[1]));
  }
  reply.p3[2] = "r" + std::to_string(account.receipts);
  for (const Row& result : reply.p5[2]) {
    if (result[1] != "applied") continue;
    // The record the change wrote (the journal's own forms name no kind).
    const auto key = changed_.find(result[0]);
    if (key == changed_.end()) continue;
    const StoredRecord& record = account.records[key->second];
    reply.p4.push_back({record.kind, record.uuid, std::to_string(record.version), record.revision,
                        record.deleted ? "1" : "0", record.parent_uuid, record.date, record.body});
  }
  account.answered[operation_uuid] = reply;
  return ServiceReply::envelope(reply);
}

ServiceReply WellbeingStandIn::handle(const ServiceCall& call) {
  ServiceReply reply = answer(call);
  if (reply.body.empty() || reply.drop_connection) return reply;
  auto decoded = daxo_app_shared::robj_decode(reply.body);
  if (!decoded.ok() || decoded->p3.size() != 9) return reply;
  {
    std::lock_guard guard(lock_);
    decoded->p3[7] = std::to_string(server_now_ms_);
  }
  ServiceReply stamped = ServiceReply::envelope(*decoded, reply.status);
  stamped.gate = std::move(reply.gate);
  return stamped;
}

ServiceReply WellbeingStandIn::answer(const ServiceCall& call) {
  const RObj& request = *call.request;
  const std::string& op = call.operation;
  std::lock_guard guard(lock_);
  auto found = accounts_.find(request.p1);
  if (found == accounts_.end() || found->second.tokens.count(request.p2) == 0) {
    return ServiceReply::fail(op, kSessionRejected);
  }
  Account& account = found->second;
  if (request.req != op || request.p3.size() != 5 || request.p3[0] != "1" || !request.p5.empty() ||
      !request.p6.empty() || request.token || request.user_id || request.email) {
    return ServiceReply::fail(op, kMalformed);
  }
  for (const Row& item : request.p4) {
    if (item.size() != 2) return ServiceReply::fail(op, kMalformed);
  }
  if (op == "VAPI_GetMyWellbeingBootstrap") return view_read(account, request);
  if (request.p3[1] != account.generation) {
    return ServiceReply::envelope(reply_envelope(op, "Fail", kGenerationMismatch, account.generation));
  }
  if (op == "VAPI_ListMyWellbeingHabits" || op == "VAPI_SyncMyWellbeing" || op == "VAPI_LoadMyWellbeingWindows" ||
      op == "VAPI_ListMyThreeGoodThings" || op == "VAPI_GetMyAffirmationAutomation" ||
      op == "VAPI_PreviewMyAffirmation") {
    return view_read(account, request);
  }
  auto row_of = [](const StoredRecord& record) -> Row {
    return {record.kind, record.uuid, std::to_string(record.version), record.revision,
            record.deleted ? "1" : "0", record.parent_uuid, record.date, record.body};
  };
  if (op == "VAPI_GetMyThreeGoodThings") {
    RObj reply = reply_envelope(op, "Success", kOk, account.generation);
    // {"date"}: that day's reflection, or a deleted version-0 placeholder of
    // the day when none was ever stored.
    auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
    if (params.ok() && params->is_object() && params->contains("date")) {
      const auto& date = (*params)["date"];
      if (!date.is_string()) return ServiceReply::fail(op, kMalformed);
      const std::string day = date.get<std::string>();
      const std::string id = daxo_app_shared::wellbeing::reflection_record_uuid(request.p1, day);
      const auto found = account.records.find({"reflection", id});
      StoredRecord record = found != account.records.end() ? found->second
                                                           : StoredRecord{"reflection", id, 0, "", true, "{}", "", day};
      reply.p4.push_back(row_of(record));
      return ServiceReply::envelope(reply);
    }
    for (const auto& [key, record] : account.records) {
      if (record.kind == "three_good_things") reply.p4.push_back(row_of(record));
    }
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_GetMyWellbeingHabit") {
    auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
    std::string habit;
    if (params.ok() && params->is_object()) {
      auto list = params->find("habit_uuids");
      if (list != params->end() && list->is_array() && list->size() == 1 && (*list)[0].is_string()) {
        habit = (*list)[0].get<std::string>();
      }
    }
    if (habit.empty()) return ServiceReply::fail(op, kMalformed);
    RObj reply = reply_envelope(op, "Success", kOk, account.generation);
    reply.p3[8] = R"({"sections":{"habits":{"complete":true,"next_cursor":""},"policies":{"complete":true,"next_cursor":""},"timers":{"complete":true,"next_cursor":""}}})";
    for (const auto& [key, record] : account.records) {
      if ((record.kind == "habit" && record.uuid == habit) || (record.kind == "policy" && record.parent_uuid == habit) ||
          (record.kind == "timer" && record.parent_uuid == habit && !record.deleted)) {
        reply.p4.push_back(row_of(record));
      }
    }
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_ListWellbeingHabitPolicies" || op == "VAPI_ListMyWellbeingHabitLogs") {
    return listing(account, request);
  }
  if (!canonical_uuid(request.p3[2])) return ServiceReply::fail(op, kMalformed);
  // Offline: the change never arrives.
  if (offline_) return ServiceReply::dropped();
  ServiceReply reply = mutate(account, request);
  if (hold_next_) {
    reply.gate = std::exchange(hold_next_, nullptr);
  } else if (drop_next_) {
    drop_next_ = false;
    reply = ServiceReply::dropped();
  }
  return reply;
}

}  // namespace daxo::standin
