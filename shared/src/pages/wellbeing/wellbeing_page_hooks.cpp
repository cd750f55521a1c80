/*
 * Answers whether wellbeing work waits by checking finished results first, then running tasks, and
 * last the due predicates under the controller lock; off the wellbeing pages it drops two dialogs'
 * loads instead.
 */
#include "pages/wellbeing/wellbeing_page_hooks.hpp"

#include <memory>
#include <mutex>

namespace daxo_app_shared::wellbeing {

bool wellbeing_host_tick(const WellbeingPageHandles& handles, bool on_wellbeing_pages) {
  if (!on_wellbeing_pages) {
    std::unique_ptr<WellbeingAttachment> checkin;
    std::unique_ptr<WellbeingAttachment> manage;
    {
      std::lock_guard guard(handles.controller->lock);
      // Moving leaves both members null, so a later call off the pages discards nothing a second
      // time.
      checkin = std::move(handles.controller->state.checkin_dialog);
      manage = std::move(handles.controller->state.manage_dialog);
    }
    // Discarded and freed after the lock: what they hold may take locks.
    if (checkin) checkin->discard();
    if (manage) manage->discard();
    return false;
  }
  // A finished result counts even while another task runs, so this comes before the busy check.
  if (handles.sync->has_outcome() || handles.outbox->has_outcome() || handles.store->has_outcome()) return true;
  if (wellbeing_tasks_busy(handles)) return false;
  const WellbeingInstant now = handles.services->clocks.now();
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  if (c.account_key.empty()) return false;
  return wellbeing_store_read_due(c) || wellbeing_outbox_command_due(c, now).has_value() ||
         wellbeing_store_write_due(c) || wellbeing_sync_start_wanted(c, now);
}

}  // namespace daxo_app_shared::wellbeing
