/*
 * Chooses the wake-up path anew on each call, so a caller need not know whether native services,
 * or a waker within them, are present.
 */
#include "async_runtime/ui_wake.hpp"

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo_app_shared {

void wake_ui_thread() {
  if (auto services = native_services(); services && services->ui_waker) {
    services->ui_waker->wake_ui();
    return;
  }
  daxo::quorrel_app::runtime::count_wake_request();
  daxo::quorrel_app::runtime::request_ui_wake();
}

}  // namespace daxo_app_shared
