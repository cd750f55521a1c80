// The series engine's own connection to the Google Calendar API: reading one
// event, listing a whole recurring series in one consistent pass, and the
// conditional writes with which a split changes the series. Every request
// first checks that the signed-in user is still the one the transport was
// built for; every write of an existing event carries If-Match with the
// etag the caller recorded, and a refused condition is a `SeriesChanged`
// error, never a retry.
//
// Runs on the task runtime under `series_split_lock`, one request at a time;
// the transport is read-only once built. The bearer token goes only to the
// Calendar API base of the service settings and is never logged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "external_calendars/google_access.hpp"
#include "quorrel_app/native_services/http_client.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kSeriesDeleted = "The Google series was deleted";
inline constexpr std::string_view kSeriesResponseInvalid = "Google series response is invalid";
inline constexpr std::string_view kSeriesRecordRepeated = "Google repeated a series record; reopen the editor";
inline constexpr std::string_view kTooManyOverrides = "Too many Google overrides for one series split";
inline constexpr std::string_view kSeriesPageLimit = "Google repeated or exceeded the series page limit";
inline constexpr std::string_view kSeriesChangedWhileReading =
    "The Google series changed while reading its occurrences; reopen it";
inline constexpr std::string_view kEventChangedDuringOperation =
    "Google event changed during this operation; its newer version has been preserved";
inline constexpr std::string_view kOccurrenceChangedDuringOperation =
    "Google occurrence changed during this operation; its newer edit has been preserved";
inline constexpr std::string_view kEventHasNo = "Google event has no ";

// Items kept by one series listing beyond the master, and pages followed.
inline constexpr std::size_t kSeriesListingMaxOthers = 1000;
inline constexpr std::size_t kSeriesListingMaxTokens = 128;

// A Google series or occurrence changed remotely since the plan or the last
// step; told apart from other failures by kind, never by text.
extern const daxo::ErrorKind SeriesChanged;
daxo::Error series_changed_error(std::string_view message);
inline bool is_series_changed(const daxo::Error& error) { return error.is(SeriesChanged); }

struct SeriesTransport {
  std::string events_url;  // <api base>/calendars/<form-encoded id>/events
  std::shared_ptr<const GoogleAccess> access;
  std::string calendar_id;
  std::string owner;
  std::shared_ptr<ns::HttpClient> client;
};

daxo::Result<SeriesTransport> series_transport_new(GoogleAccess access, std::string calendar_id, std::string owner);

// events_url + "/" + the form-encoded id.
std::string google_event_url(const SeriesTransport& transport, std::string_view event_id);
// Appends supportsAttachments=true&conferenceDataVersion=1 to the URL's query.
void google_write_query(ns::HttpExchangeRequest& request);

// A member of an object (JSON null when absent or not an object), and
// whether a value is exactly the text.
const json::JsonValue& json_member(const json::JsonValue& object, std::string_view name);
bool json_is_text(const json::JsonValue& value, std::string_view text);
// A random version-4 UUID as 32 lower-case hexadecimal digits: a split's
// operation id, a scope choice's request identity.
daxo::Result<std::string> split_random_id();

// The member as a non-empty text, else "Google event has no <member>".
daxo::Result<std::string> google_event_required_text(const json::JsonValue& event, std::string_view member);

// The event; none for 404; for 410 {"id": id, "status": "cancelled"}.
daxo::async::Task<daxo::Result<std::optional<json::JsonValue>>> series_get_event(const SeriesTransport& transport,
                                                                                std::string event_id);
// The master and every individually stored occurrence (cancelled ones
// included), in Google's order. At most 1001 events and 129 pages.
daxo::async::Task<daxo::Result<std::vector<json::JsonValue>>> google_series_list_instances(
    const SeriesTransport& transport, std::string master_id);

// ----- writes and the marker helpers ------------------------------------------

inline constexpr std::string_view kSplitOperationProperty = "tovraSplitOperation";
inline constexpr std::string_view kSplitExceptionProperty = "tovraSplitException";

// False only for the exact text "cancelled".
bool google_event_not_cancelled(const json::JsonValue& status);
// The event's private `tovraSplitOperation`, when it is a text.
std::optional<std::string> split_operation_marker(const json::JsonValue& event);
// The source's private and shared extended properties under the patch's own
// entries (the patch's value wins on the same key).
void extended_properties_merge(json::JsonValue& patch, const json::JsonValue& source);
// Sets one private extended property, making the objects on the way.
void private_property_set(json::JsonValue& value, std::string_view name, std::string_view text);

daxo::async::Task<daxo::Result<json::JsonValue>> series_insert_event(const SeriesTransport& transport,
                                                                    json::JsonValue body);
// One page of the series' instances at one original start.
daxo::async::Task<daxo::Result<json::JsonValue>> series_list_occurrence_instances(
    const SeriesTransport& transport, std::string recurring_id, std::string original_start,
    std::optional<std::string> page_token);
// Conditional on `etag`: an empty or "*" etag is refused before anything is
// sent (neither is a precondition).
daxo::async::Task<daxo::Result<json::JsonValue>> series_patch_event(const SeriesTransport& transport,
                                                                   std::string event_id, std::string etag,
                                                                   json::JsonValue patch);
// Conditional as the patch; 404 and 410 count as done.
daxo::async::Task<daxo::Status> series_delete_event(const SeriesTransport& transport, std::string event_id,
                                                    std::string etag);

}  // namespace daxo_app_shared::external_calendars
