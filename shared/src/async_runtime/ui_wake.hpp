// Waking the UI thread from application logic, on any thread.
#pragma once

namespace daxo_app_shared {

// Through the UI waker of the installed native services; before they are
// installed (or after they were cleared), counts the request in the
// process-wide wake-request counter and calls the runtime's wake-up directly,
// as the native waker itself does.
void wake_ui_thread();

}  // namespace daxo_app_shared
