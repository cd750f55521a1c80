/*
 * Reads and writes a recurring Google Calendar series over HTTP, with a SeriesTransport carrying
 * the client, the access token, the events URL and the account owner that the calls share.
 * Requests are sent only after the signed-in owner is compared with the one stored in the
 * transport. They then pass through one helper that adds the bearer token and hands back the raw
 * status and body, so callers can give 404, 410 or 412 their own meaning before the general JSON
 * reader runs. Patches and deletes depend on an etag the caller obtained earlier, which ties them
 * to the version it saw. The remaining helpers inspect or edit event JSON without any network
 * traffic.
 */
#include "external_calendars/google_series_transport/series_transport.hpp"

#include <set>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/ids/digest.hpp"
#include "core/ids/uuid.hpp"
#include "external_calendars/google_event_write.hpp"
#include "external_calendars/store.hpp"

namespace daxo_app_shared::external_calendars {

// Lets a caller tell a failed etag condition apart from other errors by kind instead of by
// message. Patch and delete produce it on status 412; the listing's own "changed while reading"
// error does not carry it.
const daxo::ErrorKind SeriesChanged{"SeriesChanged"};

namespace {

using json::JsonValue;

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// The signed-in account can change while a coroutine is suspended, so this runs right before a
// request is built, not once when the transport is made. A failure to look up the owner is
// returned as it is and also stops the request.
daxo::Status owner_guard(const SeriesTransport& transport) {
  auto signed_in = connected_calendars_owner();
  if (!signed_in) return signed_in.error();
  if (*signed_in != transport.owner) return err(kAccountChangedBeforeSaving);
  return daxo::ok_status();
}

// An HTTP reply of whatever status the callers must still judge; a 404 or 412 arrives here as an
// Answer, not as an error.
struct Answer {
  std::uint16_t status = 0;
  std::string body;
};

// Sends with the bearer token on the transport's client.
daxo::async::Task<daxo::Result<Answer>> send(const SeriesTransport& transport, ns::HttpExchangeRequest request) {
  request.own_headers.emplace_back("Authorization", "Bearer " + transport.access->access_token);
  ns::HttpExchangeResult result = co_await transport.client->exchange(std::move(request));
  if (auto* failure = std::get_if<ns::HttpExchangeFailure>(&result)) co_return error_from_http(*failure);
  auto& response = std::get<ns::HttpExchangeResponse>(result);
  co_return Answer{response.status, std::move(response.body)};
}

void append_query(std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The first pair list on a URL starts with '?', later ones continue with '&', so a URL that
  // already has a query can be extended.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += form_encode_pairs(pairs);
}

// An etag a conditional write can rely on: an empty one is no condition at
// all and "*" matches any version.
daxo::Status usable_etag(std::string_view etag) {
  if (etag.empty() || etag == "*") return err(std::string(kEventHasNo) + "etag");
  return daxo::ok_status();
}

}  // namespace

// Returns a reference into the object, so the object must outlive the result. A missing member, an
// explicit null and a non-object input all look the same to the caller: null.
const JsonValue& json_member(const JsonValue& object, std::string_view name) {
  // Static so that the returned reference stays valid after the call ends.
  static const JsonValue kNull;
  if (!object.is_object()) return kNull;
  // The object map compares keys transparently: no key text is built.
  const auto& members = object.get_ref<const JsonValue::object_t&>();
  auto it = members.find(name);
  return it == members.end() ? kNull : it->second;
}

bool json_is_text(const JsonValue& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Writes the raw UUID bytes as lowercase hex without dashes, so 16 bytes become 32 characters.
daxo::Result<std::string> split_random_id() {
  auto uuid = ids::new_uuid_v4();
  if (!uuid) return uuid.error();
  return ids::lower_hex(uuid->data(), uuid->size());
}

daxo::Error series_changed_error(std::string_view message) { return daxo::Error(SeriesChanged, std::string(message)); }

daxo::Result<SeriesTransport> series_transport_new(GoogleAccess access, std::string calendar_id, std::string owner) {
  auto endpoints = google_endpoints();
  if (!endpoints) return endpoints.error();
  auto client = google_http_client();
  if (!client) return client.error();
  SeriesTransport transport;
  // The id has to be encoded into the URL before it is moved into the transport below.
  transport.events_url = endpoints->calendar_api_base + "/calendars/" + form_encode(calendar_id) + "/events";
  // Held through a shared pointer to const, so copies of the transport use the same token data and
  // cannot alter it.
  transport.access = std::make_shared<const GoogleAccess>(std::move(access));
  transport.calendar_id = std::move(calendar_id);
  transport.owner = std::move(owner);
  transport.client = std::move(client).value();
  return transport;
}

std::string google_event_url(const SeriesTransport& transport, std::string_view event_id) {
  return transport.events_url + "/" + form_encode(event_id);
}

// With conferenceDataVersion=1 Google honours conference data in the body; at the default of 0 it
// ignores it. Insert and patch both need this, while delete sends no body and skips it.
void google_write_query(ns::HttpExchangeRequest& request) {
  append_query(request.url, {{"supportsAttachments", "true"}, {"conferenceDataVersion", "1"}});
}

// Missing, non-string and empty values are refused alike, and the error text ends with the
// member's name, for example "iCalUID".
daxo::Result<std::string> google_event_required_text(const JsonValue& event, std::string_view member) {
  if (event.is_object()) {
    auto it = event.find(std::string(member));
    if (it != event.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return err(std::string(kEventHasNo) + std::string(member));
}

daxo::async::Task<daxo::Result<std::optional<JsonValue>>> series_get_event(const SeriesTransport& transport,
                                                                          std::string event_id) {
  if (auto st = owner_guard(transport); !st) co_return st.error();
  ns::HttpExchangeRequest request = http_request_new("GET", google_event_url(transport, event_id));
  daxo::Result<Answer> answer = co_await send(transport, std::move(request));
  if (!answer) co_return answer.error();
  // Not found is an empty optional rather than an error, so the caller decides what absence means.
  if (answer->status == 404) co_return std::optional<JsonValue>();
  // A 410 is turned into a minimal event with only an id and a cancelled status. Callers that test
  // the status then treat it like any other cancelled event, but must not expect an etag or
  // iCalUID in it.
  if (answer->status == 410) {
    JsonValue gone = JsonValue::object();
    gone["id"] = event_id;
    gone["status"] = "cancelled";
    co_return std::optional<JsonValue>(std::move(gone));
  }
  auto value = google_read_json_response(answer->status, answer->body);
  if (!value) co_return value.error();
  co_return std::optional<JsonValue>(std::move(value).value());
}

// Returns the master together with its separately stored occurrences. It reads the master first,
// pages through events sharing its iCalUID, then checks that the listed master still matches the
// first read. On any failure the partial list is discarded.
daxo::async::Task<daxo::Result<std::vector<JsonValue>>> google_series_list_instances(const SeriesTransport& transport,
                                                                                    std::string master_id) {
  daxo::Result<std::optional<JsonValue>> read = co_await series_get_event(transport, master_id);
  if (!read) co_return read.error();
  if (!*read || !google_event_not_cancelled((*read)->value("status", JsonValue()))) co_return err(kSeriesDeleted);
  const JsonValue master = std::move(**read);
  auto uid = google_event_required_text(master, "iCalUID");
  if (!uid) co_return uid.error();
  // Remembered from before the paging starts, as the reference for the final comparison.
  const JsonValue master_etag = master.value("etag", JsonValue());

  std::vector<JsonValue> listed;
  std::unordered_set<std::string> seen_ids;
  std::set<std::string> seen_tokens;
  std::optional<std::string> token;
  while (true) {
    if (auto st = owner_guard(transport); !st) co_return st.error();
    // singleEvents=false asks for stored records instead of expanded occurrences. showDeleted=true
    // keeps cancelled records in the pages, so removed occurrences are seen too.
    std::vector<std::pair<std::string, std::string>> query{
        {"iCalUID", *uid}, {"singleEvents", "false"}, {"showDeleted", "true"}, {"maxResults", "2500"}};
    if (token) query.emplace_back("pageToken", *token);
    std::string url = transport.events_url;
    append_query(url, query);
    ns::HttpExchangeRequest request = http_request_new("GET", std::move(url));
    daxo::Result<Answer> answer = co_await send(transport, std::move(request));
    if (!answer) co_return answer.error();
    auto page = google_read_json_response(answer->status, answer->body);
    if (!page) co_return page.error();
    // A page that is not an object gets end() here and is rejected on the next line. An empty
    // items array is accepted, a missing one is not.
    auto items = page->is_object() ? page->find("items") : page->end();
    if (!page->is_object() || items == page->end() || !items->is_array()) co_return err(kSeriesResponseInvalid);
    for (const JsonValue& item : *items) {
      if (!item.is_object()) continue;
      const JsonValue id_value = item.value("id", JsonValue());
      const JsonValue parent = item.value("recurringEventId", JsonValue());
      // The query selects by iCalUID alone, so an item stays only if it is the master or names the
      // master as its parent.
      const bool kept = (id_value.is_string() && id_value.get_ref<const std::string&>() == master_id) ||
                        (parent.is_string() && parent.get_ref<const std::string&>() == master_id);
      if (!kept) continue;
      auto id = google_event_required_text(item, "id");
      if (!id) co_return id.error();
      // The set spans all pages, so an id that returns on a later page ends the listing instead of
      // being counted twice.
      if (!seen_ids.insert(*id).second) co_return err(kSeriesRecordRepeated);
      // Tested before the push, which leaves room for the master beside the others. With a limit
      // of 3, four records fit and the fifth fails.
      if (listed.size() > kSeriesListingMaxOthers) co_return err(kTooManyOverrides);
      listed.push_back(item);
    }
    auto next = page->find("nextPageToken");
    if (next == page->end() || !next->is_string() || next->get_ref<const std::string&>().empty()) break;
    // Stops endless paging, either by token count or when a token comes round again. With a limit
    // of 2, three pages can be read, and a third page that names yet another token fails.
    if (seen_tokens.size() >= kSeriesListingMaxTokens || !seen_tokens.insert(next->get<std::string>()).second)
      co_return err(kSeriesPageLimit);
    token = next->get<std::string>();
  }
  // A matching etag and a live status show that the master did not change between the first read
  // and the listing. If the master is absent from the pages, the flag stays false and the result
  // is refused.
  bool master_found = false;
  for (const JsonValue& item : listed) {
    if (item.value("id", "") != master_id) continue;
    master_found = item.value("etag", JsonValue()) == master_etag &&
                   google_event_not_cancelled(item.value("status", JsonValue()));
    break;
  }
  if (!master_found) co_return err(kSeriesChangedWhileReading);
  co_return listed;
}

// ----- markers ------------------------------------------------------------------

bool google_event_not_cancelled(const JsonValue& status) {
  // Only the exact text "cancelled" counts; a missing or non-string status is treated as live.
  return !(status.is_string() && status.get_ref<const std::string&>() == "cancelled");
}

// Any level that is absent or of the wrong type gives nullopt. An empty string is still returned
// as a marker, so callers should test for presence and not for length.
std::optional<std::string> split_operation_marker(const JsonValue& event) {
  if (!event.is_object()) return std::nullopt;
  auto properties = event.find("extendedProperties");
  if (properties == event.end() || !properties->is_object()) return std::nullopt;
  auto own = properties->find("private");
  if (own == properties->end() || !own->is_object()) return std::nullopt;
  auto marker = own->find(std::string(kSplitOperationProperty));
  if (marker == own->end() || !marker->is_string()) return std::nullopt;
  return marker->get<std::string>();
}

// Carries the source's private and shared maps into the patch, with the patch's own entries
// winning. Source {a:1, b:2} and patch {b:3} give {a:1, b:3}. The patch is left alone where the
// source has no such map.
void extended_properties_merge(JsonValue& patch, const JsonValue& source) {
  const JsonValue* from = nullptr;
  if (source.is_object()) {
    auto it = source.find("extendedProperties");
    if (it != source.end() && it->is_object()) from = &*it;
  }
  for (const char* name : {"private", "shared"}) {
    if (!from) break;
    auto map = from->find(name);
    if (map == from->end() || !map->is_object()) continue;
    if (!patch.is_object()) patch = JsonValue::object();
    JsonValue& target = patch["extendedProperties"];
    if (!target.is_object()) target = JsonValue::object();
    // Starts from a copy of the source map, so the overlay below replaces equal keys and the
    // source itself stays unchanged.
    JsonValue merged = *map;
    auto own = target.find(name);
    if (own != target.end() && own->is_object())
      for (auto entry = own->begin(); entry != own->end(); ++entry) merged[entry.key()] = entry.value();
    target[name] = std::move(merged);
  }
}

// Levels that are missing or not objects are replaced by empty ones; other entries in existing
// objects remain. Since extended_properties_merge favours the patch, a value set here survives
// whether it is set before or after the merge.
void private_property_set(JsonValue& value, std::string_view name, std::string_view text) {
  if (!value.is_object()) value = JsonValue::object();
  JsonValue& properties = value["extendedProperties"];
  if (!properties.is_object()) properties = JsonValue::object();
  JsonValue& own = properties["private"];
  if (!own.is_object()) own = JsonValue::object();
  own[std::string(name)] = std::string(text);
}

// ----- writes -------------------------------------------------------------------

daxo::async::Task<daxo::Result<JsonValue>> series_insert_event(const SeriesTransport& transport, JsonValue body) {
  if (auto st = owner_guard(transport); !st) co_return st.error();
  // There is no earlier version to match for a new event, so no If-Match header is sent.
  ns::HttpExchangeRequest request = http_request_new("POST", transport.events_url);
  google_write_query(request);
  http_request_with_json(request, body);
  daxo::Result<Answer> answer = co_await send(transport, std::move(request));
  if (!answer) co_return answer.error();
  co_return google_read_json_response(answer->status, answer->body);
}

// Fetches a single page and returns its whole JSON. The caller drives the paging by passing the
// page's nextPageToken back in. originalStart selects by the scheduled start, so an occurrence
// that was moved is still found under its old time.
daxo::async::Task<daxo::Result<JsonValue>> series_list_occurrence_instances(const SeriesTransport& transport,
                                                                           std::string recurring_id,
                                                                           std::string original_start,
                                                                           std::optional<std::string> page_token) {
  if (auto st = owner_guard(transport); !st) co_return st.error();
  std::string url = google_event_url(transport, recurring_id) + "/instances";
  std::vector<std::pair<std::string, std::string>> query{
      {"originalStart", original_start}, {"showDeleted", "true"}, {"maxResults", "2500"}};
  if (page_token) query.emplace_back("pageToken", *page_token);
  append_query(url, query);
  ns::HttpExchangeRequest request = http_request_new("GET", std::move(url));
  daxo::Result<Answer> answer = co_await send(transport, std::move(request));
  if (!answer) co_return answer.error();
  co_return google_read_json_response(answer->status, answer->body);
}

daxo::async::Task<daxo::Result<JsonValue>> series_patch_event(const SeriesTransport& transport, std::string event_id,
                                                             std::string etag, JsonValue patch) {
  if (auto st = owner_guard(transport); !st) co_return st.error();
  // An unusable etag is refused before anything is sent, because the write would otherwise
  // overwrite changes the caller has not seen.
  if (auto st = usable_etag(etag); !st) co_return st.error();
  ns::HttpExchangeRequest request = http_request_new("PATCH", google_event_url(transport, event_id));
  google_write_query(request);
  request.own_headers.emplace_back("If-Match", etag);
  http_request_with_json(request, patch);
  daxo::Result<Answer> answer = co_await send(transport, std::move(request));
  if (!answer) co_return answer.error();
  // Picked out before the general reader so that the caller receives the SeriesChanged kind.
  if (answer->status == 412) co_return series_changed_error(kEventChangedDuringOperation);
  co_return google_read_json_response(answer->status, answer->body);
}

daxo::async::Task<daxo::Status> series_delete_event(const SeriesTransport& transport, std::string event_id,
                                                    std::string etag) {
  if (auto st = owner_guard(transport); !st) co_return st.error();
  if (auto st = usable_etag(etag); !st) co_return st.error();
  ns::HttpExchangeRequest request = http_request_new("DELETE", google_event_url(transport, event_id));
  request.own_headers.emplace_back("If-Match", etag);
  daxo::Result<Answer> answer = co_await send(transport, std::move(request));
  if (!answer) co_return answer.error();
  const std::uint16_t status = answer->status;
  // An event that is already gone counts as deleted, so repeating a delete whose reply was lost
  // still succeeds.
  if ((status >= 200 && status <= 299) || status == 404 || status == 410) co_return daxo::ok_status();
  if (status == 412) co_return series_changed_error(kOccurrenceChangedDuringOperation);
  // The reader is used here for its error. Should it parse the body without one, the status was
  // still not a success, so a general error is returned instead of ok.
  auto failed = google_read_json_response(status, answer->body);
  if (!failed) co_return failed.error();
  co_return err(kInvalidData);
}

}  // namespace daxo_app_shared::external_calendars
