/*
 * Takes a dialog's change from a captured context into the outbox and answers, frame by frame,
 * whether it has been recorded. Submit copies the session, checks it with the context and the
 * request against the controller state, checks the size, and hands an enqueue command to the start
 * function, which the resolve path shares. Asking for the pending state first takes a finished
 * run's result, then reads the recent operations and the outbox status. The controller state is
 * read and written under its lock, which is released between steps, so the context is compared
 * again after such gaps.
 */
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "client_task/client_task.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

// No session function and a function that returns none look the same to callers: both count as
// signed out.
std::optional<zrcore::SessionCredentials> session_copy(const WellbeingPageHandles& handles) {
  const WellbeingControllerServices& services = *handles.services;
  if (!services.session) return std::nullopt;
  return services.session();
}

// The caller holds the cell's lock. The sign-in generation tells two sign-ins of one account
// apart: a context taken at 7 is stale at 8 although the owner is the same.
bool current_locked(const WellbeingController& c, const MutationContext& context) {
  return c.account_key == context.owner_uuid && c.signin_generation == context.sign_in_generation &&
         c.cache.generation == context.cache_generation;
}

// Other statuses, such as "210138" or an empty one, let new changes through.
bool status_blocks(std::string_view status) {
  return status == "219903" || status == "queue_full" || status == "storage" || status == "journal";
}

}  // namespace

std::optional<MutationContext> wellbeing_mutation_context(const WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const WellbeingController& c = cell.state;
  if (c.cache.generation.empty() || !c.outbox_known) return std::nullopt;
  if (c.journal && journal_blocks_mutations(*c.journal, c.cache.generation)) return std::nullopt;
  if (status_blocks(c.outbox_status)) return std::nullopt;
  // The order follows the struct: owner, cache generation, sign-in. The first two are both
  // strings, so swapping them would still compile.
  return MutationContext{c.account_key, c.cache.generation, c.signin_generation};
}

bool wellbeing_mutation_context_is_current(const WellbeingControllerCell& cell, const MutationContext& context) {
  std::lock_guard guard(cell.lock);
  return current_locked(cell.state, context);
}

bool wellbeing_mutations_wait_for_review(const WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const WellbeingController& c = cell.state;
  // Compares the whole optional, so a journal that blocks for another reason gives false, as does
  // one that does not block.
  return c.journal && journal_blocks_mutations(*c.journal, c.cache.generation) == std::optional<std::string>("review");
}

Outcome<MutationSession, std::string> wellbeing_mutation_session(const WellbeingPageHandles& handles,
                                                                 const MutationContext& context) {
  const std::string session_error = "session";
  std::optional<zrcore::SessionCredentials> session = session_copy(handles);
  if (!session) return session_error;
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  // The session was copied before the lock, so a sign-in may have happened in between; comparing
  // user and generation catches that.
  if (!current_locked(c, context) || session->user_uuid != c.account_key ||
      c.signin_generation != session->sign_in_generation || session->primary_login_identifier.empty() ||
      session->session_token.empty() || c.account_key.empty()) {
    return session_error;
  }
  std::string receipt = c.journal && !c.journal->last_write_receipt.empty() ? c.journal->last_write_receipt
                                                                              : c.cache.receipt;
  return MutationSession{std::move(*session), std::move(receipt)};
}

std::optional<std::string> wellbeing_submit_mutation(const WellbeingPageHandles& handles,
                                                     const MutationContext& context, WellbeingRequest request) {
  std::optional<zrcore::SessionCredentials> session = session_copy(handles);
  if (!session) return "session";
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    // The request carries its own generation, which must match too: a current context does not
    // make a request built for another cache acceptable.
    if (!current_locked(c, context) || request.generation != c.cache.generation ||
        session->primary_login_identifier.empty() || session->session_token.empty() ||
        session->user_uuid.empty() || session->user_uuid != context.owner_uuid ||
        session->sign_in_generation != c.signin_generation) {
      return "session";
    }
  }
  // Works on this call's own request and session, so the controller lock is not held here.
  switch (wellbeing_request_check_size(request, *session)) {
    case RequestSize::Ok:
      break;
    case RequestSize::TooLarge:
      return "too_large";
    case RequestSize::Invalid:
      return "219910";
  }
  return wellbeing_outbox_start(handles, std::move(*session), context.cache_generation,
                                OutboxCommand::enqueue(std::move(request)));
}

std::optional<std::string> wellbeing_outbox_start(const WellbeingPageHandles& handles,
                                                  zrcore::SessionCredentials session, std::string cache_generation,
                                                  OutboxCommand command) {
  // Must come before the writes below, so that a busy answer leaves the status and the view load
  // untouched.
  if (handles.outbox->busy()) return "busy";
  if (command.kind == OutboxCommand::Kind::Enqueue) {
    std::lock_guard guard(handles.controller->lock);
    // The pending state reports a non-empty status as the failure of an unrecorded change; an old
    // one would be taken for this run's.
    handles.controller->state.outbox_status.clear();
  }
  client_task_slot_reset(*handles.sync);
  {
    std::lock_guard guard(handles.controller->lock);
    WellbeingController& c = handles.controller->state;
    if (c.in_flight_request) {
      // Without a load in flight, a retry request already queued stays as it is.
      c.retry_request = std::move(c.in_flight_request);
      c.in_flight_request.reset();
    }
  }
  daxo::Status started =
      spawn_client_task(handles.outbox, std::string(),
                        wellbeing_outbox_job(std::move(session), std::move(cache_generation), std::move(command)));
  // The view load has already been discarded and its request queued by now; a failed start does
  // not undo that.
  if (!started.ok()) return "storage";
  return std::nullopt;
}

Outcome<bool, std::string> wellbeing_mutation_pending_state(const WellbeingPageHandles& handles,
                                                            const MutationContext& context,
                                                            std::string_view operation_uuid) {
  const std::string session_error = "session";
  if (!wellbeing_mutation_context_is_current(*handles.controller, context)) return session_error;
  // The controller runs only on the wellbeing pages; a dialog open elsewhere
  // takes its run's result itself, or it would wait for ever.
  wellbeing_take_outbox_result(handles);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  if (!current_locked(c, context)) return session_error;
  const auto& recorded = c.recent_operations;
  // Looked up before the status, so a recorded change stays recorded even if a later run fails.
  if (std::find(recorded.begin(), recorded.end(), operation_uuid) != recorded.end()) return true;
  if (!c.outbox_status.empty()) return c.outbox_status;
  // Nothing in flight and nothing waiting: this change will never be
  // recorded by a run, so the dialog must not keep waiting.
  if (!handles.outbox->busy()) return std::string("journal");
  return false;
}

std::optional<std::string> wellbeing_resolve_pending(const WellbeingPageHandles& handles,
                                                     std::string operation_uuid, ResolveChoice choice) {
  std::optional<zrcore::SessionCredentials> session = session_copy(handles);
  std::string generation;
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    if (!session || c.account_key.empty() || session->user_uuid != c.account_key ||
        session->sign_in_generation != c.signin_generation) {
      return "session";
    }
    // No context is passed in, so the run gets the generation current now, copied while the lock
    // is held.
    generation = c.cache.generation;
  }
  std::optional<std::string> failed = wellbeing_outbox_start(
      handles, std::move(*session), std::move(generation), OutboxCommand::resolve(std::move(operation_uuid), choice));
  if (failed) return failed;
  std::lock_guard guard(handles.controller->lock);
  // Reached only once the run has started; a "busy" or "storage" answer asks for no reload.
  wellbeing_controller_request_reload(handles.controller->state, handles.services->clocks.now());
  return std::nullopt;
}

}  // namespace daxo_app_shared::wellbeing
