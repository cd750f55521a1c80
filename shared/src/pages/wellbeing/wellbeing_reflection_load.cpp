/*
 * Builds the read of one day, sends it through the gate and takes the reply into a draft, with
 * each failure along the way returned as a text inside a successful job result.
 */
#include "pages/wellbeing/wellbeing_reflection_load.hpp"

#include <optional>
#include <utility>

#include "core/wellbeing/wellbeing_gate.hpp"
#include "core/wellbeing/wellbeing_habit_fetch.hpp"
#include "pages/wellbeing/wellbeing_reflection_requests.hpp"

namespace daxo_app_shared::wellbeing {

daxo::async::Task<daxo::Result<ReflectionLoadResult>> reflection_load_task(MutationSession session,
                                                                           std::string generation,
                                                                           std::string date, std::string zone) {
  std::optional<WellbeingRequest> request = reflection_get_request(generation, date);
  if (!request) co_return ReflectionLoadResult(std::string(kRecordUnavailable));
  request->write_receipt = session.write_receipt;
  // The owner is copied out before the session is moved into the send, because the reply is
  // checked against it afterwards.
  const std::string owner = session.session.user_uuid;
  WellbeingRequest sent = std::move(*request);
  WellbeingGateOutcome outcome = co_await wellbeing_request_gate_send(std::move(session.session), std::move(sent));
  if (!outcome) co_return ReflectionLoadResult(std::string("connection"));
  const WellbeingGateReply& reply = outcome.value();
  if (!reply.success || !reply.response) {
    co_return ReflectionLoadResult(reply.code.empty() ? std::string(kRecordUnavailable) : reply.code);
  }
  // The strings were taken by value and live in the coroutine across the wait, so the views passed
  // here remain valid.
  co_return reflection_draft_from_reply(*reply.response, generation, owner, date, zone);
}

}  // namespace daxo_app_shared::wellbeing
