// The account's public identity (display name and public handle) at the
// identity service: the two text rules, the strict reader of every reply
// that carries an identity, the fetch, and the save.
//
// A save goes through a pending edit kept in secure storage under
// "tovracal.public_identity.pending." + the user UUID: it is written before
// the request leaves and removed only on a definite answer (a readable
// reply or "Fail"), so an edit whose answer was lost is sent again with the
// same request UUID and version when the user saves the same texts. Nothing
// else reads or removes it (a sign-out leaves it).
//
// Threads: the fetch and the save run inside client tasks on the
// asynchronous runtime and hold no lock of their own; the identity call and
// the reconnection take the auth-operation lock themselves. The validators
// are plain functions (they read the language only when they fail).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr TextId kDisplayNameRule{20, 131};
inline constexpr TextId kHandleRule{20, 132};
inline constexpr TextId kHandleUnavailable{14, 41};
inline constexpr TextId kUnreadablePendingEdit{13, 410};
inline constexpr TextId kAccountChangedReopen{13, 411};
inline constexpr TextId kPublicDetailsChangedElsewhere{13, 412};
inline constexpr TextId kHandleAlreadySet{13, 413};
inline constexpr TextId kChooseHandleFirst{13, 414};
inline constexpr TextId kHandleCannotChange{13, 415};

inline constexpr std::string_view kGetPublicIdentity = "EAAPI_GetPublicIdentity";
inline constexpr std::string_view kUpdateDisplayName = "EAAPI_UpdateDisplayName";
inline constexpr std::string_view kCompletePublicIdentity = "EAAPI_CompletePublicIdentity";
inline constexpr std::string_view kPendingEditKeyPrefix = "tovracal.public_identity.pending.";
inline constexpr std::string_view kInvalidIdentityResponse = "Invalid public identity response";
inline constexpr std::string_view kInvalidIdentityState = "Invalid public identity state";
inline constexpr std::string_view kInvalidIdentityVersion = "Invalid public identity version";
inline constexpr std::size_t kDisplayNameMaxScalars = 100;

struct PublicIdentity {
  std::string user_uuid{};
  // Without the leading "@"; empty while the identity is pending.
  std::string handle{};
  // As the server sent it (not trimmed).
  std::string display_name{};
  std::int64_t version = 0;
  bool complete = false;
  friend bool operator==(const PublicIdentity&, const PublicIdentity&) = default;
};

// One edit whose answer is not known yet.
struct PendingEdit {
  std::string user_uuid;
  std::string api;
  std::string display_name;
  std::optional<std::string> handle;
  std::int64_t version = 0;
  std::string request_uuid;
  friend bool operator==(const PendingEdit&, const PendingEdit&) = default;
};

// The display name to store: White_Space trimmed at both ends, 1 to 100
// scalar values, no character of category Cc or Cf. Else 20/131.
daxo::Result<std::string> validate_display_name(std::string_view text);
// The handle to store: trimmed, one leading "@" dropped, A-Z lower-cased,
// then 3 to 30 of a-z 0-9 "_" starting with a letter (else 20/132), not a
// reserved name (else 14/41).
daxo::Result<std::string> normalize_public_handle(std::string_view text);

// The integer texts of the version reader: an optional sign, then digits.
daxo::Result<std::int64_t> read_identity_version(std::string_view text);

// A reply to `operation` for `user_uuid`: "Identity: " + p2 for "Fail";
// "Invalid public identity response" for another echo, user or shape; the
// version reader's text; the state and version checks.
daxo::Result<PublicIdentity> read_public_identity_reply(const RObj& reply, std::string_view operation,
                                                        std::string_view user_uuid);

// The stored form: compact JSON, keys in field order.
std::string encode_pending_edit(const PendingEdit& edit);
// Unknown keys ignored, a missing "handle" is null; any other missing or
// duplicate key, or a wrong type, fails.
daxo::Result<PendingEdit> decode_pending_edit(std::string_view text);
std::string pending_edit_key(std::string_view user_uuid);
// A fresh version-7 request UUID (lower-case, hyphenated) for an identity
// request; empty only when the system's random source failed.
std::string new_request_uuid();

// EAAPI_GetPublicIdentity for the session copy.
daxo::async::Task<daxo::Result<PublicIdentity>> get_public_identity(SessionCredentials session);

// Saves the display name (no handle) or completes the identity (a handle),
// `baseline` being the identity shown when the editing began. After a
// completion the services are reconnected.
daxo::async::Task<daxo::Result<PublicIdentity>> submit_public_identity_edit(std::string display_name,
                                                                            std::optional<std::string> handle,
                                                                            SessionCredentials session,
                                                                            PublicIdentity baseline);

}  // namespace daxo_app_shared::zrcore
