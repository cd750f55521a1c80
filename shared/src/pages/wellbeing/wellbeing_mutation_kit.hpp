// The one way a wellbeing dialog changes the user's wellbeing data: it takes
// a context when it opens (which account, sign-in and view cache the change
// is prepared against), checks it at load and at submit time, submits the
// change to the outbox (recorded in the journal on this device; the
// controller's flush sends it later) and asks each frame whether the change
// has been recorded yet.
//
// UI thread only. The kit keeps no state of its own: it reads and writes the
// controller's state and its slots. Locks: the session is copied through the
// controller's services before the controller lock is taken; a slot's mutex
// may be taken under the controller lock, never the reverse. Nothing here
// waits for the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "core/wellbeing/wellbeing_outbox.hpp"
#include "core/wellbeing/wellbeing_request.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::wellbeing {

// "Wellbeing changes are waiting for review in Pending changes."
inline constexpr TextId kChangesAwaitReview{13, 823};

// The identity of the wellbeing state a change is prepared against.
struct MutationContext {
  std::string owner_uuid;
  std::string cache_generation;
  std::uint64_t sign_in_generation = 0;
  friend bool operator==(const MutationContext&, const MutationContext&) = default;
};

// The session a dialog's loads are sent under, with the write receipt the
// controller would send.
struct MutationSession {
  zrcore::SessionCredentials session;
  std::string write_receipt;
};

// A context, or none when no change may be prepared now: no cache generation
// yet, the journal not read yet, the journal blocking new changes (a head in
// review, pending changes of another generation), or an outbox status of
// "219903", "queue_full", "storage" or "journal".
std::optional<MutationContext> wellbeing_mutation_context(const WellbeingControllerCell& cell);

// Whether the controller is still at the context's owner, sign-in and cache
// generation.
bool wellbeing_mutation_context_is_current(const WellbeingControllerCell& cell, const MutationContext& context);

// Why no context is given, for the dialog's text: whether the journal's first
// change waits for review.
bool wellbeing_mutations_wait_for_review(const WellbeingControllerCell& cell);

// The session of a dialog's loads, or "session" when it does not belong to
// the context (signed out, another user or sign-in, another cache, an
// incomplete session).
Outcome<MutationSession, std::string> wellbeing_mutation_session(const WellbeingPageHandles& handles,
                                                                 const MutationContext& context);

// Records `request` in the outbox: none on success, else "session",
// "219910" (breaks the envelope rules), "too_large", "busy" or "storage".
// The request is consumed in every case.
std::optional<std::string> wellbeing_submit_mutation(const WellbeingPageHandles& handles,
                                                     const MutationContext& context, WellbeingRequest request);

// Starts one outbox run: "busy" while a run is in flight or its result is not
// taken (nothing changed), "storage" when the slot cannot be marked. An
// Enqueue clears the outbox status first; every start discards the view load
// in flight and queues its request again.
std::optional<std::string> wellbeing_outbox_start(const WellbeingPageHandles& handles,
                                                  zrcore::SessionCredentials session, std::string cache_generation,
                                                  OutboxCommand command);

// Whether the change `operation_uuid` has been recorded (true), not yet
// (false), or failed: "session" for a stale context, the outbox status, or
// "journal" when no run is in flight or waiting and the change is not
// recorded. A waiting outbox result is taken here, on any page.
Outcome<bool, std::string> wellbeing_mutation_pending_state(const WellbeingPageHandles& handles,
                                                            const MutationContext& context,
                                                            std::string_view operation_uuid);

// Sends again or discards the journal's change `operation_uuid` that waits
// for review, then asks for a reload: "session" without a signed-in owner,
// else as wellbeing_outbox_start.
std::optional<std::string> wellbeing_resolve_pending(const WellbeingPageHandles& handles,
                                                     std::string operation_uuid, ResolveChoice choice);

}  // namespace daxo_app_shared::wellbeing
