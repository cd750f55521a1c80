#include "host/app/settings_pages.hpp"

#include "host/app/account_data.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::host {

void settings_pages_visit(const SettingsPages& pages, bool on_settings) {
  if (pages.visiting->exchange(on_settings) || !on_settings) return;
  {
    std::lock_guard guard(pages.calendar->lock);
    pages.calendar->value.reload_requested = true;
    pages.calendar->value.refresh_pending = true;
  }
  std::lock_guard guard(pages.account->lock);
  pages.account->value.reload_requested = true;
}

void settings_pages_abandon_tasks(const SettingsPages& pages) {
  client_task_slot_reset(*pages.calendar_load);
  client_task_slot_reset(*pages.account_load);
}

void calendar_settings_set_owner(const SettingsPages& pages, const std::string& user_uuid) {
  bool reset = false;
  {
    std::lock_guard guard(pages.calendar->lock);
    CalendarSettingsState& s = pages.calendar->value;
    if (s.user_uuid == user_uuid) return;
    s = CalendarSettingsState{};
    s.user_uuid = user_uuid;
    reset = true;
  }
  // A load of the old owner delivers into a new generation: dropped.
  if (reset) client_task_slot_reset(*pages.calendar_load);
}

SettingsLoadsStarted settings_pages_loads(const SettingsPages& pages, const zrcore::SessionCredentials& session,
                                          const SettingsPagesPort& port,
                                          const std::function<void(const zrcore::SessionCredentials&)>&
                                              start_session_calendars) {
  SettingsLoadsStarted started;
  if (!session_identity_complete(session)) return started;
  if (start_session_calendars) start_session_calendars(session);
  calendar_settings_set_owner(pages, session.user_uuid);

  // The calendar settings load.
  if (!shared_status_snapshot(*pages.calendar_load).in_flight && port.calendar_settings_load_request &&
      port.calendar_settings_job) {
    std::optional<CalendarSettingsRequest> request;
    {
      std::lock_guard guard(pages.calendar->lock);
      const CalendarSettingsState& s = pages.calendar->value;
      if (!s.loaded || s.reload_requested) request = port.calendar_settings_load_request(s);
    }
    if (request) {
      std::string key = request->key;
      daxo::Status spawned = spawn_client_task<RObj>(pages.calendar_load, std::string(ui_text(TextId{1, 15})),
                                                     port.calendar_settings_job(std::move(*request), session));
      if (spawned.ok()) {
        std::lock_guard guard(pages.calendar->lock);
        CalendarSettingsState& s = pages.calendar->value;
        s.last_load_key = std::move(key);
        s.loaded = true;
        s.reload_requested = false;
        s.save_pending = false;
        s.refresh_pending = true;
        started.calendar_settings = true;
      }
    }
  }

  // The account settings load: not while one runs or its result waits.
  if (!port.account_settings_job || pages.account_load->busy()) return started;
  bool due = false;
  {
    std::lock_guard guard(pages.account->lock);
    AccountSettingsState& s = pages.account->value;
    if (s.identity_key != session.primary_login_identifier) {
      s.identity.reset();
      s.devices.reset();
      s.identity_key = session.primary_login_identifier;
      s.loaded = false;
      s.save_pending = false;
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
    started.account_settings =
        spawn_client_task<RObj>(pages.account_load, "Loading account settings…", port.account_settings_job(session))
            .ok();
  }
  return started;
}

}  // namespace daxo_app_shared::host
