// One bug report or feature request for the maker, sent through the calendar
// service ("VAPI_SubmitFeedback"): the record, its stored JSON form, its
// checks with the texts the user sees, the send and the judgement of its
// reply, and the client task that runs one send and hands the outcome to a
// dialog's slot.
//
// A request keeps its `request_uuid` for life: a send whose result is unclear
// leaves the record unchanged, and the retry sends the very same record, so
// the service can recognise one it already holds. Only a confirmation or a
// rejection ends a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/robj/robj.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::shell::feedback {

inline constexpr std::string_view kSubmitFeedbackOperation = "VAPI_SubmitFeedback";
inline constexpr std::string_view kClientIdentification = "tovra-client-cal";
inline constexpr std::string_view kKindBug = "bug";
inline constexpr std::string_view kKindFeature = "feature";
// Limits in UTF-8 bytes of the untrimmed texts.
inline constexpr std::size_t kTitleLimit = 240;
inline constexpr std::size_t kDescriptionLimit = 12000;
inline constexpr std::size_t kClientFieldLimit = 96;

// Field order is the order of the stored JSON, of its array form and of the
// checks.
struct FeedbackRequest {
  std::string kind;
  std::string title;
  std::string description;
  std::string client_version;
  std::string client_platform;
  std::string request_uuid;
  friend bool operator==(const FeedbackRequest&, const FeedbackRequest&) = default;
};

// Kind "bug", empty texts, the program's version, "linux" and a new random
// version-4 uuid (36 characters, lower case).
FeedbackRequest feedback_request_new();
// A new version-4 uuid as hyphenated lower-case text.
std::string new_request_uuid();

// Compact JSON: {"kind":…,"title":…,"description":…,"client_version":…,
// "client_platform":…,"request_uuid":…}.
std::string feedback_request_to_json(const FeedbackRequest& request);
// Reads the object form (keys in any order, unknown keys skipped, each of
// the six required once, all strings) or an array of exactly six strings;
// white space may surround the value, nothing else may follow.
daxo::Result<FeedbackRequest> feedback_request_from_json(std::string_view text);

// Success (none) or the text of the first failing check, in the language
// of the local settings: kind, title, description, then the fields the user
// never types (uuid in any standard form, version and platform lengths).
std::optional<std::string> feedback_request_validate(const FeedbackRequest& request);

// The envelope's nine p3 texts: kind, trimmed title, trimmed description,
// the client identification twice, version, platform, "", uuid.
std::vector<std::string> feedback_envelope_texts(const FeedbackRequest& request);

enum class FeedbackOutcomeKind : std::uint8_t { Confirmed, Rejected, Unconfirmed };
struct FeedbackSubmitOutcome {
  FeedbackOutcomeKind kind = FeedbackOutcomeKind::Unconfirmed;
  // A rejection's text in the user's language; empty otherwise.
  std::string message;
  friend bool operator==(const FeedbackSubmitOutcome&, const FeedbackSubmitOutcome&) = default;
};

// The judgement of a send's result: Confirmed exactly for a reply whose p2
// is "200000" and whose p3 holds 12 texts, the first a UUID; Rejected for
// the service's failure reply to this operation (kVeltanApiRejection);
// anything else is Unconfirmed.
FeedbackSubmitOutcome feedback_outcome_of(const daxo::Result<RObj>& sent);

// Checks again (a failure is Rejected with its text and nothing is sent),
// then sends and judges the reply.
daxo::async::Task<FeedbackSubmitOutcome> veltan_submit_feedback(veltan::VeltanClient client, FeedbackRequest request);

using FeedbackTaskSlot = ClientTaskSlotHandle<FeedbackSubmitOutcome>;

// Starts one send in `slot` with the status "Submitting…" (the shared
// service client, the captured session, a copy of the request); refused
// while a task of the slot is in flight.
daxo::Status feedback_submit_start(const FeedbackTaskSlot& slot, zrcore::SessionCredentials session,
                                   FeedbackRequest request);

// Under the slot's lock: whether an outcome waits, and taking it.
bool client_task_slot_has_result(const FeedbackTaskSlot& slot);
std::optional<FeedbackSubmitOutcome> client_task_slot_take_result(const FeedbackTaskSlot& slot);

}  // namespace daxo_app_shared::shell::feedback
