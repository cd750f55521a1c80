// settings-golden-scenes: the shell frame with the program's settings
// service on a real controller, its shared cells put into fixed situations,
// written as scene dumps that frame-golden draws on Vulkan and OpenGL ES and
// compares with golden images.
//
//   settings-golden-scenes OUT_DIR
//
// Scenes (700 x 900 physical pixels, scale 1), signed in as ann@example.com:
//   settings_account           the Account tab of a loaded account
//   settings_calendar          the Calendar tab with loaded settings
//   settings_calendar_loading  the Calendar tab before the first load ended
//   settings_calendar_local    the Calendar tab after a failed load (Refresh)
//   devices_blocked            three device cards, the last one blocked
//   devices_empty              the empty-list card
//   onboarding_public_identity the public identity dialog over the onboarding
//                              page: a display name typed, a two-letter handle
//                              and the rule it breaks under the inputs
#include <cstdio>
#include <functional>
#include <string>

#include "host/app/page_states.hpp"
#include "local_settings/local_settings.hpp"
#include "pages/onboarding_public_identity.hpp"
#include "pages/settings_page.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "session_cache/client_state.hpp"
#include "shell/shell.hpp"
#include "standin/memory_secure_storage.hpp"

using namespace daxo_app_shared;
namespace qc = daxo::quorrel_controller;

namespace {

// The shell's clock returns this one instant for each frame, so the images don't depend on when or
// how fast the program runs.
const shell::Instant kNow{100, 0};

// One image to produce. `setup` fills the page's shared cells before the settings service and the
// view are built; `dialog`, when set, runs after the view is built and before the first frame.
struct Scene {
  const char* name;
  shell::ShellPage page;
  std::function<void(pages::SettingsPageContext&)> setup;
  // A dialog opened before the first frame.
  std::function<void(const daxo::quorrel_overlay::runtime::OverlayHandles&)> dialog = {};
};

// Fills the dialog's state as if the user had typed into it, then opens it. The inner block
// releases the state's lock before the open call, so opening can take that lock itself.
void onboarding_dialog(const daxo::quorrel_overlay::runtime::OverlayHandles& overlays) {
  pages::PublicIdentityDialog d;
  {
    std::lock_guard guard(d.state->lock);
    d.state->value.loaded = zrcore::PublicIdentity{"u-1", "", "", 1, false};
    d.state->value.display_name = "Nora Quill";
    d.state->value.handle = "@no";
  }
  pages::open_public_identity_dialog(d, overlays);
}

// Builds one device record; the app version is the same on each card, so the cards differ only in
// the arguments.
zrcore::AccountDevice device(std::string id, std::string label, std::string type, std::string os,
                             std::string state, std::int64_t seen, std::int64_t sessions) {
  zrcore::AccountDevice d;
  d.device_id = std::move(id);
  d.device_label = std::move(label);
  d.device_type = std::move(type);
  d.device_os = std::move(os);
  d.device_state = std::move(state);
  d.app_version = "1.4.2";
  d.last_seen_at_ms = seen;
  d.active_session_count = sessions;
  return d;
}

// The identity is the same whatever the device list, so the account and device scenes differ only
// in their cards. The email matches the login that main puts into the client state.
host::AccountSnapshot account(std::vector<zrcore::AccountDevice> devices) {
  host::AccountSnapshot s;
  s.identity.primary_email = "ann@example.com";
  s.identity.first_name = "Ann";
  s.identity.last_name = "Lovelace";
  s.identity.telephone = "+44 20 7946 0000";
  s.account_state = "active";
  s.devices = std::move(devices);
  return s;
}

// Used by both the account scene and the blocked device scene. The second device has no label,
// which covers a card without one. Against the fixed wall clock of write_scene the devices were
// last seen about 19, 25 and 169 days ago: for the first, 1'804'680'000'000 - 1'803'000'000'000 is
// 1'680'000'000 ms, or 19 days and 10 hours.
void loaded_account(pages::SettingsPageContext& ctx) {
  ctx.pages.account->set(host::AccountSettingsState{
      "ann@example.com",
      account({device("d1", "Work laptop", "Desktop", "Ubuntu 24.04", "active", 1'803'000'000'000, 2),
               device("d2", "", "Phone", "Android 14", "active", 1'802'500'000'000, 1),
               device("d3", "Old tablet", "Tablet", "iPadOS 16", "blocked", 1'790'000'000'000, 0)}),
      true, true, false});
}

// The two flags select the calendar scene: (true, false) shows loaded settings, (false, false) the
// state before the first load ended, and (false, true) the state after a failed load with its
// Refresh hint.
void calendar_state(pages::SettingsPageContext& ctx, bool loaded, bool hint) {
  ctx.selected_tab->set(1);
  std::lock_guard guard(ctx.pages.calendar->lock);
  host::CalendarSettingsState& s = ctx.pages.calendar->value;
  s.user_uuid = "u-1";
  // Set in all three scenes; the `loaded` argument decides only whether a snapshot and form values
  // exist.
  s.loaded = true;
  s.settings_page_current = true;
  s.reload_hint = hint;
  if (loaded) {
    // The form cells are filled along with the snapshot, so the zone in the form agrees with the
    // loaded one.
    s.snapshot = UserSettingsSnapshot{"Europe/Berlin", true, true};
    *ctx.form->zone.borrow_mut() = "Europe/Berlin";
    *ctx.form->sharing.borrow_mut() = true;
  }
}

// Page states, shell, overlays and context are created anew for each scene, so nothing set up here
// carries over to the next. What the scenes share is what main installs: the icons, the native
// services and the signed-in client state.
bool write_scene(const std::string& dir, const Scene& scene) {
  host::PageStates page_states = host::page_states_new(daxo::quorrel_widgets::calendar::CalendarStore{});
  shell::ShellHandle shell = shell::shell_state_new();
  daxo::quorrel_app::runtime::WindowRuntimeHandles handles;
  handles.overlay_handles = daxo::quorrel_overlay::runtime::app_runtime_new();
  pages::SettingsPageContext ctx;
  ctx.shell = shell;
  // The handle is captured by copy, so the port does not refer to this function's local variable.
  ctx.ports.overlays = [o = handles.overlay_handles] { return std::optional(o); };
  ctx.ports.local_settings = [] { return LocalSettings{}; };
  ctx.ports.session_cache = page_states.handles.session.cache;
  // Has to come before make_settings_service and the first frame, so that both start from the
  // prepared cells.
  scene.setup(ctx);
  shell::ShellPorts ports;
  ports.clock = [] { return kNow; };
  ports.language = [] { return AppLanguage::En; };
  ports.signed_in = [] { return true; };
  ports.account_has_no_calendars = [] { return false; };
  ports.ready_user_key = [] { return std::optional<std::string>(); };
  ports.secure_read = [] { return shell::SecureRead(); };
  // Fixed like the shell's clock, so texts that depend on a device's last-seen time come out the
  // same on each run.
  ports.wall_clock_ms = [] { return std::int64_t{1'804'680'000'000}; };
  ports.settings = pages::make_settings_service(ctx);
  auto view = std::make_shared<shell::ShellView>(ports, page_states);
  {
    // Held only for the page change and released before the view is built from the same shell.
    std::lock_guard g(shell->lock);
    shell->state.page = scene.page;
  }
  // The same size is passed to route_shell_frame below; change both together, or layout and
  // routing would work with different viewports.
  qc::Controller c{qc::ViewportMetrics{700, 900, 1}};
  if (!view->build_shell_view(c, shell, handles, 0, 1)) return false;
  if (scene.dialog) scene.dialog(handles.overlay_handles);
  // Each pass routes the shell, runs the overlays, flushes the layout and composes, in that order.
  // The controller is kept between passes, so the second and third start from the layout of the
  // one before; the dump holds the third.
  for (int i = 0; i < 3; ++i) {
    view->route_shell_frame(c, shell, {700, 900, 1}, true);
    daxo::quorrel_overlay::runtime::overlay_runtime_frame_pass(handles.overlay_handles, c);
    qc::controller_flush_layout(c);
    qc::controller_scene_compose(c);
  }
  // With the directory "out", the first scene goes to "out/settings_account.dump".
  return qc::controller_write_scene_dump(c, dir + "/" + scene.name + ".dump");
}

}  // namespace

// Icons, native services and the signed-in state are put in place before the first scene is built.
// The exit code is 2 for wrong usage, 1 when a scene fails and 0 when all dumps were written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: settings-golden-scenes OUT_DIR\n");
    return 2;
  }
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  auto services = std::make_shared<daxo::quorrel_app::native_services::NativeServices>();
  // Secure storage lives in memory, so a run does not depend on what the machine's own store
  // contains.
  services->secure_storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  install_native_services(services);
  {
    // The login, token and user id are all filled because a session counts as signed in only with
    // the three together. The user id "u-1" is also the one used in the calendar and dialog
    // scenes.
    ClientStateLock client = lock_client_state();
    client->primary_login_identifier = "ann@example.com";
    client->session_token = "tok";
    client->user_uuid = "u-1";
  }
  const Scene scenes[] = {
      {"settings_account", shell::ShellPage::Settings, loaded_account},
      {"settings_calendar", shell::ShellPage::Settings,
       [](pages::SettingsPageContext& ctx) { calendar_state(ctx, true, false); }},
      {"settings_calendar_loading", shell::ShellPage::Settings,
       [](pages::SettingsPageContext& ctx) { calendar_state(ctx, false, false); }},
      {"settings_calendar_local", shell::ShellPage::Settings,
       [](pages::SettingsPageContext& ctx) { calendar_state(ctx, false, true); }},
      {"devices_blocked", shell::ShellPage::LinkedDevices, loaded_account},
      {"devices_empty", shell::ShellPage::LinkedDevices,
       [](pages::SettingsPageContext& ctx) {
         ctx.pages.account->set(host::AccountSettingsState{"ann@example.com", account({}), true, false, false});
       }},
      {"onboarding_public_identity", shell::ShellPage::Onboarding, [](pages::SettingsPageContext&) {},
       onboarding_dialog},
  };
  // The first failure ends the run; dumps of earlier scenes stay on disk.
  for (const Scene& s : scenes) {
    if (!write_scene(argv[1], s)) {
      std::fprintf(stderr, "settings-golden-scenes: %s failed\n", s.name);
      return 1;
    }
  }
  return 0;
}
