/*
 * Keeps the calendar and account settings states in step with page visits and the signed-in user,
 * and starts their loads. Entering the page only raises reload flags; a later settings_pages_loads
 * call reads them and fills the slots that are free. Each state has its own lock, which is
 * released before a task is started. The calendar state is tied to the user's uuid, the account
 * state to the login identifier.
 */
#include "host/app/settings_pages.hpp"

#include "host/app/account_data.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::host {

void settings_pages_visit(const SettingsPages& pages, bool on_settings) {
  // exchange returns the previous value, so only a step from off to on counts as entering:
  // starting from off, the calls true, true, false, true enter on the first and the fourth.
  const bool entered = !pages.visiting->exchange(on_settings) && on_settings;
  {
    std::lock_guard guard(pages.calendar->lock);
    CalendarSettingsState& s = pages.calendar->value;
    if (entered) {
      s.reload_requested = true;
      s.refresh_pending = true;
    }
    s.settings_page_current = on_settings;
  }
  std::lock_guard guard(pages.account->lock);
  if (entered) pages.account->value.reload_requested = true;
  pages.account->value.settings_page_current = on_settings;
}

void settings_pages_abandon_tasks(const SettingsPages& pages) {
  client_task_slot_reset(*pages.calendar_load);
  client_task_slot_reset(*pages.account_load);
}

void calendar_settings_reset(const SettingsPages& pages) {
  // The slot first: a load of the old owner delivers into a new generation
  // and is dropped.
  client_task_slot_reset(*pages.calendar_load);
  std::lock_guard guard(pages.calendar->lock);
  CalendarSettingsState& s = pages.calendar->value;
  // The page may be open during the reset, so this flag is carried across the wipe. The owner id
  // is not.
  const bool current = s.settings_page_current;
  s = CalendarSettingsState{};
  s.settings_page_current = current;
  s.refresh_pending = true;
}

void calendar_settings_set_owner(const SettingsPages& pages, const std::string& user_uuid,
                                 const std::function<void()>& reset_form) {
  {
    // The lock ends with this block because calendar_settings_reset takes it again; reset_form
    // also runs with it free.
    std::lock_guard guard(pages.calendar->lock);
    if (pages.calendar->value.user_uuid == user_uuid) return;
  }
  calendar_settings_reset(pages);
  if (reset_form) reset_form();
  std::lock_guard guard(pages.calendar->lock);
  // Written last, since the reset replaces the whole state and would wipe an id stored earlier.
  pages.calendar->value.user_uuid = user_uuid;
}

bool user_settings_slot_busy(const SettingsPages& pages) { return pages.calendar_load->busy(); }

SettingsLoadsStarted settings_pages_loads(const SettingsPages& pages, const zrcore::SessionCredentials& session,
                                          const SettingsPagesPort& port,
                                          const std::function<void(const zrcore::SessionCredentials&)>&
                                              start_session_calendars) {
  SettingsLoadsStarted started;
  if (!session_identity_complete(session)) return started;
  if (start_session_calendars) start_session_calendars(session);
  // Comes before the state is read below, so a new user's load request is formed from the reset
  // state and not from the former owner's.
  calendar_settings_set_owner(pages, session.user_uuid, port.reset_calendar_form);

  // The calendar settings load: not while a load or save runs or its result
  // waits.
  if (!user_settings_slot_busy(pages) && port.calendar_settings_load_request && port.calendar_settings_job) {
    std::optional<CalendarLoadRequest> request;
    {
      std::lock_guard guard(pages.calendar->lock);
      const CalendarSettingsState& s = pages.calendar->value;
      if (!s.loaded || s.reload_requested) {
        request = port.calendar_settings_load_request(s);
        request->marker = 0;
      }
    }
    if (request) {
      daxo::Status spawned = spawn_client_task<std::optional<UserSettingsSnapshot>>(
          pages.calendar_load, std::string(ui_text(TextId{1, 15})), port.calendar_settings_job(session));
      // The flags change only once the slot has taken the task. After a refusal loaded and
      // reload_requested keep their values, so a later call tries again.
      if (spawned.ok()) {
        std::lock_guard guard(pages.calendar->lock);
        CalendarSettingsState& s = pages.calendar->value;
        s.load_request = *request;
        s.loaded = true;
        s.reload_requested = false;
        s.reload_hint = false;
        s.save_pending = false;
        s.refresh_pending = true;
        started.calendar_settings = true;
      }
    }
  }

  // The account settings load: not while a settings task runs or its result
  // waits.
  if (!port.account_settings_job || pages.account_load->busy()) return started;
  bool due = false;
  {
    std::lock_guard guard(pages.account->lock);
    AccountSettingsState& s = pages.account->value;
    // Another login drops the snapshot and the device count, and clearing loaded makes the load
    // due even without a reload request.
    if (s.identity_key != session.primary_login_identifier) {
      s.snapshot.reset();
      s.identity_key = session.primary_login_identifier;
      s.loaded = false;
      // The devices cell is taken inside the account state's lock (the one
      // nesting of these cells).
      std::lock_guard devices(pages.devices->lock);
      pages.devices->value.row_count = 0;
    }
    if (!s.loaded || s.reload_requested) {
      s.loaded = true;
      s.reload_requested = false;
      due = true;
    }
  }
  if (due) {
    started.account_settings = spawn_client_task<SettingsTaskResult>(
                                   pages.account_load, std::string(ui_text(TextId{5, 25})),
                                   port.account_settings_job(session))
                                   .ok();
  }
  return started;
}

}  // namespace daxo_app_shared::host
