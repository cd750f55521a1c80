// The resume step that picks up an interrupted sign-in: when no identity
// operation runs and the session holds a checkpoint still waiting (progress Pending or
// VerifiedAwaitingServices), the sign-in flows' recovery task is started,
// detached, on the native services' executor (the client runtime without
// them). The task body is the sign-in flows'; the host only decides and
// spawns it.
#pragma once

#include <functional>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::host {

using AccountRecoveryTask = std::function<daxo::async::Task<void>()>;

// No identity operation running, and a checkpoint whose progress is one of
// the two waiting values.
bool account_recovery_due(const zrcore::SessionSnapshot& session);

// Starts `task` when `session` asks for a recovery and a task body exists;
// true when one was started.
bool start_account_recovery_if_due(const zrcore::SessionSnapshot& session, const AccountRecoveryTask& task);

}  // namespace daxo_app_shared::host
