/*
 * Posts one envelope per call and sorts the outcome into a confirmed reply, a refusal, or an error
 * that leaves the result open. The posting coroutine leans on the classifiers here: the session
 * check decides whether the stored session is dropped, and the operation name rules decide whether
 * a success raises the change revision. Process-wide state sits behind accessor functions: an
 * atomic counter, and one notice slot guarded by its own mutex. The posting path does not touch
 * the notice slot, which is filled and emptied through separate functions.
 */
#include "core/veltan/request_core/request_core.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

const daxo::ErrorKind kVeltanApiRejection{"VeltanApiRejection"};
const daxo::ErrorKind kVeltanReplyRefused{"VeltanReplyRefused"};

namespace {

constexpr std::string_view kSubmitFeedback = "VAPI_SubmitFeedback";

// `substr` clamps the count to the text's length, so a text shorter than the prefix compares
// unequal instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

// The function-local static is set up on first use, so the counter does not depend on the
// initialization order of other globals.
std::atomic<std::uint64_t>& revision_cell() {
  static std::atomic<std::uint64_t> cell{0};
  return cell;
}

struct NoticeCell {
  std::mutex lock;
  std::optional<UnconfirmedChangeNotice> notice;
};
// The cell is allocated once and never destroyed, so code that still runs during process exit can
// take the lock.
NoticeCell& notice_cell() {
  static NoticeCell* cell = new NoticeCell();  // lives for the whole process
  return *cell;
}

}  // namespace

VeltanClient veltan_client_for(zrcore::SessionCredentials session, std::optional<std::string> edit_identity) {
  return VeltanClient(std::move(session), std::move(edit_identity), shared_service_client());
}

bool is_session_rejected_reply(const RObj& reply) noexcept { return zrcore::reply_rejects_session(reply); }

bool is_calendar_change_op(std::string_view operation) noexcept {
  if (!starts_with(operation, "VAPI_")) return false;
  // The prefix test above guarantees at least five characters, so this `substr` cannot throw
  // inside a `noexcept` function.
  const std::string_view rest = operation.substr(5);
  static constexpr std::string_view kVerbs[] = {"Create", "Patch",  "Delete",     "Set",  "Remove",
                                                "Revoke", "Grant", "BatchApply", "Split"};
  // The verb must lead the name, while the noun may stand anywhere after the prefix.
  // "VAPI_SplitRecurringSeries" passes through "Split" and "Recurr"; "VAPI_CreateWellbeingHabit"
  // has a verb but none of the nouns.
  for (std::string_view verb : kVerbs) {
    if (!starts_with(rest, verb)) continue;
    if (contains(rest, "Calendar") || contains(rest, "Event") || contains(rest, "Recurr") ||
        contains(rest, "WorkingTimeZone")) {
      return true;
    }
    // None of the verbs is a prefix of another, so once one has matched no later one can.
    break;
  }
  // "Finish" and "Cancel" are not in the verb list, so the two import endings are matched by their
  // full names.
  return operation == "VAPI_FinishCalendarImport" || operation == "VAPI_CancelCalendarImport";
}

bool raises_calendar_change_revision(std::string_view operation) noexcept {
  if (!is_calendar_change_op(operation)) return false;
  // Event and recurrence changes raise the revision whatever their verb. Of the other calendar
  // changes just the names listed below do, so "VAPI_PatchCalendar" is a change that leaves the
  // revision alone.
  if (contains(operation, "Event") || contains(operation, "Recurr")) return true;
  return operation == "VAPI_RevokeCalendarAccess" || operation == "VAPI_FinishCalendarImport" ||
         operation == "VAPI_CancelCalendarImport" || operation == "VAPI_SetWorkingTimeZone" ||
         operation == "VAPI_DeleteCalendar";
}

// The acquire load pairs with the release half of the increment: a thread that sees the new number
// also sees what the bumping thread wrote before it.
std::uint64_t calendar_change_revision() noexcept { return revision_cell().load(std::memory_order_acquire); }
void bump_calendar_change_revision() noexcept { revision_cell().fetch_add(1, std::memory_order_acq_rel); }

daxo::async::Task<daxo::Result<RObj>> veltan_post_envelope(VeltanClient client, std::string operation,
                                                           std::vector<std::string> p3, Rows p4, Tables p5) {
  // This refers into the by-value parameter, which the coroutine frame owns, so it stays valid
  // across the await and still names the session that was sent.
  const zrcore::SessionCredentials& session = client.session;
  // 1. The session must be complete; nothing is built or sent otherwise.
  if (session.primary_login_identifier.empty() || session.session_token.empty() || session.user_uuid.empty()) {
    co_return daxo::make_error_owned(std::string(kNotAuthenticated));
  }
  // 2. The envelope.
  RObj envelope;
  envelope.req = operation;
  envelope.p1 = session.user_uuid;
  envelope.p2 = session.session_token;
  envelope.p3 = std::move(p3);
  envelope.p4 = std::move(p4);
  envelope.p5 = std::move(p5);
  // 3. The address.
  daxo::Result<std::string> url = zrsockets_service_url(client.service.base_url, operation);
  DAXO_CO_TRY_STATUS(url);
  // 4. The body.
  daxo::Result<std::string> body = robj_encode_to_string(envelope);
  if (!body.ok()) {
    co_return daxo::make_error_with_context("failed to encode RObj to JSON", std::move(body).error());
  }
  envelope = RObj{};  // the body holds it now
  // 5. The post; only the operation label reaches the diagnostics.
  ServiceClient service = client.service;
  std::string label = operation + " send";
  daxo::Result<HttpJsonResponse> posted = co_await zrsockets_post_robj(
      std::move(service), std::move(url).value(), std::move(body).value(), operation, std::move(label));
  DAXO_CO_TRY_STATUS(posted);
  const unsigned status = posted->status;
  std::string reply_body = std::move(posted->body);

  // 6. HTTP 400 and above.
  if (status >= 400) {
    std::string fallback = operation + " HTTP " + std::to_string(status);
    daxo::Result<RObj> decoded = robj_decode(reply_body);
    // The status alone is a refusal, so an unreadable body does not leave the outcome open. Status
    // 500 with the body "oops" gives "VAPI_PatchEvent HTTP 500".
    if (!decoded.ok()) co_return daxo::Error(kVeltanReplyRefused, std::move(fallback));
    RObj& reply = decoded.value();
    if (reply.req.empty()) reply.req = operation;
    note_app_update_required(reply);
    if (is_session_rejected_reply(reply)) {
      // The identity and token that were sent are passed on, because the stored session may have
      // been replaced during the await.
      zrcore::zrcore_handle_rejected_session(session.user_uuid, session.session_token);
    }
    co_return daxo::Error(kVeltanReplyRefused, response_message_for_code(reply, fallback));
  }

  // 7. Below 400.
  daxo::Result<RObj> decoded = robj_decode(reply_body);
  if (!decoded.ok()) {
    // This error keeps a kind other than `kVeltanReplyRefused`, because below 400 the service may
    // already have applied the change.
    co_return daxo::make_error_with_context("failed to decode " + operation + " response JSON",
                                            std::move(decoded).error());
  }
  RObj reply = std::move(decoded).value();
  if (reply.req.empty()) reply.req = operation;
  note_app_update_required(reply);
  // Both parts must hold: a "Success" that echoes "VAPI_Other" confirms nothing about the
  // operation that was sent.
  if (reply.req != operation || reply.p1 != "Success") {
    const bool session_rejected = is_session_rejected_reply(reply);
    if (session_rejected) {
      zrcore::zrcore_handle_rejected_session(session.user_uuid, session.session_token);
    }
    std::string message = response_message_for_code(reply, operation + " failed");
    // A reply that rejects the session did not judge the feedback itself: a
    // plain error, so the request stays saved for a retry after sign-in.
    if (operation == kSubmitFeedback && reply.req == operation && !session_rejected) {
      co_return daxo::Error(kVeltanApiRejection, std::move(message));
    }
    co_return daxo::Error(kVeltanReplyRefused, std::move(message));
  }

  // 8. Confirmed changes that the views must pick up.
  if (raises_calendar_change_revision(operation)) {
    // The revision goes up before the wake, so a UI pass started by the wake can already read the
    // new number.
    bump_calendar_change_revision();
    wake_ui_thread();
  }
  co_return reply;
}

void remember_unconfirmed_change(const Operation& operation, const daxo::Error& error) {
  NoticeCell& cell = notice_cell();
  std::lock_guard guard(cell.lock);
  cell.notice = UnconfirmedChangeNotice{operation, error.to_string()};
}

void forget_unconfirmed_change(const Operation& operation) {
  NoticeCell& cell = notice_cell();
  std::lock_guard guard(cell.lock);
  // Owner and request must both match, so the late confirmation of an earlier change cannot wipe
  // the notice of a newer one.
  if (cell.notice && cell.notice->operation.owner == operation.owner &&
      cell.notice->operation.request_uuid == operation.request_uuid) {
    cell.notice.reset();
  }
}

std::optional<UnconfirmedChangeNotice> unconfirmed_change_notice() {
  NoticeCell& cell = notice_cell();
  std::lock_guard guard(cell.lock);
  // The returned copy is made before the guard releases the lock, so the caller holds no reference
  // into the shared slot.
  return cell.notice;
}

void clear_unconfirmed_change_notice() {
  NoticeCell& cell = notice_cell();
  std::lock_guard guard(cell.lock);
  cell.notice.reset();
}

}  // namespace daxo_app_shared::veltan
