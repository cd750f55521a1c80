#pragma once

// The program's host, wired area by area: `make_shell_app_host` makes a
// `HostWiring`, hands it to each area's `wire_*` function in a fixed order
// and builds the host from it. Each area lives in `wiring/<area>_wiring.cpp`.
//
// The order matters where one area chains onto a hook another set before
// (the host's work probes and wake-ups, the drawer builders): keep it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/app/app_host.hpp"
#include "host/app/page_context.hpp"
#include "host/app/page_states.hpp"
#include "pages/settings_page.hpp"
#include "shell/dialogs/external_event/editor_dialog.hpp"
#include "shell/drawers/app_menu.hpp"
#include "shell/drawers/calendar_drawer.hpp"
#include "shell/shell.hpp"

namespace daxo_app_shared::shell::wiring {

struct HostWiring {
  host::HostConfig config;
  host::PageStates pages;
  ShellPorts ports;
  // The view, once it exists (set by `shell_app_host_from`); the hooks that
  // reach the view read it when they run.
  std::shared_ptr<std::weak_ptr<ShellView>> view_slot;
  // The view's overlay runtime, none before the view runs it.
  std::function<std::optional<ov::OverlayHandles>()> view_overlays;
  // The connected-calendar editor's saves and deletes: one slot, taken by
  // the event dialogs' host step (set by `wire_event_dialogs`).
  external_event::EditorTaskHandles editor_tasks;
  // The settings and linked devices pages' context (set by
  // `wire_settings_and_account`).
  daxo_app_shared::pages::SettingsPageContext settings;
  // The calendar drawer's selection memo and store (set by `wire_drawers`).
  std::shared_ptr<host::CalendarSelectionRestoreMemo> selection_memo;
  SelectionStorage selection_storage;
  // The page context of the app menu's header profile and its media cache,
  // which the profile pages share (set by `wire_drawers`).
  host::PageContext app_menu_page;
};

// The host's configuration, the pages, the view slot and the ports that
// belong to the window itself.
HostWiring host_wiring_new();

// calendar_pages_wiring.cpp: the calendar pages' loads and views.
void wire_calendar_pages(HostWiring& w);
// event_dialogs_wiring.cpp: the event view, editor, save chain and new
// events.
void wire_event_dialogs(HostWiring& w);
// import_export_wiring.cpp: the calendar bar's PDF export.
void wire_import_export(HostWiring& w);
// wellbeing_wiring.cpp: the wellbeing pages, habit detail and commands.
void wire_wellbeing(HostWiring& w);
// sign_in_wiring.cpp: the sign-in screens, the session tasks, the public
// identity dialog and the "Update required" notice.
void wire_sign_in(HostWiring& w);
// reminders_wiring.cpp: the reminders page, its reset and work probe.
void wire_reminders(HostWiring& w);
// settings_wiring.cpp: the settings and linked devices pages and the
// account details reader.
void wire_settings_and_account(HostWiring& w);
// documents_feedback_wiring.cpp: the feedback dialog and feature survey.
void wire_documents_and_feedback(HostWiring& w);
// notifications_wiring.cpp: the notifications page and its count.
void wire_notifications(HostWiring& w);
// drawers_wiring.cpp: the calendar drawer, the first calendar's follow-up,
// the stored selection and the app menu.
void wire_drawers(HostWiring& w);
// google_wiring.cpp: the Google account's calendar chooser.
void wire_google(HostWiring& w);
// people_wiring.cpp: contacts, posts and the profiles.
void wire_people(HostWiring& w);

// The view over the wired ports, in the slot, and the host over it all.
std::unique_ptr<rt::Host> shell_app_host_from(HostWiring w);

// The drawer rows' actions that open another area's dialog.
// import_export_wiring.cpp: the import row's import dialog.
std::function<void(const host::HostHandles&, const ov::OverlayHandles&)> import_row_action();
// google_wiring.cpp: "Google Calendar" and a writable Google calendar's
// add-event button.
host::GoogleConnect google_connect_action();
std::function<void(const host::HostHandles&, const ov::OverlayHandles&, const std::string&)> google_add_event_action(
    const external_event::EditorTaskHandles& editor_tasks);
// people_wiring.cpp: a calendar row's "Share".
std::function<void(const CalendarRowTexts&, const host::HostHandles&, const ov::OverlayHandles&)>
calendar_share_action();
// documents_feedback_wiring.cpp: the app menu's About, Terms and Privacy.
std::function<void(AppMenuEntryKind, AppLanguage, const ov::OverlayHandles&)> app_menu_document_action();

}  // namespace daxo_app_shared::shell::wiring
