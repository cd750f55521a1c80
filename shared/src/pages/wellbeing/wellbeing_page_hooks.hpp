// The host's per-update poll of the wellbeing pages: whether wellbeing work
// waits to be applied or is due to be started, so that updates (and frames)
// keep coming while the controller has something to do. UI thread.
#pragma once

#include "core/wellbeing/controller/wellbeing_controller.hpp"

namespace daxo_app_shared::wellbeing {

// On the wellbeing pages: true when a slot holds a result, or nothing runs
// and the cycle would start something (the controller's own predicates).
// Elsewhere the cycle does not run: the open check-in and manage dialogs'
// loads are discarded (they complete only on those pages) and the answer is
// false.
bool wellbeing_host_tick(const WellbeingPageHandles& handles, bool on_wellbeing_pages);

}  // namespace daxo_app_shared::wellbeing
