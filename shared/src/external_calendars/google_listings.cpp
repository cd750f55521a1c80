#include "external_calendars/google_listings.hpp"

#include <array>
#include <set>

#include "core/ids/digest.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }
daxo::Error wrap(std::string_view context, daxo::Error source) {
  return daxo::make_error_with_context(std::string(context), std::move(source));
}

const json::JsonValue* member(const json::JsonValue& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}
const std::string* text_member(const json::JsonValue& value, const char* name) {
  const auto* m = member(value, name);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

daxo::Status read_optional_text(json::JsonReader& reader, std::optional<std::string>& out) {
  if (reader.peek() == json::TokenKind::Null) return reader.read_null();
  if (reader.peek() != json::TokenKind::String) return reader.type_error("a string");
  std::string text;
  if (auto st = reader.read_string(text); !st) return st;
  out = std::move(text);
  return daxo::ok_status();
}

// Follows page tokens: fails on a repeated one or one past the limit.
class PageTokens {
 public:
  bool accept(const std::string& token) { return seen_.size() < kMaxPageTokens && seen_.insert(token).second; }

 private:
  std::set<std::string> seen_;
};

std::string calendar_events_url(const GoogleEndpoints& endpoints, std::string_view calendar, UtcInstant start,
                                UtcInstant end, const std::optional<std::string>& page_token) {
  std::vector<std::pair<std::string, std::string>> query{{"timeMin", datetime_to_rfc3339(start)},
                                                         {"timeMax", datetime_to_rfc3339(end)},
                                                         {"singleEvents", "true"},
                                                         {"showDeleted", "false"},
                                                         {"maxResults", "2500"}};
  if (page_token) query.emplace_back("pageToken", *page_token);
  return endpoints.calendar_api_base + "/calendars/" + form_encode(calendar) + "/events?" + form_encode_pairs(query);
}

ns::HttpExchangeRequest google_get(std::string url, const GoogleAccess& access) {
  ns::HttpExchangeRequest request = http_request_new("GET", std::move(url));
  request.headers.emplace_back("Authorization", "Bearer " + access.access_token);
  return request;
}

constexpr std::array<std::pair<const char*, const char*>, 24> kColors{{
    {"#ac725e", "#795548"}, {"#d06b64", "#e67c73"}, {"#f83a22", "#d50000"}, {"#fa573c", "#f4511e"},
    {"#ff7537", "#ef6c00"}, {"#ffad46", "#f09300"}, {"#42d692", "#009688"}, {"#16a765", "#0b8043"},
    {"#7bd148", "#7cb342"}, {"#b3dc6c", "#c0ca33"}, {"#fbe983", "#e4c441"}, {"#fad165", "#f6bf26"},
    {"#92e1c0", "#33b679"}, {"#9fe1e7", "#039be5"}, {"#9fc6e7", "#4285f4"}, {"#4986e7", "#3f51b5"},
    {"#9a9cff", "#7986cb"}, {"#b99aff", "#b39ddb"}, {"#c2c2c2", "#616161"}, {"#cabdbf", "#a79b8e"},
    {"#cca6ac", "#ad1457"}, {"#f691b2", "#d81b60"}, {"#cd74e6", "#8e24aa"}, {"#a47ae2", "#9e69af"},
}};
constexpr std::string_view kFallbackColor = "#4285f4";

bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::optional<unsigned> color_index(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 1000) return std::nullopt;
  }
  if (value < 1 || value > 24) return std::nullopt;
  return value;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string external_calendar_local_id(ExternalCalendarKind kind, std::string_view entity, std::string_view account,
                                       std::string_view remote_id) {
  const std::string_view kind_text = external_calendar_kind_text(kind);
  std::string bytes(entity);
  bytes.push_back('\0');
  bytes += kind_text;
  bytes.push_back('\0');
  bytes += account;
  bytes.push_back('\0');
  bytes += remote_id;
  return "external:" + std::string(kind_text) + ":" + std::string(entity) + ":" + ids::sha256_hex(bytes);
}

daxo::Result<std::optional<ExternalEvent>> external_event_from_google(std::string_view account,
                                                                      std::string_view calendar_remote_id,
                                                                      const json::JsonValue& event) {
  if (!event.is_object()) return err(kEventHasNoId);
  if (const auto* status = text_member(event, "status"); status && *status == "cancelled")
    return std::optional<ExternalEvent>();
  const auto* id = text_member(event, "id");
  if (!id || id->empty()) return err(kEventHasNoId);
  const auto* start = member(event, "start");
  if (!start) return err(kEventHasNoStart);
  const auto* end = member(event, "end");
  if (!end) return err(kEventHasNoEnd);

  ExternalEvent out;
  const auto* start_date = text_member(*start, "date");
  const auto* end_date = text_member(*end, "date");
  if (start_date && end_date) {
    auto a = parse_date(*start_date);
    if (auto* kind = std::get_if<recurrence::DateParseKind>(&a)) return error_from_date_parse(*kind);
    auto b = parse_date(*end_date);
    if (auto* kind = std::get_if<recurrence::DateParseKind>(&b)) return error_from_date_parse(*kind);
    out.time = AllDayTime{std::get<std::int64_t>(a), std::get<std::int64_t>(b)};
  } else {
    const auto* start_time = text_member(*start, "dateTime");
    if (!start_time) return err(kTimedEventHasNoStart);
    const auto* end_time = text_member(*end, "dateTime");
    if (!end_time) return err(kTimedEventHasNoEnd);
    auto a = read_rfc3339(*start_time);
    if (!a) return a.error();
    auto b = read_rfc3339(*end_time);
    if (!b) return b.error();
    const auto* zone = text_member(*start, "timeZone");
    out.time = TimedTime{*a, *b, zone ? *zone : std::string()};
  }
  std::string event_key(calendar_remote_id);
  event_key.push_back('\0');
  event_key += *id;
  out.id = external_calendar_local_id(ExternalCalendarKind::Google, "event", account, event_key);
  out.calendar_id = external_calendar_local_id(ExternalCalendarKind::Google, "calendar", account, calendar_remote_id);
  out.remote_id = *id;
  const auto* summary = text_member(event, "summary");
  out.title = summary ? *summary : std::string("Untitled event");
  if (const auto* d = text_member(event, "description")) out.description = *d;
  if (const auto* l = text_member(event, "location")) out.location = *l;
  json::write_json_value(out.source_json, event);
  return std::optional<ExternalEvent>(std::move(out));
}

daxo::Result<GoogleEventsPage> google_events_page_read(std::uint16_t status, std::string_view body) {
  if (auto e = google_response_error(status, body)) return std::move(*e);
  static constexpr std::array<json::FieldSpec, 2> kFields{{{"items", false}, {"nextPageToken", false}}};
  GoogleEventsPage page;
  json::JsonReader reader(body);
  if (reader.peek() != json::TokenKind::Object) return wrap(kInvalidData, reader.type_error("a JSON object"));
  auto st = json::read_object_fields(reader, kFields, [&](std::size_t index) -> daxo::Status {
    if (index == 1) return read_optional_text(reader, page.next_page_token);
    return json::read_array(reader, page.items, [](json::JsonReader& r, json::JsonValue& item) -> daxo::Status {
      auto value = json::read_json_value(r);
      if (!value) return value.error();
      item = std::move(*value);
      return daxo::ok_status();
    });
  });
  if (st.ok()) st = reader.expect_end();
  if (!st) return wrap(kInvalidData, st.error());
  return page;
}

daxo::async::Task<daxo::Result<std::vector<ExternalEvent>>> google_list_events(GoogleAccess access,
                                                                               std::string calendar_remote_id,
                                                                               UtcInstant start, UtcInstant end) {
  if (!(start < end) || daxo::trim_unicode_whitespace(calendar_remote_id).empty()) co_return err(kInvalidEventWindow);
  auto endpoints = google_endpoints();
  if (!endpoints) co_return endpoints.error();
  auto client = google_http_client();
  if (!client) co_return client.error();
  std::vector<ExternalEvent> out;
  std::optional<std::string> token;
  PageTokens tokens;
  while (true) {
    ns::HttpExchangeResult result = co_await (*client)->exchange(
        google_get(calendar_events_url(*endpoints, calendar_remote_id, start, end, token), access));
    if (auto* failure = std::get_if<ns::HttpExchangeFailure>(&result))
      co_return wrap(kEventsRequestFailed, error_from_http(*failure));
    const auto& response = std::get<ns::HttpExchangeResponse>(result);
    auto page = google_events_page_read(response.status, response.body);
    if (!page) co_return page.error();
    for (const json::JsonValue& item : page->items) {
      auto mapped = external_event_from_google(access.account, calendar_remote_id, item);
      if (!mapped) co_return mapped.error();
      if (*mapped) out.push_back(std::move(**mapped));
    }
    if (!page->next_page_token || page->next_page_token->empty()) co_return out;
    if (!tokens.accept(*page->next_page_token)) co_return err(kEventsPageLimit);
    token = std::move(page->next_page_token);
  }
}

std::string google_calendar_color(const std::optional<std::string>& background,
                                  const std::optional<std::string>& color_id) {
  if (!background || !is_hex_color(*background)) return std::string(kFallbackColor);
  if (color_id) {
    if (auto n = color_index(*color_id); n && equal_ignoring_ascii_case(*background, kColors[*n - 1].first))
      return kColors[*n - 1].second;
  }
  return *background;
}

daxo::Result<GoogleCalendarPage> google_calendar_page_read(std::uint16_t status, std::string_view body) {
  if (auto e = google_response_error(status, body)) return std::move(*e);
  static constexpr std::array<json::FieldSpec, 2> kPage{{{"items", false}, {"nextPageToken", false}}};
  static constexpr std::array<json::FieldSpec, 7> kEntry{{{"id", true},
                                                          {"summary", false},
                                                          {"accessRole", false},
                                                          {"timeZone", false},
                                                          {"backgroundColor", false},
                                                          {"colorId", false},
                                                          {"deleted", false}}};
  GoogleCalendarPage page;
  json::JsonReader reader(body);
  if (reader.peek() != json::TokenKind::Object) return wrap(kInvalidData, reader.type_error("a JSON object"));
  auto st = json::read_object_fields(reader, kPage, [&](std::size_t index) -> daxo::Status {
    if (index == 1) return read_optional_text(reader, page.next_page_token);
    if (auto b = reader.begin_array(); !b) return b;
    while (true) {
      auto more = reader.has_next_element();
      if (!more) return more.error();
      if (!*more) return daxo::ok_status();
      std::array<std::optional<std::string>, 6> texts;
      bool deleted = false;
      auto entry = json::read_object_fields(reader, kEntry, [&](std::size_t field) -> daxo::Status {
        if (field < 6) {
          if (field == 0) {
            if (reader.peek() != json::TokenKind::String) return reader.type_error("a string");
            std::string id;
            if (auto s = reader.read_string(id); !s) return s;
            texts[0] = std::move(id);
            return daxo::ok_status();
          }
          return read_optional_text(reader, texts[field]);
        }
        if (reader.peek() == json::TokenKind::Null) return reader.read_null();
        auto flag = reader.read_bool();
        if (!flag) return flag.error();
        deleted = *flag;
        return daxo::ok_status();
      });
      if (!entry) return entry;
      const std::string& id = *texts[0];
      const std::string role = texts[2].value_or("reader");
      if (deleted || daxo::trim_unicode_whitespace(id).empty() || role == "freeBusyReader" || role == "none")
        continue;
      GoogleCalendarInfo info;
      info.id = id;
      info.name = texts[1] && !daxo::trim_unicode_whitespace(*texts[1]).empty() ? *texts[1] : id;
      info.color = google_calendar_color(texts[4], texts[5]);
      info.time_zone = texts[3].value_or("UTC");
      info.writable = role == "writer" || role == "owner";
      page.calendars.push_back(std::move(info));
    }
  });
  if (st.ok()) st = reader.expect_end();
  if (!st) return wrap(kInvalidData, st.error());
  return page;
}

daxo::async::Task<daxo::Result<std::vector<GoogleCalendarInfo>>> google_list_calendars(GoogleAccess access) {
  auto endpoints = google_endpoints();
  if (!endpoints) co_return endpoints.error();
  auto client = google_http_client();
  if (!client) co_return client.error();
  std::vector<GoogleCalendarInfo> out;
  std::optional<std::string> token;
  PageTokens tokens;
  while (true) {
    std::vector<std::pair<std::string, std::string>> query{{"maxResults", "250"}};
    if (token) query.emplace_back("pageToken", *token);
    ns::HttpExchangeResult result = co_await (*client)->exchange(
        google_get(endpoints->calendar_api_base + "/users/me/calendarList?" + form_encode_pairs(query), access));
    if (auto* failure = std::get_if<ns::HttpExchangeFailure>(&result))
      co_return wrap(kCalendarListFailed, error_from_http(*failure));
    const auto& response = std::get<ns::HttpExchangeResponse>(result);
    auto page = google_calendar_page_read(response.status, response.body);
    if (!page) co_return page.error();
    for (auto& c : page->calendars) out.push_back(std::move(c));
    if (!page->next_page_token || page->next_page_token->empty()) co_return out;
    if (!tokens.accept(*page->next_page_token)) co_return err(kCalendarListPageLimit);
    token = std::move(page->next_page_token);
  }
}

std::optional<GoogleEventsRequest> google_export_request_next(const ExternalCalendar& calendar,
                                                              const std::map<std::string, GoogleAccess>& accesses) {
  if (calendar.kind != ExternalCalendarKind::Google) return std::nullopt;
  auto it = accesses.find(calendar.account);
  if (it == accesses.end()) return std::nullopt;
  return GoogleEventsRequest{it->second, calendar.remote_id};
}

std::vector<ExternalEvent> collect_external_events(std::vector<std::vector<ExternalEvent>> lists) {
  std::vector<ExternalEvent> out;
  for (auto& list : lists)
    for (auto& e : list) out.push_back(std::move(e));
  return out;
}

}  // namespace daxo_app_shared::external_calendars
