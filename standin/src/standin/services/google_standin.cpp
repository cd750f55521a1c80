/*
 * Answers an OAuth token endpoint, an authorization endpoint with an optional consent page, a
 * userinfo endpoint and a calendar API from state held in memory. Requests enter through the
 * server's fallback, which calls handle(); that picks the route by path and passes the work on,
 * while the setters change what later requests see. One lock guards the shared state, and handlers
 * waiting on its condition are woken when the object is destroyed. Tokens spell out the account
 * name, so no token table is kept. One counter feeds etags, write marks and sync tokens, which
 * makes incremental listings possible.
 */
#include "standin/services/google_standin.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "core/ids/digest.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::standin {

namespace {

using nlohmann::json;

ScriptedReply json_reply(unsigned status, const json& body) {
  return ScriptedReply::text(status, body.dump(), "application/json; charset=UTF-8");
}

// Seconds since 1970 of an RFC 3339 date-time or a date (midnight UTC); none
// when it does not read.
std::optional<long long> instant_of(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Ten characters are read as a plain date. In the longer form "%*c" takes any separator and is
  // not counted, so six fields are expected. Empty text fails here, which is how a missing time
  // bound becomes no bound.
  if (text.size() == 10) {
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return std::nullopt;
  } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*c%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, so the result does not depend on the machine's time zone.
  long long t = ::timegm(&tm);
  if (text.size() > 10) {
    // The seconds of "YYYY-MM-DDTHH:MM:SS" end at position 19. A fraction is skipped there, and
    // "Z" or nothing leaves the time as UTC.
    std::size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    }
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      int oh = 0, om = 0;
      if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
      // An offset ahead of UTC is subtracted: "2024-05-01T12:00:00+02:00" is first read as 12:00
      // UTC and then moved back 7200 seconds to 10:00 UTC.
      t -= (text[pos] == '+' ? 1 : -1) * (oh * 3600LL + om * 60LL);
    }
  }
  return t;
}

// Reads the start or end object of an event, trying "dateTime" before "date". A side without a
// readable time gives none, and the window checks in events() then do not exclude the event on
// that side.
std::optional<long long> bound_of(const json& side) {
  if (!side.is_object()) return std::nullopt;
  if (side.contains("dateTime") && side["dateTime"].is_string()) return instant_of(side["dateTime"].get<std::string>());
  if (side.contains("date") && side["date"].is_string()) return instant_of(side["date"].get<std::string>());
  return std::nullopt;
}

ScriptedReply fault_reply(const GoogleStandIn::Fault& f) {
  ScriptedReply r;
  r.status = f.status;
  r.body = f.body;
  r.drop_connection = f.drop_connection;
  // A fault without a body carries no content type either.
  if (!f.body.empty()) r.headers.push_back({"Content-Type", f.content_type});
  return r;
}

// Returns the first match. An absent key and an empty value both give an empty string, so callers
// that must tell them apart use has_query.
std::string query_value(const std::vector<std::pair<std::string, std::string>>& query, std::string_view key) {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return {};
}
bool has_query(const std::vector<std::pair<std::string, std::string>>& query, std::string_view key) {
  for (const auto& [k, v] : query)
    if (k == key) return true;
  return false;
}

}  // namespace

GoogleStandIn::GoogleStandIn() {
  server_.set_fallback([this](const RecordedRequest& request) {
    ScriptedReply reply = handle(request);
    std::function<void(const RecordedRequest&, const ScriptedReply&)> answered;
    {
      // The hook is copied under the lock and called without it, so it can call this object's
      // methods, which take the lock themselves.
      std::lock_guard g(lock_);
      answered = answered_hook_;
    }
    if (answered) answered(request, reply);
    return reply;
  });
}

// The order matters: the flag is set under the lock so that no waiter misses it, the notification
// wakes handlers held in events() or in the latency wait, and then the server can stop without
// waiting for them to time out.
GoogleStandIn::~GoogleStandIn() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
}

std::string GoogleStandIn::token_endpoint() const { return server_.url("/token"); }
std::string GoogleStandIn::userinfo_endpoint() const { return server_.url("/userinfo"); }
std::string GoogleStandIn::calendar_api_base() const { return server_.url("/calendar/v3"); }

// The calendar API's error form, nested under "error". The token endpoint uses the flat form of
// oauth_error instead.
std::string GoogleStandIn::error_body(unsigned code, std::string_view reason, std::string_view message) {
  json error = {{"errors", json::array({{{"domain", "global"}, {"reason", reason}, {"message", message}}})},
                {"code", code},
                {"message", message}};
  return json{{"error", error}}.dump();
}

void GoogleStandIn::set_token_reply(std::string account, TokenReply reply) {
  std::lock_guard g(lock_);
  token_replies_[std::move(account)] = reply;
}
// Affects later refreshes. Access tokens already handed out keep working, because account_of does
// not look at this map.
void GoogleStandIn::revoke(std::string account) {
  std::lock_guard g(lock_);
  revoked_[std::move(account)] = true;
}
std::optional<std::string> GoogleStandIn::rotated_refresh_token(std::string account) const {
  std::lock_guard g(lock_);
  auto it = rotated_.find(account);
  if (it == rotated_.end()) return std::nullopt;
  return it->second;
}
void GoogleStandIn::add_calendar(std::string account, json entry) {
  std::lock_guard g(lock_);
  // The id is read before the entry is moved away. The calendar is registered under its account as
  // well, since events() and one_event() answer 404 when the account does not match.
  const std::string id = entry.value("id", "");
  calendar_lists_[account].push_back(std::move(entry));
  calendars_[id].account = std::move(account);
}
void GoogleStandIn::put_event(std::string account, std::string calendar_id, json event) {
  std::lock_guard g(lock_);
  put_event_locked(account, calendar_id, std::move(event));
}
// The caller must hold the lock. Inserts the event, or replaces the one with the same id in its
// old position, so an index that a caller holds stays valid after a replacement.
void GoogleStandIn::put_event_locked(const std::string& account, const std::string& calendar_id, json event) {
  Calendar& c = calendars_[calendar_id];
  c.account = account;
  // Each write raises the counter, so no two writes share an etag and an If-Match with an older
  // one fails.
  event["etag"] = "\"" + std::to_string(3000000000000000ULL + ++etag_counter_) + "\"";
  // The seconds stay within 10 to 59 and thus have two digits: counter 1 gives "11", counter 49
  // gives "59" and counter 50 gives "10" again.
  event["updated"] = "2024-05-01T00:00:" + std::to_string(10 + etag_counter_ % 50) + ".000Z";
  if (!event.contains("status")) event["status"] = "confirmed";
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    if (c.events[i].value("id", "") == event.value("id", "")) {
      c.events[i] = std::move(event);
      // written runs parallel to events and holds the counter of each event's last write; events()
      // compares it with the sync token.
      c.written[i] = etag_counter_;
      return;
    }
  }
  c.events.push_back(std::move(event));
  c.written.push_back(etag_counter_);
}
void GoogleStandIn::expire_sync_tokens() {
  std::lock_guard g(lock_);
  // A sync token carries the counter's value when it was handed out. With the counter at 7 the
  // limit becomes 8, so "sync-7" and older ones get 410 and force a full listing.
  oldest_sync_token_ = etag_counter_ + 1;
}
void GoogleStandIn::cancel_event(std::string account, std::string calendar_id, std::string event_id) {
  // The event is copied in a scope of its own because put_event takes the lock again. The
  // cancelled event stays stored, so a sync listing can report the deletion.
  std::optional<json> event;
  {
    std::lock_guard g(lock_);
    for (json& e : calendars_[calendar_id].events)
      if (e.value("id", "") == event_id) event = e;
  }
  if (!event) return;
  (*event)["status"] = "cancelled";
  put_event(std::move(account), std::move(calendar_id), std::move(*event));
}
// A fault stays in force for the account until it is cleared by passing none.
void GoogleStandIn::set_calendar_list_fault(std::string account, std::optional<Fault> fault) {
  std::lock_guard g(lock_);
  if (fault) {
    list_faults_[std::move(account)] = std::move(*fault);
  } else {
    list_faults_.erase(account);
  }
}
void GoogleStandIn::set_events_fault(std::string calendar_id, std::optional<Fault> fault) {
  std::lock_guard g(lock_);
  if (fault) {
    event_faults_[std::move(calendar_id)] = std::move(*fault);
  } else {
    event_faults_.erase(calendar_id);
  }
}
// Any size other than 0 overrides the client's maxResults; 0 lets the request decide.
void GoogleStandIn::set_page_size(std::size_t size) {
  std::lock_guard g(lock_);
  page_size_ = size;
}
void GoogleStandIn::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard g(lock_);
  latency_ = latency;
}
// Listings of this calendar now wait in events() until release_events is called or the object is
// destroyed.
void GoogleStandIn::hold_events(std::string calendar_id) {
  std::lock_guard g(lock_);
  holds_[std::move(calendar_id)] = true;
}
void GoogleStandIn::release_events(std::string calendar_id) {
  {
    std::lock_guard g(lock_);
    holds_.erase(calendar_id);
  }
  changed_.notify_all();
}
bool GoogleStandIn::wait_until_held(std::string_view calendar_id, std::size_t count,
                                    std::chrono::milliseconds limit) {
  // Waits until at least count listings are blocked on the calendar and returns false when the
  // limit passes first. events() notifies as it raises the count.
  std::unique_lock g(lock_);
  return changed_.wait_for(g, limit, [&] {
    auto it = held_.find(std::string(calendar_id));
    return it != held_.end() && it->second >= count;
  });
}

std::vector<RecordedRequest> GoogleStandIn::requests_to(std::string_view prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.path.starts_with(prefix)) out.push_back(std::move(r));
  return out;
}
std::size_t GoogleStandIn::peak_in_flight(std::string_view route) const {
  std::lock_guard g(lock_);
  auto it = peak_.find(std::string(route));
  // Known route names are "token", "calendarList" and "events"; a route without requests reports
  // 0.
  return it == peak_.end() ? 0 : it->second;
}
// Pairs with leave(). The peak keeps the highest overlap: two requests at once leave it at 2 after
// both have ended.
void GoogleStandIn::enter(const std::string& route) {
  std::lock_guard g(lock_);
  const std::size_t now = ++in_flight_[route];
  peak_[route] = std::max(peak_[route], now);
}
void GoogleStandIn::leave(const std::string& route) {
  std::lock_guard g(lock_);
  --in_flight_[route];
}

// Turns "a%20b+c" into "a b c". A "%" with fewer than two characters behind it is copied as it
// stands.
std::string GoogleStandIn::decode_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value. Order and repeated keys
// are kept, and "a=1&b" gives b an empty value.
std::vector<std::pair<std::string, std::string>> GoogleStandIn::decode_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const std::size_t eq = pair.find('=');
    out.emplace_back(decode_component(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

// The account is whatever follows the "access-" that token() and code_grant() put in front. A
// missing header or another form gives none, which handle() answers with 401.
std::optional<std::string> GoogleStandIn::account_of(const RecordedRequest& request) const {
  auto auth = request.header("Authorization");
  if (!auth || !auth->starts_with("Bearer access-")) return std::nullopt;
  return auth->substr(std::string_view("Bearer access-").size());
}

namespace {

// Google's PATCH: nested objects are merged member by member, arrays and
// other values replace what was there, and a null clears the member.
void merge_members(json& target, const json& patch) {
  // For a stored start of {dateTime, timeZone}, a patch of {dateTime: null, date: D} leaves
  // {timeZone, date: D}: the null removes one member and the untouched member survives.
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it->is_null()) {
      target.erase(it.key());
    } else if (it->is_object() && target.contains(it.key()) && target[it.key()].is_object()) {
      merge_members(target[it.key()], *it);
    } else {
      target[it.key()] = *it;
    }
  }
}

// The instant or date text of a Google time object, for comparing an
// originalStart query with an occurrence.
std::string slot_text(const json& time) {
  // Returns the text without converting it, so the caller compares it as written; that suits
  // dates, which have one spelling.
  if (!time.is_object()) return {};
  if (time.contains("date") && time["date"].is_string()) return time["date"].get<std::string>();
  if (time.contains("dateTime") && time["dateTime"].is_string()) return time["dateTime"].get<std::string>();
  return {};
}

}  // namespace

void GoogleStandIn::purge_event(std::string calendar_id, std::string event_id) {
  std::lock_guard g(lock_);
  Calendar& c = calendars_[calendar_id];
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    if (c.events[i].value("id", "") != event_id) continue;
    c.events.erase(c.events.begin() + static_cast<std::ptrdiff_t>(i));
    c.written.erase(c.written.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  // Remembering the id lets one_event answer 410 for it instead of 404. Unlike a cancelled event,
  // a purged one leaves nothing behind for a listing to report.
  purged_[calendar_id].push_back(std::move(event_id));
}
void GoogleStandIn::set_occurrences(std::string calendar_id, std::string series_id, std::vector<json> occurrences) {
  // Replaces the whole list of the series. Status and etag are filled in where missing, so that an
  // occurrence can be compared and written like a stored event.
  std::lock_guard g(lock_);
  for (json& o : occurrences) {
    o["recurringEventId"] = series_id;
    if (!o.contains("status")) o["status"] = "confirmed";
    if (!o.contains("etag")) o["etag"] = "\"occurrence-" + o.value("id", "") + "\"";
  }
  occurrences_[std::move(calendar_id)][std::move(series_id)] = std::move(occurrences);
}
void GoogleStandIn::fail_next_writes(std::size_t count, unsigned status) {
  std::lock_guard g(lock_);
  // Counts write requests to the events routes, which are then answered with the status and not
  // applied.
  failing_writes_ = count;
  failing_status_ = status;
}
void GoogleStandIn::set_patch_replaces_objects(bool replace) {
  std::lock_guard g(lock_);
  // When set, PATCH overwrites each named top-level member whole instead of merging nested
  // objects.
  patch_replaces_objects_ = replace;
}
void GoogleStandIn::set_request_hook(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard g(lock_);
  request_hook_ = std::move(hook);
}
void GoogleStandIn::set_applied_hook(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard g(lock_);
  applied_hook_ = std::move(hook);
}
void GoogleStandIn::set_answered_hook(std::function<void(const RecordedRequest&, const ScriptedReply&)> hook) {
  // Of the three hooks this one runs last: the request hook runs before routing, the applied hook
  // after a calendar request was worked on, and this one once the reply is complete.
  std::lock_guard g(lock_);
  answered_hook_ = std::move(hook);
}
void GoogleStandIn::script_listing_pages(std::string calendar_id, std::vector<json> pages) {
  // Each listing by iCalUID takes one page from the front; when none are left, the stored events
  // answer again.
  std::lock_guard g(lock_);
  scripted_pages_[std::move(calendar_id)] = std::move(pages);
}
std::optional<json> GoogleStandIn::occurrence_locked(const std::string& calendar_id,
                                                     const std::string& event_id) const {
  // The caller must hold the lock. A copy is returned, so it stays valid when the lists change.
  auto calendar = occurrences_.find(calendar_id);
  if (calendar == occurrences_.end()) return std::nullopt;
  for (const auto& [series, list] : calendar->second)
    for (const json& o : list)
      if (o.value("id", "") == event_id) return o;
  return std::nullopt;
}

ScriptedReply GoogleStandIn::instances(const std::string& account, const std::string& calendar,
                                       const std::string& series_id, const RecordedRequest& request) {
  const auto query = decode_form(request.query);
  // Held to the end, because series and shown below point into the stored events.
  std::lock_guard g(lock_);
  if (auto f = event_faults_.find(calendar); f != event_faults_.end()) return fault_reply(f->second);
  auto it = calendars_.find(calendar);
  if (it == calendars_.end() || it->second.account != account)
    return json_reply(404, json::parse(error_body(404, "notFound", "Not Found")));
  const json* series = nullptr;
  for (const json& e : it->second.events)
    if (e.value("id", "") == series_id) series = &e;
  if (!series) return json_reply(404, json::parse(error_body(404, "notFound", "Not Found")));
  if (series->value("status", "") == "cancelled")
    return json_reply(410, json::parse(error_body(410, "deleted", "Resource has been deleted")));
  const std::string wanted = query_value(query, "originalStart");
  const bool show_deleted = query_value(query, "showDeleted") == "true";
  json page = {{"kind", "calendar#events"}, {"items", json::array()}};
  auto list = occurrences_.find(calendar);
  if (list != occurrences_.end()) {
    auto of_series = list->second.find(series_id);
    if (of_series != list->second.end()) {
      for (const json& o : of_series->second) {
        // An occurrence that was written on its own exists twice, and the stored event with the
        // same id takes the place of the given one.
        const json* shown = &o;
        for (const json& e : it->second.events)
          if (e.value("id", "") == o.value("id", "")) shown = &e;
        // Google finds an instance by its original start as an instant
        // (any offset), or by its date for an all-day series.
        const json original = shown->value("originalStartTime", json());
        if (!wanted.empty()) {
          bool same = false;
          // Ten characters mean a date, which matches all-day occurrences only. Otherwise instants
          // are compared, so 12:00+02:00 finds an occurrence that starts at 10:00Z.
          if (wanted.size() == 10) {
            same = slot_text(original) == wanted && original.contains("date");
          } else if (original.contains("dateTime") && original["dateTime"].is_string()) {
            const auto a = instant_of(wanted);
            const auto b = instant_of(original["dateTime"].get<std::string>());
            same = a && b && *a == *b;
          }
          if (!same) continue;
        }
        // This looks at the version shown, so an occurrence cancelled by its own write is hidden
        // unless showDeleted is true.
        if (!show_deleted && shown->value("status", "") == "cancelled") continue;
        page["items"].push_back(*shown);
      }
    }
  }
  return json_reply(200, page);
}

ScriptedReply GoogleStandIn::handle(const RecordedRequest& request) {
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard g(lock_);
    // Copied out under the lock and run without it, before any routing, so a hook can still change
    // the state that this request will see.
    hook = request_hook_;
  }
  if (hook) hook(request);
  if (request.path == "/token") {
    enter("token");
    ScriptedReply r = token(request);
    leave("token");
    return r;
  }
  if (request.path == "/auth") return authorize(request);
  if (request.path == "/auth/decide") return decide(request);
  if (request.path == "/userinfo") {
    auto account = account_of(request);
    if (!account) return json_reply(401, json::parse(error_body(401, "authError", "Invalid Credentials")));
    return json_reply(200, {{"sub", "sub-" + *account}, {"email", *account}, {"email_verified", true}});
  }
  std::chrono::milliseconds latency;
  {
    std::lock_guard g(lock_);
    latency = latency_;
  }
  const std::string_view api = "/calendar/v3";
  std::string_view path = request.path;
  if (!path.starts_with(api)) return ScriptedReply::text(404, "no route");
  path.remove_prefix(api.size());
  auto account = account_of(request);
  // Every calendar path other than the list itself counts as "events", unknown ones included.
  const std::string route = path == "/users/me/calendarList" ? "calendarList" : "events";
  // Entered before the latency wait, so that requests overlapping in that wait show up in the
  // peak.
  enter(route);
  if (latency.count() > 0) {
    std::unique_lock g(lock_);
    // Sleeps for the latency but ends early when the object is being destroyed. Other
    // notifications only make it check the flag again.
    changed_.wait_for(g, latency, [&] { return stopping_; });
  }
  ScriptedReply reply;
  bool failing = false;
  unsigned failing_status = 503;
  // The budget is used up here, before the account is checked, so a scripted failure also answers
  // a write without a token.
  if (request.method != "GET" && route == "events") {
    std::lock_guard g(lock_);
    if (failing_writes_ > 0) {
      --failing_writes_;
      failing = true;
      failing_status = failing_status_;
    }
  }
  if (failing) {
    reply = json_reply(failing_status, json::parse(error_body(failing_status, "backendError", "Backend Error")));
  } else if (!account) {
    reply = json_reply(401, json::parse(error_body(401, "authError", "Invalid Credentials")));
  } else if (route == "calendarList") {
    reply = calendar_list(*account, request);
  } else if (path.starts_with("/calendars/") && path.ends_with("/events") && request.method == "POST") {
    // "/calendars/" is 11 characters and "/events" 7. In "/calendars/team%20a/events", 26
    // characters long, 8 remain, which decode to "team a". Decoding after the cut keeps an encoded
    // slash inside the id.
    const std::string calendar =
        decode_component(path.substr(11, path.size() - 11 - std::string_view("/events").size()));
    // An empty event id stands for an insert; one_event handles POST before it looks up any id.
    reply = one_event(*account, calendar, "", request);
  } else if (path.starts_with("/calendars/") && path.ends_with("/events")) {
    const std::string calendar =
        decode_component(path.substr(11, path.size() - 11 - std::string_view("/events").size()));
    reply = events(*account, calendar, request);
  } else if (const std::size_t cut = path.find("/events/");
             path.starts_with("/calendars/") && cut != std::string_view::npos && path.ends_with("/instances") &&
             path.find('/', cut + 8) == path.size() - std::string_view("/instances").size() &&
             request.method == "GET") {
    // For "/calendars/c/events/s1/instances" cut is 12 and end is 22, so the series id is the 2
    // characters from position 20. The condition above rejects a further slash inside the id.
    const std::size_t end = path.size() - std::string_view("/instances").size();
    reply = instances(*account, decode_component(path.substr(11, cut - 11)),
                      decode_component(path.substr(cut + 8, end - cut - 8)), request);
  } else if (const std::size_t cut = path.find("/events/");
             path.starts_with("/calendars/") && cut != std::string_view::npos &&
             path.find('/', cut + 8) == std::string_view::npos) {
    reply = one_event(*account, decode_component(path.substr(11, cut - 11)), decode_component(path.substr(cut + 8)),
                      request);
  } else {
    reply = json_reply(404, json::parse(error_body(404, "notFound", "Not Found")));
  }
  leave(route);
  std::function<void(const RecordedRequest&)> applied;
  {
    std::lock_guard g(lock_);
    applied = applied_hook_;
    // By now the write has been worked on, so dropping the connection leaves the client unsure
    // whether it took effect. This differs from fail_next_writes, which skips the write.
    if (request.method != "GET" && drop_writes_ > 0) {
      --drop_writes_;
      reply.drop_connection = true;
    }
  }
  if (applied) applied(request);
  return reply;
}

ScriptedReply GoogleStandIn::token(const RecordedRequest& request) {
  const auto form = decode_form(request.body);
  // code_grant takes the lock itself, so it has to be called before this method does.
  if (query_value(form, "grant_type") == "authorization_code") return code_grant(form);
  const std::string refresh = query_value(form, "refresh_token");
  if (query_value(form, "grant_type") != "refresh_token" || !refresh.starts_with("refresh-"))
    return json_reply(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}});
  // "refresh-" is 8 characters long. A rotated token such as "refresh-ann#rotated5" is cut back to
  // "ann", so older and newer refresh tokens of an account all lead to it.
  std::string account = refresh.substr(8);
  const std::size_t rotation = account.find("#rotated");
  if (rotation != std::string::npos) account.resize(rotation);
  std::lock_guard g(lock_);
  // Revocation wins over whatever reply was scripted for the account.
  if (revoked_[account])
    return json_reply(400, {{"error", "invalid_grant"}, {"error_description", "Token has been expired or revoked."}});
  const TokenReply mode = token_replies_.contains(account) ? token_replies_[account] : TokenReply::Grant;
  json grant = {{"access_token", "access-" + account}, {"expires_in", 3599}, {"token_type", "Bearer"}};
  switch (mode) {
    case TokenReply::Grant: return json_reply(200, grant);
    case TokenReply::InvalidGrant:
      return json_reply(400, {{"error", "invalid_grant"}, {"error_description", "Token has been expired or revoked."}});
    case TokenReply::InvalidClient: return json_reply(401, {{"error", "invalid_client"}});
    case TokenReply::Html502:
      return ScriptedReply::text(502, "<html><body>502 Bad Gateway</body></html>", "text/html");
    case TokenReply::NoAccessToken: return json_reply(200, {{"token_type", "Bearer"}});
    case TokenReply::DuplicateMember:
      // Written as text because a json object cannot hold the same member twice.
      return ScriptedReply::text(200, "{\"access_token\":\"a\",\"access_token\":\"b\"}", "application/json");
    case TokenReply::Rotate: {
      // The shared counter makes each rotated token different from the one before.
      const std::string rotated = "refresh-" + account + "#rotated" + std::to_string(++etag_counter_);
      rotated_[account] = rotated;
      grant["refresh_token"] = rotated;
      return json_reply(200, grant);
    }
  }
  // Reached only for a mode that no case handles.
  return json_reply(500, json::object());
}

ScriptedReply GoogleStandIn::calendar_list(const std::string& account, const RecordedRequest& request) {
  const auto query = decode_form(request.query);
  std::lock_guard g(lock_);
  if (auto it = list_faults_.find(account); it != list_faults_.end()) return fault_reply(it->second);
  // An account without calendars gets an empty list rather than an error.
  const auto& entries = calendar_lists_[account];
  std::size_t size = page_size_;
  // A page size set by the test wins; otherwise maxResults counts, with 250 when it is absent.
  if (size == 0) size = std::stoul(query_value(query, "maxResults").empty() ? "250" : query_value(query, "maxResults"));
  std::size_t offset = 0;
  if (auto token = query_value(query, "pageToken"); token.starts_with("list-")) offset = std::stoul(token.substr(5));
  json page = {{"kind", "calendar#calendarList"}, {"etag", "\"list\""}, {"items", json::array()}};
  for (std::size_t i = offset; i < entries.size() && i < offset + size; ++i) page["items"].push_back(entries[i]);
  // With 5 entries and a size of 2 the pages start at 0, 2 and 4. The first two name "list-2" and
  // "list-4" as the next page, and the last one hands out a sync token instead.
  if (offset + size < entries.size()) {
    page["nextPageToken"] = "list-" + std::to_string(offset + size);
  } else {
    page["nextSyncToken"] = "list-sync";
  }
  return json_reply(200, page);
}

ScriptedReply GoogleStandIn::events(const std::string& account, const std::string& calendar,
                                    const RecordedRequest& request) {
  const auto query = decode_form(request.query);
  std::unique_lock g(lock_);
  // The count is raised before waiting so that wait_until_held can see it. For a calendar that is
  // not held the wait returns at once without giving up the lock, so no waiter sees the short
  // rise.
  ++held_[calendar];
  changed_.notify_all();
  changed_.wait(g, [&] { return stopping_ || !holds_.contains(calendar); });
  --held_[calendar];
  // Looked up after the wait, so a fault set while the request was held applies to it.
  if (auto it = event_faults_.find(calendar); it != event_faults_.end()) {
    const Fault& f = it->second;
    // A fresh token on every page means the listing has no end; the repeated token below instead
    // names the same next page each time.
    if (f.endless_pages)
      return json_reply(200, {{"items", json::array()}, {"nextPageToken", "endless-" + std::to_string(++endless_counter_)}});
    if (f.repeated_token) return json_reply(200, {{"items", json::array()}, {"nextPageToken", "again"}});
    return fault_reply(f);
  }
  auto it = calendars_.find(calendar);
  if (it == calendars_.end() || it->second.account != account)
    return json_reply(404, json::parse(error_body(404, "notFound", "Not Found")));
  const bool by_uid = has_query(query, "iCalUID");
  if (by_uid) {
    if (auto script = scripted_pages_.find(calendar); script != scripted_pages_.end() && !script->second.empty()) {
      json page = std::move(script->second.front());
      script->second.erase(script->second.begin());
      return json_reply(200, page);
    }
  }
  if (has_query(query, "syncToken") && (has_query(query, "timeMin") || has_query(query, "timeMax")))
    return json_reply(400, json::parse(error_body(400, "invalid", "Sync token cannot be used with timeMin/timeMax")));
  // A sync token lists what was written since it was handed out, deletions
  // as "cancelled" items.
  std::optional<std::size_t> since;
  if (has_query(query, "syncToken")) {
    const std::string token = query_value(query, "syncToken");
    if (!token.starts_with("sync-")) return json_reply(400, json::parse(error_body(400, "invalid", "Invalid sync token")));
    // Everything behind "sync-" is the counter value at the time the token was handed out.
    since = std::stoul(token.substr(5));
    if (*since < oldest_sync_token_)
      return json_reply(410, json::parse(error_body(410, "fullSyncRequired", "Sync token is no longer valid, a full sync is required.")));
  }
  const auto min = instant_of(query_value(query, "timeMin"));
  const auto max = instant_of(query_value(query, "timeMax"));
  const bool show_deleted = query_value(query, "showDeleted") == "true";
  const bool single_events = query_value(query, "singleEvents") == "true";
  std::vector<json> expanded;
  std::vector<const json*> matching;
  for (std::size_t i = 0; i < it->second.events.size(); ++i) {
    const json& e = it->second.events[i];
    if (since) {
      // With "sync-3", an event written as number 4 is listed and one with mark 3 is not. This
      // comes before the status check, so cancelled events are included.
      if (it->second.written[i] > *since) matching.push_back(&e);
      continue;
    }
    if (!show_deleted && e.value("status", "") == "cancelled") continue;
    // A lookup by iCalUID ignores the time window and does not expand a series.
    if (by_uid) {
      if (e.value("iCalUID", "") == query_value(query, "iCalUID")) matching.push_back(&e);
      continue;
    }
    // Expanded into its occurrences when they were given (an occurrence
    // stored as its own event comes as stored, below).
    if (single_events && e.contains("recurrence")) {
      const auto lists = occurrences_.find(calendar);
      // The empty iterator only fills the other branch of the expression; the condition below
      // tests lists first, so it is not compared.
      const auto of_series = lists == occurrences_.end() ? decltype(lists->second.end()){} : lists->second.find(e.value("id", ""));
      if (lists != occurrences_.end() && of_series != lists->second.end()) {
        // A cancelled series, which gets this far with showDeleted, contributes no occurrences.
        if (e.value("status", "") == "cancelled") continue;
        for (const json& o : of_series->second) {
          bool stored = false;
          // An occurrence stored as an event is handled by the outer loop itself; adding it here
          // too would list it twice.
          for (const json& other : it->second.events) stored = stored || other.value("id", "") == o.value("id", "");
          if (stored) continue;
          const auto o_start = bound_of(o.value("start", json()));
          const auto o_end = bound_of(o.value("end", json()));
          if (min && o_end && !(*o_end > *min)) continue;
          if (max && o_start && !(*o_start < *max)) continue;
          expanded.push_back(o);
        }
        continue;
      }
    }
    const auto start = bound_of(e.value("start", json()));
    const auto end = bound_of(e.value("end", json()));
    // The window is open at both edges: an event from 09:00 to 10:00 is left out when timeMin is
    // 10:00, and also when timeMax is 09:00.
    if (min && end && !(*end > *min)) continue;
    if (max && start && !(*start < *max)) continue;
    matching.push_back(&e);
  }
  // Pointers into expanded are taken only now, because growing the vector during the loop could
  // have moved its elements. Expanded occurrences therefore follow the other events.
  for (const json& o : expanded) matching.push_back(&o);
  std::size_t size = page_size_;
  if (size == 0) size = std::stoul(query_value(query, "maxResults").empty() ? "250" : query_value(query, "maxResults"));
  std::size_t offset = 0;
  if (auto token = query_value(query, "pageToken"); token.starts_with("events-")) offset = std::stoul(token.substr(7));
  json page = {{"kind", "calendar#events"}, {"summary", calendar}, {"timeZone", "UTC"}, {"items", json::array()}};
  for (std::size_t i = offset; i < matching.size() && i < offset + size; ++i) page["items"].push_back(*matching[i]);
  if (offset + size < matching.size()) {
    page["nextPageToken"] = "events-" + std::to_string(offset + size);
  } else {
    // Only the last page carries a sync token, so a client must read all pages before it can
    // continue incrementally.
    page["nextSyncToken"] = "sync-" + std::to_string(etag_counter_);
  }
  return json_reply(200, page);
}

// ----- the authorization endpoint and the code grant ------------------------

namespace {

std::string url_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // The cast keeps bytes above 127 from becoming negative, which would break the table index
    // below: byte 0xE9 gives "%E9" from its halves 14 and 9.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Needed because the account name is set by a test and goes into the consent page as markup text.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

ScriptedReply oauth_error(unsigned status, std::string_view error, std::string_view description) {
  return json_reply(status, {{"error", error}, {"error_description", description}});
}

// authorize() compares the query with this list position by position and then reads values by
// index, so a change of order here must be carried over to those indexes.
constexpr std::array<const char*, 9> kAuthorizationPairs = {
    "client_id", "redirect_uri",   "response_type",         "scope", "access_type",
    "prompt",    "code_challenge", "code_challenge_method", "state"};

}  // namespace

void GoogleStandIn::set_client(std::string id, std::string secret) {
  std::lock_guard g(lock_);
  // While the id is empty, any client is accepted by both authorize() and code_grant().
  client_id_ = std::move(id);
  client_secret_ = std::move(secret);
}
void GoogleStandIn::set_consent_account(std::string account) {
  std::lock_guard g(lock_);
  consent_account_ = std::move(account);
}
void GoogleStandIn::set_grant_refresh_token(bool grant) {
  std::lock_guard g(lock_);
  grant_refresh_token_ = grant;
}
void GoogleStandIn::set_consent_page(bool page) {
  std::lock_guard g(lock_);
  // Without the page, authorize() redirects with a code at once, as if the user had agreed.
  consent_page_ = page;
}
void GoogleStandIn::drop_write_answers(std::size_t count) {
  std::lock_guard g(lock_);
  drop_writes_ = count;
}
std::optional<json> GoogleStandIn::event(std::string calendar_id, std::string event_id) const {
  std::lock_guard g(lock_);
  auto it = calendars_.find(calendar_id);
  if (it == calendars_.end()) return std::nullopt;
  for (const json& e : it->second.events)
    if (e.value("id", "") == event_id) return e;
  return std::nullopt;
}
std::vector<json> GoogleStandIn::events_of(std::string calendar_id) const {
  std::lock_guard g(lock_);
  auto it = calendars_.find(calendar_id);
  return it == calendars_.end() ? std::vector<json>() : it->second.events;
}
std::size_t GoogleStandIn::event_count(std::string calendar_id) const {
  std::lock_guard g(lock_);
  auto it = calendars_.find(calendar_id);
  // Cancelled events are still stored and therefore count; purged ones do not.
  return it == calendars_.end() ? 0 : it->second.events.size();
}

ScriptedReply GoogleStandIn::authorize(const RecordedRequest& request) {
  const auto pairs = decode_form(request.query);
  // The exact count together with the comparison below refuses missing, extra, repeated and
  // reordered pairs.
  if (request.method != "GET" || pairs.size() != kAuthorizationPairs.size())
    return ScriptedReply::text(400, "invalid_request: expected the nine authorization pairs");
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i].first != kAuthorizationPairs[i])
      return ScriptedReply::text(400, std::string("invalid_request: expected ") + kAuthorizationPairs[i]);
  Consent consent;
  consent.client_id = pairs[0].second;
  consent.redirect_uri = pairs[1].second;
  consent.challenge = pairs[6].second;
  consent.state = pairs[8].second;
  // A SHA-256 digest has 32 bytes, and 256 bits at 6 bits a character take 43 characters of
  // unpadded base64url.
  if (pairs[2].second != "code" || pairs[4].second != "offline" || pairs[7].second != "S256" ||
      consent.challenge.size() != 43 || consent.state.empty())
    return ScriptedReply::text(400, "invalid_request");
  // The loopback prefix is 17 characters long, so the search starts at the port. A slash after it
  // is refused, since the redirects below append "/?" themselves.
  if (!consent.redirect_uri.starts_with("http://127.0.0.1:") ||
      consent.redirect_uri.find('/', 17) != std::string::npos)
    return ScriptedReply::text(400, "redirect_uri_mismatch");
  std::lock_guard g(lock_);
  if (!client_id_.empty() && consent.client_id != client_id_) return ScriptedReply::text(401, "invalid_client");
  consent.account = consent_account_;
  if (consent_page_) {
    // The list only grows, so the index written into the page's links keeps naming this consent.
    pending_consents_.push_back(consent);
    const std::string n = std::to_string(pending_consents_.size() - 1);
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Google stand-in: allow access</title></head>"
        "<body style=\"font-family:sans-serif;max-width:32em;margin:3em auto\"><h1>Allow access?</h1><p>"
        "tovra.cal asks to see your calendars and to change their events as <b>" +
        html_escape(consent.account) +
        "</b>.</p><p><a href=\"/auth/decide?consent=" + n +
        "&amp;answer=allow\" style=\"font-size:1.3em\">Allow</a> &nbsp; <a href=\"/auth/decide?consent=" + n +
        "&amp;answer=deny\" style=\"font-size:1.3em\">Deny</a></p></body></html>";
    return ScriptedReply::text(200, std::move(page), "text/html; charset=utf-8");
  }
  const std::string code = "code-" + std::to_string(++code_counter_);
  // The consent is stored under its code so that code_grant can compare client, redirect address
  // and challenge with what was asked for here.
  codes_[code] = consent;
  return ScriptedReply::redirect(302, consent.redirect_uri + "/?state=" + url_component(consent.state) +
                                          "&code=" + url_component(code) + "&scope=" + url_component(pairs[3].second));
}

ScriptedReply GoogleStandIn::decide(const RecordedRequest& request) {
  const auto query = decode_form(request.query);
  std::lock_guard g(lock_);
  const std::string index = query_value(query, "consent");
  // Checking for digits first keeps stoul from throwing on text that is not a number.
  if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(index) >= pending_consents_.size())
    return ScriptedReply::text(404, "no such consent");
  Consent& consent = pending_consents_[std::stoul(index)];
  if (consent.used) return ScriptedReply::text(410, "already answered");
  // Set for either answer, so a second click on Allow or Deny gets 410.
  consent.used = true;
  if (query_value(query, "answer") != "allow")
    return ScriptedReply::redirect(
        302, consent.redirect_uri + "/?error=access_denied&state=" + url_component(consent.state));
  const std::string code = "code-" + std::to_string(++code_counter_);
  Consent granted = consent;
  // used now stands for the code instead of the page, and the code has not been exchanged yet.
  granted.used = false;
  codes_[code] = granted;
  return ScriptedReply::redirect(302, consent.redirect_uri + "/?state=" + url_component(consent.state) +
                                          "&code=" + url_component(code));
}

ScriptedReply GoogleStandIn::code_grant(const std::vector<std::pair<std::string, std::string>>& form) {
  std::lock_guard g(lock_);
  const std::string client_id = query_value(form, "client_id");
  // Checked before the code is looked up, so wrong client credentials do not use the code up.
  if (!client_id_.empty() && (client_id != client_id_ || query_value(form, "client_secret") != client_secret_))
    return oauth_error(401, "invalid_client", "The OAuth client was not found.");
  auto it = codes_.find(query_value(form, "code"));
  if (it == codes_.end() || it->second.used) return oauth_error(400, "invalid_grant", "Malformed auth code.");
  Consent& consent = it->second;
  // Marked before the remaining checks: an exchange that fails on the redirect address or the
  // verifier spends the code as well.
  consent.used = true;
  if (consent.client_id != client_id) return oauth_error(400, "invalid_grant", "Code was issued to another client.");
  if (consent.redirect_uri != query_value(form, "redirect_uri"))
    return oauth_error(400, "redirect_uri_mismatch", "Bad Request");
  // The verifier is hashed and encoded just as the client made the challenge, so equal texts show
  // that the same party started the flow.
  const std::array<std::uint8_t, 32> digest = daxo_app_shared::ids::sha256_digest(query_value(form, "code_verifier"));
  const std::string challenge = daxo::base64url_encode_unpadded(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  if (challenge != consent.challenge) return oauth_error(400, "invalid_grant", "Invalid code verifier.");
  json grant = {{"access_token", "access-" + consent.account},
                {"expires_in", 3599},
                {"scope", "https://www.googleapis.com/auth/calendar.events"},
                {"token_type", "Bearer"}};
  // Left out when the switch is off, which lets a test see how a client copes with a grant that it
  // cannot refresh.
  if (grant_refresh_token_) grant["refresh_token"] = "refresh-" + consent.account;
  return json_reply(200, grant);
}

// ----- one event: read, insert, patch, delete ---------------------------------

ScriptedReply GoogleStandIn::one_event(const std::string& account, const std::string& calendar,
                                       const std::string& event_id, const RecordedRequest& request) {
  const auto not_found = [] { return json_reply(404, json::parse(error_body(404, "notFound", "Not Found"))); };
  std::lock_guard g(lock_);
  auto it = calendars_.find(calendar);
  if (it == calendars_.end() || it->second.account != account) return not_found();
  if (auto f = event_faults_.find(calendar); f != event_faults_.end()) return fault_reply(f->second);
  Calendar& c = it->second;
  const bool write = request.method != "GET";
  if (write) {
    for (const json& entry : calendar_lists_[account]) {
      if (entry.value("id", "") != calendar) continue;
      // An entry without accessRole counts as owned, and a calendar without a list entry is not
      // checked at all, so both can be written.
      const std::string role = entry.value("accessRole", "owner");
      if (role != "owner" && role != "writer")
        return json_reply(403, json::parse(error_body(403, "forbidden", "Forbidden")));
    }
  }
  if (request.method == "POST") {
    // With exceptions switched off, a body that does not parse gives a value that is not an
    // object, and the check below answers 400.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("start") || !body.contains("end"))
      return json_reply(400, json::parse(error_body(400, "required", "Missing end time.")));
    std::string id = body.value("id", "");
    // Google's rule for ids a client chooses: 5 to 1024 characters of base32hex.
    if (!id.empty() && (id.size() < 5 || id.size() > 1024 || id.find_first_not_of("0123456789abcdefghijklmnopqrstuv") !=
                                                                 std::string::npos))
      return json_reply(400, json::parse(error_body(400, "invalid", "Invalid resource id value.")));
    // The made-up ids, such as "created1", also satisfy the rule above.
    if (id.empty()) id = "created" + std::to_string(++insert_counter_);
    // Cancelled events are still in the list, so their ids cannot be used again.
    for (const json& e : c.events)
      if (e.value("id", "") == id)
        return json_reply(409, json::parse(error_body(409, "duplicate", "The requested identifier already exists.")));
    body["id"] = id;
    body["status"] = "confirmed";
    if (!body.contains("iCalUID")) body["iCalUID"] = id + "@google.com";
    put_event_locked(account, calendar, body);
    // The id was just shown to be new, so put_event_locked appended the event and it is the last
    // one.
    return json_reply(200, c.events.back());
  }
  // The list's size serves as "not found", since no event has that index.
  std::size_t index = c.events.size();
  for (std::size_t i = 0; i < c.events.size(); ++i)
    if (c.events[i].value("id", "") == event_id) index = i;
  if (index == c.events.size()) {
    const auto& gone = purged_[calendar];
    if (std::find(gone.begin(), gone.end(), event_id) != gone.end())
      return json_reply(410, json::parse(error_body(410, "deleted", "Resource has been deleted")));
    std::optional<json> occurrence = occurrence_locked(calendar, event_id);
    if (!occurrence) return not_found();
    if (request.method == "GET") return json_reply(200, *occurrence);
    // The first write of an occurrence makes it an event of its own.
    c.events.push_back(*occurrence);
    // Both vectors must grow together. The mark is the current counter, so a sync token handed out
    // now does not list this copy until put_event_locked gives it a new mark.
    c.written.push_back(etag_counter_);
    index = c.events.size() - 1;
  }
  // Bound after the append above, which may move the elements and would leave an earlier reference
  // dangling.
  json& stored = c.events[index];
  if (request.method == "GET") return json_reply(200, stored);
  // Without the header the write is unconditional. With it, the etag must equal the stored one,
  // quotes included, or nothing is changed.
  if (auto match = request.header("If-Match"); match && *match != stored.value("etag", ""))
    return json_reply(412, json::parse(error_body(412, "conditionNotMet", "Precondition Failed")));
  const bool cancelled = stored.value("status", "") == "cancelled";
  if (request.method == "DELETE") {
    if (cancelled) return json_reply(410, json::parse(error_body(410, "deleted", "Resource has been deleted")));
    // Deleting stores a cancelled copy, so later sync listings report it and a second DELETE gets
    // 410.
    json gone = stored;
    gone["status"] = "cancelled";
    put_event_locked(account, calendar, std::move(gone));
    ScriptedReply reply;
    reply.status = 204;
    return reply;
  }
  if (request.method == "PATCH" || request.method == "PUT") {
    if (cancelled) return json_reply(410, json::parse(error_body(410, "deleted", "Resource has been deleted")));
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return json_reply(400, json::parse(error_body(400, "parseError", "Parse Error")));
    // PUT starts from an empty object, so members missing from the body are lost; PATCH starts
    // from the stored event and keeps them.
    json merged = request.method == "PUT" ? json::object() : stored;
    if (request.method == "PATCH" && !patch_replaces_objects_) {
      merge_members(merged, body);
    } else {
      for (auto& [key, value] : body.items()) merged[key] = value;
    }
    // The id from the path wins over one in the body; otherwise put_event_locked would replace or
    // add a different event.
    merged["id"] = event_id;
    merged.erase("etag");
    put_event_locked(account, calendar, std::move(merged));
    // Still the right position, because the event was replaced in place. The answer holds the new
    // etag for the client's next If-Match.
    return json_reply(200, c.events[index]);
  }
  return json_reply(405, json::parse(error_body(405, "methodNotAllowed", "Method Not Allowed")));
}

}  // namespace daxo::standin
