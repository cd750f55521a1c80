// The request core of the calendar service client: every calendar operation
// reaches the calendar service through `veltan_post_envelope`, which stamps the
// envelope with the signed-in session, posts it, and turns the reply into the
// reply envelope or an error a user can read.
//
// Also here: the record every calendar operation is given (`VeltanClient`),
// the classification of operation names, the process-wide change revision
// that confirmed calendar changes raise, the saved change record of the change
// journal (`Operation`) and the process-wide unconfirmed-change notice.
//
// Secrets: request bodies carry the session token; only the operation label
// ever reaches the diagnostics, never a body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::veltan {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using Table = std::vector<Row>;
using Tables = std::vector<Table>;

// Every loop that follows a listing's pages stops here: a server whose total
// never ends cannot keep the client asking for ever.
inline constexpr std::uint64_t kVeltanPageLimit = 10000;
inline constexpr std::string_view kTooManyPages = "Veltan returned too many pages; retry";

inline constexpr std::string_view kNotAuthenticated = "Veltan client is not authenticated";

// What a calendar operation is given. Not an aggregate (see the g++ 12 note in
// docs/architecture.md): it is passed into awaited calls.
struct VeltanClient {
  zrcore::SessionCredentials session;
  // A UUID text naming one edit or delete action of the user; turns the
  // change journal on for the journaled operations.
  std::optional<std::string> edit_identity;
  ServiceClient service;

  VeltanClient() = default;
  VeltanClient(zrcore::SessionCredentials session_, std::optional<std::string> edit_identity_,
               ServiceClient service_)
      : session(std::move(session_)), edit_identity(std::move(edit_identity_)), service(std::move(service_)) {}
};

// A client for the signed-in session as copied now, with the shared service
// client and no edit identity.
VeltanClient veltan_client_for(zrcore::SessionCredentials session,
                               std::optional<std::string> edit_identity = std::nullopt);

// The type of a failed feedback submission that the server rejected (not a
// failure to reach it). Its display form is the message.
extern const daxo::ErrorKind kVeltanApiRejection;
// The type of every other failure for which the service answered and refused
// (an HTTP error status, or a decoded reply that is not "Success" for the
// operation): the request was not applied. A failure of another type (no
// reply, a reply that does not decode) leaves open whether a change was.
extern const daxo::ErrorKind kVeltanReplyRefused;

// One saved change of the change journal (see mutation_journal). Field order
// is the order of its stored JSON.
struct Operation {
  std::string owner;
  std::string api;
  std::string request_uuid;
  std::string key;
  std::vector<std::string> fields;
  Rows rows;
  std::optional<RObj> response;
  bool closed = false;
  bool observed = false;

  friend bool operator==(const Operation&, const Operation&) = default;
};

// Sends `operation` for the client's session: "Veltan client is not
// authenticated" when the primary login identifier, token or user UUID is
// empty (nothing sent); otherwise posts the envelope (req, p1 user UUID, p2
// token, p3 to p5 moved in) to the calendar service path and judges the
// reply:
// - HTTP 400 and above: the catalogue text for the reply's code, fallback
//   "<operation> HTTP <status>";
// - a reply that does not decode: "failed to decode <operation> response
//   JSON" over the decoder's error;
// - not "Success" for this operation (an empty req is read as the
//   operation): the catalogue text, fallback "<operation> failed"; for
//   "VAPI_SubmitFeedback" echoed, an error of kind kVeltanApiRejection,
//   except for a reply that rejects the session (a plain error: the service
//   did not judge the request).
// A reply that rejects the session clears exactly the session it was sent
// with. A confirmed event, recurrence, access revocation, import end,
// working-zone or calendar deletion change raises calendar_change_revision
// and wakes the UI.
daxo::async::Task<daxo::Result<RObj>> veltan_post_envelope(VeltanClient client, std::string operation,
                                                           std::vector<std::string> p3, Rows p4, Tables p5);

// Whether a reply rejects the session (p1 "Fail", p2 exactly "200003" or
// "210232").
bool is_session_rejected_reply(const RObj& reply) noexcept;

// Whether the operation changes calendar data (see the .cpp for the rule).
bool is_calendar_change_op(std::string_view operation) noexcept;
// Whether a confirmed `operation` raises the change revision.
bool raises_calendar_change_revision(std::string_view operation) noexcept;

// The process-wide change revision: starts at 0 and only grows.
std::uint64_t calendar_change_revision() noexcept;
void bump_calendar_change_revision() noexcept;

// The unconfirmed-change notice: the saved change whose result was never
// confirmed, with the display text of the error that left it so.
struct UnconfirmedChangeNotice {
  Operation operation;
  std::string error;
  friend bool operator==(const UnconfirmedChangeNotice&, const UnconfirmedChangeNotice&) = default;
};

// Replaces the notice.
void remember_unconfirmed_change(const Operation& operation, const daxo::Error& error);
// Empties the notice when it holds a change with the same owner and request
// identity; leaves any other notice alone.
void forget_unconfirmed_change(const Operation& operation);
// A copy of the notice, for the unconfirmed-change dialog.
std::optional<UnconfirmedChangeNotice> unconfirmed_change_notice();
// Empties the notice whatever it holds (tests, sign-out).
void clear_unconfirmed_change_notice();

}  // namespace daxo_app_shared::veltan
