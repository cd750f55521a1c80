/*
 * Answers the notification operations from a map of stores held in memory, one store per session
 * key. The constructor registers one handler per operation on the given services object, and the
 * handlers keep a pointer to this object, so it must outlive the calls they serve. A request
 * passes the header check in `serve`, then has its p3 texts parsed, and the result goes back as
 * JSON text inside a success envelope; a bad argument gets a "Fail" envelope instead. One mutex
 * guards the stores for the handlers and the public methods alike.
 */
#include "standin/services/vessa_standin.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/json/strict_json.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::standin {

namespace {

namespace js = daxo_app_shared::json;

// An empty `codes` list places no limit on the code, while an empty `excluded` list removes
// nothing, so a filter of "{}" lists all active notifications.
struct Filter {
  std::vector<std::string> codes;
  std::vector<std::string> excluded;
};

// Tells a missing key from a wrong one: no key gives an empty list, but a value that is not an
// array, or an array with one element that is not a string, gives nullopt and so fails the whole
// filter.
std::optional<std::vector<std::string>> string_list(const js::JsonValue& object, const char* key) {
  std::vector<std::string> out;
  const auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) return std::nullopt;
  for (const js::JsonValue& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::optional<Filter> read_filter(const std::string& text) {
  auto parsed = js::parse_json_value(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto codes = string_list(*parsed, "api_codes");
  auto excluded = string_list(*parsed, "exclude_api_codes");
  if (!codes || !excluded) return std::nullopt;
  return Filter{std::move(*codes), std::move(*excluded)};
}

// Unlike read_filter, the text must be a bare JSON array of strings. An empty array is accepted
// and selects nothing, so the caller then succeeds without a change.
std::optional<std::vector<std::string>> read_ids(const std::string& text) {
  auto parsed = js::parse_json_value(text);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const js::JsonValue& v : *parsed) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Exclusion wins over inclusion: with codes {A, B} and excluded {B}, an A passes and a B does not.
// Deleted notifications never match, which also keeps them out of the counts and the bulk
// operations.
bool matches(const Filter& f, const VessaNotification& n) {
  if (n.status != "active") return false;
  if (!f.codes.empty() && !contains(f.codes, n.api_code)) return false;
  return !contains(f.excluded, n.api_code);
}

// Writes bare members without braces, so the caller must already be inside an object and place its
// own comma. The counts cover the whole filtered list, not the page shown: 20 listed with 5 read
// gives total 20, read 5, unread 15.
void write_counts(std::string& out, const std::vector<const VessaNotification*>& listed) {
  std::int64_t read = 0;
  for (const VessaNotification* n : listed) read += n->read ? 1 : 0;
  const auto total = static_cast<std::int64_t>(listed.size());
  out += "\"total\":";
  js::write_json_i64(out, total);
  out += ",\"read\":";
  js::write_json_i64(out, read);
  out += ",\"unread\":";
  js::write_json_i64(out, total - read);
}

void write_item(std::string& out, const VessaNotification& n) {
  out += "{\"event\":{\"eventId\":";
  js::write_json_string(out, n.id);
  out += ",\"apiCode\":";
  js::write_json_string(out, n.api_code);
  out += ",\"occurredAt\":";
  js::write_json_i64(out, n.occurred_at);
  out += ",\"actorUserId\":";
  js::write_json_string(out, n.actor_user_id);
  out += ",\"subjectId\":";
  js::write_json_string(out, n.subject_id);
  out += ",\"payload\":";
  // The payload is appended as it stands, not quoted or checked, so it must itself be valid JSON
  // text or the page around it stops parsing.
  out += n.payload_json.empty() ? "null" : n.payload_json;
  out += "},\"is_read\":";
  js::write_json_bool(out, n.read);
  out += ",\"status\":";
  js::write_json_string(out, n.status);
  out += '}';
}

ServiceReply ok(const std::string& operation, std::vector<std::string> p3 = {}) {
  daxo_app_shared::RObj reply;
  reply.req = operation;
  reply.p1 = "success";
  reply.p3 = std::move(p3);
  return ServiceReply::envelope(reply);
}

ServiceReply refused(const std::string& operation, std::string text) {
  daxo_app_shared::RObj reply;
  reply.req = operation;
  reply.p1 = "Fail";
  reply.p2 = std::move(text);
  return ServiceReply::envelope(reply);
}

// The cursor of the page starting at `offset`.
std::string cursor_at(std::size_t offset) { return "vc-" + std::to_string(offset); }
// Reverses cursor_at and takes the empty cursor as the first page. Digits must follow the prefix
// up to the end: "vc-15" gives 15, while "vc-", "vc-1x" and a number too large for size_t give
// nullopt.
std::optional<std::size_t> offset_of(std::string_view cursor) {
  if (cursor.empty()) return 0;
  if (cursor.substr(0, 3) != "vc-") return std::nullopt;
  std::size_t value = 0;
  const char* first = cursor.data() + 3;
  const char* last = cursor.data() + cursor.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

}  // namespace

VessaStandIn::VessaStandIn(ServicesStandIn& services) { install(services); }

void VessaStandIn::add_key(const std::string& key) {
  std::lock_guard guard(lock_);
  // The lookup alone creates the store; a key that already has one keeps its items and count.
  stores_[key];
}

void VessaStandIn::add(const std::string& key, VessaNotification notification) {
  std::lock_guard guard(lock_);
  // Adding to an unknown key creates its store, so that key is accepted from then on even without
  // add_key.
  stores_[key].items.push_back(std::move(notification));
}

void VessaStandIn::clear(const std::string& key) {
  std::lock_guard guard(lock_);
  // Replacing the whole store also sets the count of unregistrations back to 0, and makes an
  // unknown key an accepted one.
  stores_[key] = Store{};
}

std::vector<VessaNotification> VessaStandIn::notifications(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto it = stores_.find(key);
  return it == stores_.end() ? std::vector<VessaNotification>{} : it->second.items;
}

std::size_t VessaStandIn::unregistrations(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto it = stores_.find(key);
  return it == stores_.end() ? 0 : it->second.unregistrations;
}

void VessaStandIn::install(ServicesStandIn& services) {
  // Every operation: the one header with a known key, then the body.
  const auto serve = [this](std::string operation, auto body) {
    return [this, operation, body](const ServiceCall& call) -> ServiceReply {
      std::vector<std::string> values;
      // Header names are compared in lower case, and values are collected rather than taken from
      // the first hit, so that a repeated header can be refused as well as a missing one.
      for (const RecordedHeader& h : call.http.headers)
        if (daxo::ascii_lowercase(h.name) == "authorization") values.push_back(h.value);
      constexpr std::string_view kScheme = "VessaSession ";
      if (values.size() != 1 || values[0].compare(0, kScheme.size(), kScheme) != 0)
        return ServiceReply::http_status(401);
      // What follows the scheme and its one space is the key, compared exactly: "VessaSession abc"
      // looks up "abc".
      const std::string key = values[0].substr(kScheme.size());
      // The lock is held until the body returns. Bodies may therefore change the store freely, but
      // must not call the public methods here, which take the same non-recursive mutex.
      std::lock_guard guard(lock_);
      const auto store = stores_.find(key);
      if (store == stores_.end()) return ServiceReply::http_status(401);
      // The key is checked before the body, so a request with both an unknown key and no readable
      // envelope gets 401, not 400.
      if (!call.request) return ServiceReply::http_status(400);
      return body(operation, call.request->p3, store->second);
    };
  };
  const auto listed = [](const Store& store, const Filter& filter) {
    // The pointers refer into `store.items`; they hold while the lock is kept and nothing is added
    // to the vector.
    std::vector<const VessaNotification*> out;
    for (const VessaNotification& n : store.items)
      if (matches(filter, n)) out.push_back(&n);
    // A stable sort keeps notifications of the same time in the order they were added, so page
    // borders do not move between two requests.
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->occurred_at > b->occurred_at; });
    return out;
  };

  services.on("VESSAAPI_ListNotifications",
              serve("VESSAAPI_ListNotifications", [listed](const std::string& op, const std::vector<std::string>& p3,
                                                           Store& store) {
                // The page size is compared as text with the one accepted value, which must stay
                // equal to kPageSize. p3 holds the size, the cursor and the filter in that order.
                if (p3.size() != 3 || p3[0] != "15") return refused(op, "invalid page size");
                const std::optional<Filter> filter = read_filter(p3[2]);
                const std::optional<std::size_t> offset = offset_of(p3[1]);
                if (!filter) return refused(op, "invalid filter");
                if (!offset) return refused(op, "invalid cursor");
                const auto all = listed(store, *filter);
                std::string page = "{\"items\":[";
                // With 32 matches, offset 0 ends at 15 and gives "vc-15", then "vc-30", and the
                // page from 30 ends at 32 with an empty cursor. An offset past the end gives an
                // empty page and no further cursor.
                const std::size_t end = std::min(all.size(), *offset + kPageSize);
                for (std::size_t i = *offset; i < end; ++i) {
                  if (i > *offset) page += ',';
                  write_item(page, *all[i]);
                }
                page += "],\"next_cursor\":";
                js::write_json_string(page, end < all.size() ? cursor_at(end) : std::string());
                page += ',';
                write_counts(page, all);
                page += '}';
                return ok(op, {std::move(page)});
              }));
  services.on("VESSAAPI_GetNotificationCounts",
              serve("VESSAAPI_GetNotificationCounts", [listed](const std::string& op,
                                                               const std::vector<std::string>& p3, Store& store) {
                const std::optional<Filter> filter = p3.size() == 1 ? read_filter(p3[0]) : std::nullopt;
                if (!filter) return refused(op, "invalid filter");
                std::string counts = "{";
                write_counts(counts, listed(store, *filter));
                counts += '}';
                return ok(op, {std::move(counts)});
              }));
  for (const bool read : {true, false}) {
    const std::string op = read ? "VESSAAPI_MarkNotificationsRead" : "VESSAAPI_MarkNotificationsUnread";
    services.on(op, serve(op, [read](const std::string& op, const std::vector<std::string>& p3, Store& store) {
                  const auto ids = p3.size() == 1 ? read_ids(p3[0]) : std::nullopt;
                  if (!ids) return refused(op, "invalid notification ids");
                  std::int64_t changed = 0;
                  for (VessaNotification& n : store.items) {
                    // Skipping flags that already have the wanted value keeps `changed` to real
                    // changes. The loop runs over the notifications, so an id sent twice still
                    // counts once.
                    if (n.status != "active" || !contains(*ids, n.id) || n.read == read) continue;
                    n.read = read;
                    ++changed;
                  }
                  std::string text = "{\"changed\":";
                  js::write_json_i64(text, changed);
                  text += ",\"read\":";
                  js::write_json_bool(text, read);
                  text += '}';
                  return ok(op, {std::move(text)});
                }));
  }
  for (const bool deleting : {true, false}) {
    const std::string op = deleting ? "VESSAAPI_SoftDeleteNotifications" : "VESSAAPI_RestoreNotifications";
    services.on(op, serve(op, [deleting](const std::string& op, const std::vector<std::string>& p3, Store& store) {
                  const auto ids = p3.size() == 1 ? read_ids(p3[0]) : std::nullopt;
                  if (!ids) return refused(op, "invalid notification ids");
                  // Works on any status and leaves the read flag alone, so a restored notification
                  // comes back as read or unread as it was. Unknown ids are passed over without an
                  // error.
                  for (VessaNotification& n : store.items)
                    if (contains(*ids, n.id)) n.status = deleting ? "deleted" : "active";
                  return ok(op);
                }));
  }
  for (const bool deleting : {true, false}) {
    const std::string op = deleting ? "VESSAAPI_SoftDeleteAllNotifications" : "VESSAAPI_MarkAllNotificationsRead";
    services.on(op, serve(op, [deleting](const std::string& op, const std::vector<std::string>& p3, Store& store) {
                  const std::optional<Filter> filter = p3.size() == 1 ? read_filter(p3[0]) : std::nullopt;
                  if (!filter) return refused(op, "invalid filter");
                  for (VessaNotification& n : store.items) {
                    // The filter is tested per item before its change; since matches() wants
                    // "active", items already deleted are neither marked read nor touched again.
                    if (!matches(*filter, n)) continue;
                    if (deleting) {
                      n.status = "deleted";
                    } else {
                      n.read = true;
                    }
                  }
                  return ok(op);
                }));
  }
  services.on("VESSAAPI_UnregisterPush",
              serve("VESSAAPI_UnregisterPush", [](const std::string& op, const std::vector<std::string>&, Store& store) {
                ++store.unregistrations;
                return ok(op);
              }));
}

}  // namespace daxo::standin
