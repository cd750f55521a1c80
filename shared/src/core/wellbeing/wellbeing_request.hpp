// The record of one wellbeing call, its JSON form (kept in the outbox
// journal), its request envelope, and the checks a record must pass before it
// is sent or queued.
//
// Envelope: req = the operation, p1 = the user UUID, p2 = the session token,
// p3 = "1" (the protocol marker), generation, operation uuid, write receipt,
// parameters; p4 = one two-text row per batch item. The envelope holds the
// session token and the user's own texts: it is never logged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/robj/robj.hpp"
#include "core/wellbeing/wellbeing_outcome.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::wellbeing {

// The protocol marker at the head of every request's and reply's p3.
inline constexpr std::string_view kProtocolMarker = "1";
inline constexpr std::size_t kMaxBatchItems = 100;
// The largest encoded request envelope and the largest reply body.
inline constexpr std::size_t kMaxEnvelopeBytes = 1'048'576;
// Room kept for a write receipt that the outbox puts in before each send.
inline constexpr std::size_t kReceiptAllowance = 16'384;

struct WellbeingRequest {
  std::string api;
  // The cache generation the request was prepared against.
  std::string generation;
  // Empty for a read; a fresh version-4 UUID for a mutation, the same on
  // every send of it.
  std::string operation_uuid;
  // Put in by the outbox right before a send.
  std::string write_receipt;
  // The parameters: one JSON object as compact text.
  std::string payload_json;
  // Sub-items: item UUID and the item's parameters (an object's text).
  std::vector<std::pair<std::string, std::string>> batch;

  friend bool operator==(const WellbeingRequest&, const WellbeingRequest&) = default;
};

// The failure kinds of a wellbeing call (their numbers are the codes).
enum class WellbeingGateError : std::uint8_t {
  Transport = 0,
  Invalid = 1,
  NoSession = 2,
  SessionChanged = 3,
  TooLarge = 4,
};

// Lower-case hyphenated 36-character UUID text, not the nil UUID.
bool is_canonical_uuid(std::string_view text) noexcept;
// Whether `text` names a UUID in one of the standard forms (hyphenated, 32
// digits, braced, URN; either case) that is not the nil UUID.
bool is_non_nil_uuid_any_form(std::string_view text);
// Begins "VAPI_" and contains "Wellbeing", "ThreeGoodThings" or "Affirmation".
bool is_wellbeing_operation_name(std::string_view name) noexcept;
// Whether `text` is one JSON value (an object when `object_only`) with only
// white space around it, by the strict reader's rules and depth; a key given
// twice in any object fails too.
bool is_json_text(std::string_view text, bool object_only);
inline bool is_json_object_text(std::string_view text) { return is_json_text(text, true); }

struct WellbeingEnvelope {
  std::string operation;
  RObj envelope;
};

// The envelope of `request` under `credentials` (only their user UUID and
// session token are read), or Invalid when the name rule fails, the batch has
// more than 100 items or the parameters are not one JSON object.
Outcome<WellbeingEnvelope, WellbeingGateError> wellbeing_request_to_envelope(
    const WellbeingRequest& request, const zrcore::SessionCredentials& credentials);

enum class PendingRequestCheck : std::uint8_t { Ok, GenerationMismatch, Invalid };

// Whether `request` may stand in an outbox journal of `journal_generation`:
// same generation byte for byte, a canonical operation uuid, the name rule,
// at most 100 batch items, parameters and item parameters JSON objects, and
// item UUIDs canonical, distinct and not the operation uuid.
PendingRequestCheck wellbeing_pending_request_check(std::string_view journal_generation,
                                                    const WellbeingRequest& request);

// Appends the JSON form: one object with the six keys in field order, batch
// items as two-string arrays, compact.
void write_wellbeing_request_json(std::string& out, const WellbeingRequest& request);
// Reads one JSON form at the reader's position: all six keys required,
// unknown keys skipped, a key given twice an error.
daxo::Status read_wellbeing_request_json(json::JsonReader& reader, WellbeingRequest& out);
// A whole text holding one request.
daxo::Result<WellbeingRequest> parse_wellbeing_request_json(std::string_view text);

// A read (or preview) request: `params` must be a JSON object and `name`
// pass the name rule, else none. The parameters are written compact, keys
// in byte order.
std::optional<WellbeingRequest> wellbeing_request_new(std::string_view name, std::string_view generation,
                                                      const json::JsonValue& params);
// The same with a fresh random operation uuid: a mutation.
std::optional<WellbeingRequest> wellbeing_request_with_operation_uuid(std::string_view name,
                                                                      std::string_view generation,
                                                                      const json::JsonValue& params);
// A copy (requests are plain values; named for the callers that keep one).
inline WellbeingRequest wellbeing_request_clone(const WellbeingRequest& request) { return request; }

enum class RequestSize : std::uint8_t { Ok, TooLarge, Invalid };

// Whether the request's envelope fits once a write receipt is put in: its
// encoded length plus 16,384 bytes less the request's own receipt (nothing
// added past that) may be at most 1,048,576 bytes. Invalid when the envelope
// cannot be built or encoded.
RequestSize wellbeing_request_check_size(const WellbeingRequest& request,
                                         const zrcore::SessionCredentials& credentials);

}  // namespace daxo_app_shared::wellbeing
