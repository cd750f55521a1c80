// The journal editor's load of one day: the day's read through the request
// gate under the dialog's session, its reply taken into a draft. A job for a
// ClientTaskSlot: its failures are the result's text ("219910" unusable or
// not built, "connection" no reply, else the service's code), never the job's.
#pragma once

#include <string>

#include "client_task/client_task.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "pages/wellbeing/wellbeing_reflection_draft.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::wellbeing {

using ReflectionLoadResult = Outcome<ReflectionDraft, std::string>;
using ReflectionLoadSlot = ClientTaskSlotHandle<ReflectionLoadResult>;

daxo::async::Task<daxo::Result<ReflectionLoadResult>> reflection_load_task(MutationSession session,
                                                                           std::string generation,
                                                                           std::string date, std::string zone);

}  // namespace daxo_app_shared::wellbeing
