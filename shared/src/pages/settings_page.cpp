/*
 * Runs the settings page: it builds the Account and Calendar tabs, starts the tasks behind their
 * buttons and brings the replies back into shared state. Tasks go through two slots in the
 * context, account_load for account work and calendar_load for the server settings, and
 * settings_page_update collects the outcome of both, so a reply changes nothing until that call
 * runs with overlays at hand. The calendar form lives in cells paired with version counters, which
 * let a late reply tell an untouched field from one edited since the request. A press records an
 * owner bit and a text for the busy overlay; a later update opens it and the reply releases it.
 * The locks on calendar, account and busy state are let go before this code opens or closes an
 * overlay.
 */
#include "pages/settings_page.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "core/usersettings/user_settings.hpp"
#include "host/app/account_data.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/settings_tasks.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"

namespace daxo_app_shared::pages {

namespace {

namespace ov = daxo::quorrel_overlay::runtime;
using daxo::async::Task;

// Which slot's task the user started (its result closes the busy overlay).
constexpr std::uint8_t kSettingsSlotBusy = 1;
// A separate bit from kSettingsSlotBusy, because both owners can be set at once in
// BusyOverlayMarks::owners (1 | 2 = 3).
constexpr std::uint8_t kUserSettingsSlotBusy = 2;

// The context is passed as const everywhere, yet the marks behind this handle have to be locked
// and changed; this is the one place that lifts the const.
host::CellHandle<BusyOverlayMarks>& busy_marks_of(const SettingsPageContext& ctx) {
  return const_cast<host::CellHandle<BusyOverlayMarks>&>(ctx.busy_marks);
}


// A session counts only with login, token and user uuid together; with one of them empty the page
// treats the user as signed out.
bool complete(const zrcore::ClientSessionFields& c) {
  return !c.primary_login_identifier.empty() && !c.session_token.empty() && !c.user_uuid.empty();
}

// Check and copy happen under one lock, so the caller gets the fields of a single session and can
// use them after the lock is gone.
std::optional<zrcore::SessionCredentials> signed_in_credentials() {
  ClientStateLock client = lock_client_state();
  if (!complete(*client)) return std::nullopt;
  return zrcore::session_credentials_clone(*client);
}

// The answer can be out of date once the lock is released; code that needs the credentials
// themselves takes signed_in_credentials instead.
bool signed_in() {
  ClientStateLock client = lock_client_state();
  return complete(*client);
}

// An unset port and a port that returns none look the same to callers: no overlays, so no dialog.
std::optional<OverlayHandles> overlays_of(const SettingsPageContext& ctx) {
  return ctx.ports.overlays ? ctx.ports.overlays() : std::nullopt;
}

LocalSettings stored_local_settings(const SettingsPageContext& ctx) {
  return ctx.ports.local_settings ? ctx.ports.local_settings() : local_settings();
}

// Stops at the largest value instead of wrapping to 0, so a counter never goes back to a version
// handed out earlier.
void raise(const qib::CounterCell& counter) {
  auto v = counter.borrow_mut();
  if (*v != std::numeric_limits<std::uint64_t>::max()) ++*v;
}

// The counter moves only on a real change, so writing the value a cell already holds does not look
// like an edit to code that compares versions. Returns whether the value changed.
bool set_bool(const qib::BoolCell& cell, const qib::CounterCell& counter, bool value) {
  if (*cell.borrow() == value) return false;
  *cell.borrow_mut() = value;
  raise(counter);
  return true;
}

// The order zone, sharing, group reminders is a contract: CalendarLoadRequest::overwrite and the
// index checks in apply_user_settings_result use the same positions.
std::array<std::uint64_t, 3> form_generations(const CalendarForm& f) {
  return {*f.zone_version.borrow(), *f.sharing_version.borrow(), *f.group_reminders_version.borrow()};
}

// Compares just the three server settings; the six local preferences are stored apart from the
// snapshot and do not count here.
bool form_equals(const CalendarForm& f, const UserSettingsSnapshot& s) {
  return *f.zone.borrow() == s.working_time_zone && *f.sharing.borrow() == s.allow_contact_calendar_direct_share &&
         *f.group_reminders.borrow() == s.allow_group_reminders;
}

// Same index order as local_preferences_of, so the two arrays can be compared directly.
std::array<bool, 6> form_local(const CalendarForm& f) {
  std::array<bool, 6> out{};
  for (std::size_t i = 0; i < 6; ++i) out[i] = *f.local[i].borrow();
  return out;
}

// Updates the zone of an already cached calendar list, and only if that list belongs to the given
// owner. No cache, no list or another owner's list means the pair is dropped.
void calendar_list_store_pair(const host::SessionCacheHandle& cache, const std::string& owner,
                              std::pair<std::string, std::string> pair) {
  if (!cache) return;
  std::lock_guard guard(cache->lock);
  auto& list = cache->value.calendar_list;
  if (list && list->owner_uuid == owner) list->working_time_zone = std::move(pair);
}

// Clears one owner's bit and closes the overlay when no owner is left. With owners 3, releasing 1
// leaves 2 and the overlay stays; releasing 2 then gives 0 and closes it.
void release_busy(const SettingsPageContext& ctx, const OverlayHandles* overlays, std::uint8_t owner) {
  bool close = false;
  {
    auto& marks = busy_marks_of(ctx);
    std::lock_guard guard(marks->lock);
    // An owner that never marked itself must not close an overlay held for the other one.
    if (!(marks->value.owners & owner)) return;
    marks->value.owners &= static_cast<std::uint8_t>(~owner);
    if (marks->value.owners == 0) {
      // A task that ended before its overlay was opened must not have it opened afterwards.
      marks->value.open_wanted.reset();
      close = true;
    }
  }
  // Done after the block above so that the marks lock is not held during the overlay call.
  if (close && overlays) close_overlay_in_slot(*overlays, *ctx.busy_overlay);
}

// Only records the wish; open_wanted_busy_overlay does the opening during a later update. If both
// owners ask before that, the later text wins.
void want_busy(const SettingsPageContext& ctx, std::uint8_t owner, std::string busy_text) {
  auto& marks = busy_marks_of(ctx);
  std::lock_guard guard(marks->lock);
  marks->value.owners |= owner;
  marks->value.open_wanted = std::move(busy_text);
}

void open_wanted_busy_overlay(const SettingsPageContext& ctx, const OverlayHandles& overlays) {
  std::optional<std::string> wanted;
  {
    auto& marks = busy_marks_of(ctx);
    std::lock_guard guard(marks->lock);
    // Taking the text out makes one request open one overlay, however often the update runs. The
    // owner bits stay until release_busy.
    wanted = std::exchange(marks->value.open_wanted, std::nullopt);
  }
  if (wanted) host::open_busy_overlay(overlays, *ctx.busy_overlay, std::move(*wanted));
}

void end_session_on_page(const SettingsPageContext& ctx) {
  // The old account's state is cleared before the commands are posted, so the page holds none of
  // it when the shell acts on them.
  reset_settings_page_state(ctx);
  shell::post_shell_command(ctx.shell, shell::ShellCommand::navigate_to(shell::ShellPage::Login));
  shell::post_shell_command(ctx.shell, shell::ShellCommand::plain(shell::ShellCommandKind::CloseDrawer));
}

// The optional is always filled on success here. It is there because loads and saves share the
// calendar_load slot and so need one result type, in which none is reserved for a save without
// loaded settings.
Task<daxo::Result<std::optional<UserSettingsSnapshot>>> list_settings_job(zrcore::SessionCredentials session) {
  daxo::Result<UserSettingsSnapshot> listed =
      co_await list_my_user_settings(UserSettingsClient(std::move(session), shared_service_client()));
  if (!listed.ok()) co_return listed.error();
  co_return std::optional<UserSettingsSnapshot>(std::move(listed).value());
}

// A save: the local preferences, then the changed rows. Without loaded
// settings nothing is sent and the result says so (none).
Task<daxo::Result<std::optional<UserSettingsSnapshot>>> save_settings_job(UserSettingsPush push, bool loaded) {
  daxo::Result<UserSettingsSnapshot> saved = co_await push_user_settings_task(std::move(push));
  if (!saved.ok()) co_return saved.error();
  // The push has already run at this point; its snapshot is dropped because there were no loaded
  // settings to compare it with.
  if (!loaded) co_return std::optional<UserSettingsSnapshot>();
  co_return std::optional<UserSettingsSnapshot>(std::move(saved).value());
}

// Brings a finished load or save into the form and the calendar state. Needs the session the state
// is bound to, which settings_page_update ensures by calling calendar_settings_set_owner first.
void apply_user_settings_result(const SettingsPageContext& ctx, const zrcore::SessionCredentials& session,
                                const OverlayHandles& overlays) {
  std::optional<ClientTaskOutcome<std::optional<UserSettingsSnapshot>>> outcome =
      ctx.pages.calendar_load->take_outcome();
  if (!outcome) return;
  std::optional<host::CalendarLoadRequest> request;
  {
    std::lock_guard guard(ctx.pages.calendar->lock);
    // The request belongs to exactly one outcome, so it is taken out together with it. An outcome
    // without a request is dropped, since nothing then says which fields it may overwrite.
    request = std::exchange(ctx.pages.calendar->value.load_request, std::nullopt);
  }
  if (!request) return;
  // Marker 1 is a save and marker 0 a plain load. A load never took the busy bit, so it has none
  // to give back.
  if (request->marker == 1) release_busy(ctx, &overlays, kUserSettingsSlotBusy);
  // Shared ending for task errors and for the empty result. The form is left alone, so what the
  // user entered survives a failed save.
  const auto failed = [&](std::string message) {
    {
      std::lock_guard guard(ctx.pages.calendar->lock);
      host::CalendarSettingsState& s = ctx.pages.calendar->value;
      // The hint makes the refresh button visible, which is needed only while there are no
      // settings to show.
      if (!s.snapshot) s.reload_hint = true;
      // After a failed save the old snapshot may no longer match the server, so a fresh load is
      // asked for.
      if (request->marker == 1 && s.snapshot) s.reload_requested = true;
      s.refresh_pending = true;
      s.compare_result = 0;
      s.save_pending = false;
    }
    show_settings_message(overlays, std::move(message));
  };
  if (auto* error = std::get_if<ClientTaskError>(&*outcome)) return failed(error->text);
  // Index 0 is the task's value; the error alternative has already returned above.
  const std::optional<UserSettingsSnapshot>& loaded = std::get<0>(*outcome);
  if (!loaded) {
    // A save without loaded settings wrote the local preferences only.
    return failed(ui_string(TextId{5, 62}));
  }
  const std::string owner = session.user_uuid.empty() ? session.primary_login_identifier : session.user_uuid;
  // The cached calendar list shows the same zone, so it is given the new one here instead of
  // keeping the old until its next load.
  calendar_list_store_pair(ctx.ports.session_cache, owner, {session.user_uuid, loaded->working_time_zone});
  CalendarForm& f = *ctx.form;
  // Two conditions protect the user's input: the field was free to overwrite when the request was
  // made, and its version has not moved since. If the request noted version 4 and the zone is now
  // at 5, the reply leaves the zone alone.
  if (request->overwrite[0] && *f.zone_version.borrow() == request->generations[0])
    (void)qib::input_value_set_if_changed(f.zone, f.zone_version, loaded->working_time_zone);
  if (request->overwrite[1] && *f.sharing_version.borrow() == request->generations[1])
    (void)set_bool(f.sharing, f.sharing_version, loaded->allow_contact_calendar_direct_share);
  if (request->overwrite[2] && *f.group_reminders_version.borrow() == request->generations[2])
    (void)set_bool(f.group_reminders, f.group_reminders_version, loaded->allow_group_reminders);
  // Compared after the overwrites above. A field edited while the save ran still differs from the
  // reply, so the save does not end with a tick.
  const bool equal = form_equals(f, *loaded);
  {
    std::lock_guard guard(ctx.pages.calendar->lock);
    host::CalendarSettingsState& s = ctx.pages.calendar->value;
    s.snapshot = *loaded;
    s.refresh_pending = true;
    s.reload_hint = false;
    s.save_pending = false;
    // 2 shows the finished tick, 0 the ordinary button. A plain load always ends in 0.
    s.compare_result = request->marker == 1 && equal ? 2 : 0;
  }
  wake_ui_thread();
}

void apply_settings_task_result(const SettingsPageContext& ctx, const OverlayHandles& overlays) {
  std::optional<ClientTaskOutcome<host::SettingsTaskResult>> outcome = ctx.pages.account_load->take_outcome();
  if (!outcome) return;
  // Comes before the result is looked at, so success and error both let go of the overlay.
  release_busy(ctx, &overlays, kSettingsSlotBusy);
  if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
    // An error leaves the last account snapshot in place, so the page goes on showing it.
    show_settings_message(overlays, error->text);
    return;
  }
  host::SettingsTaskResult& r = std::get<0>(*outcome);
  switch (r.outcome) {
    case SettingsTaskOutcome::AccountLoaded: {
      std::size_t rows = 0;
      std::string login;
      {
        ClientStateLock client = lock_client_state();
        // The login is copied before the account lock is taken, so the client lock and the account
        // lock are never held together here.
        login = client->primary_login_identifier;
      }
      {
        std::lock_guard guard(ctx.pages.account->lock);
        host::AccountSettingsState& s = ctx.pages.account->value;
        s.snapshot = std::move(r.account);
        rows = s.snapshot ? s.snapshot->devices.size() : 0;
        // Remembers which login the snapshot was loaded under.
        s.identity_key = std::move(login);
        s.loaded = true;
        // The devices cell inside the account state's lock (the one nesting).
        std::lock_guard devices(ctx.pages.devices->lock);
        ctx.pages.devices->value.row_count = rows;
      }
      wake_ui_thread();
      break;
    }
    case SettingsTaskOutcome::DeviceActionDone: {
      {
        std::lock_guard guard(ctx.pages.account->lock);
        host::AccountSettingsState& s = ctx.pages.account->value;
        // Replaces the one entry with the same id in place, so the order and number of device rows
        // stay as they are. Without a snapshot or a returned device the list is left unchanged.
        if (s.snapshot && r.current_device) {
          for (zrcore::AccountDevice& d : s.snapshot->devices) {
            if (d.device_id == r.device_id) {
              d = *r.current_device;
              break;
            }
          }
        }
      }
      // The action signed this very device out.
      if (!signed_in()) end_session_on_page(ctx);
      wake_ui_thread();
      break;
    }
    case SettingsTaskOutcome::SignedOut:
      // Forgotten by the task already; again here only for the task's own
      // sign-in, never a newer one, which keeps its page.
      if (forget_session_at_generation(r.sign_in_generation)) notify_client_state_changed();
      if (!signed_in()) end_session_on_page(ctx);
      break;
    case SettingsTaskOutcome::DeletionScheduled: {
      // The reset closes the busy overlay slot, so it runs before the message is opened and the
      // dialog is the one thing left on screen.
      end_session_on_page(ctx);
      // The deadline is placed between two translated parts, so both texts have to carry their own
      // spacing around it.
      std::string message = ui_string(TextId{5, 22}) + deletion_deadline_text(r.purge_deadline_ms) + ui_string(TextId{5, 43});
      (void)host::open_message_dialog(overlays, ui_string(TextId{5, 21}), std::move(message));
      break;
    }
  }
}

std::unique_ptr<daxo::quorrel_widgets::quorrel_text::QuorrelText> body_text(std::string value, float size,
                                                                                float line, std::uint32_t colour) {
  auto t = std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(std::move(value));
  t->font_size = size;
  t->line_height = line;
  t->colour = colour;
  t->wrap = 3;  // at words, else glyphs
  return t;
}

}  // namespace

// Fixes the meaning of the indexes 0 to 5 that the form's local cells, form_local and the switches
// on the page rely on. A new order here has to be repeated in with_local_preferences and in
// build_settings_page.
std::array<bool, 6> local_preferences_of(const LocalSettings& s) {
  return {s.auto_manage_reminders, s.notification_sound, s.notification_vibrate, s.alarm_style_reminders,
          s.double_tap_create_event, s.long_tap_create_event};
}

// The inverse of local_preferences_of. It takes the stored settings by value, so fields outside
// these six keep what was stored.
LocalSettings with_local_preferences(LocalSettings s, const std::array<bool, 6>& v) {
  s.auto_manage_reminders = v[0];
  s.notification_sound = v[1];
  s.notification_vibrate = v[2];
  s.alarm_style_reminders = v[3];
  s.double_tap_create_event = v[4];
  s.long_tap_create_event = v[5];
  return s;
}

// Back to an empty zone, sharing off and group reminders on. The local preferences are not
// touched, as they belong to the device and not to the account. Versions move just for fields that
// really change.
void calendar_form_reset(CalendarForm& f) {
  (void)qib::input_value_set_if_changed(f.zone, f.zone_version, std::string());
  (void)set_bool(f.sharing, f.sharing_version, false);
  (void)set_bool(f.group_reminders, f.group_reminders_version, true);
}

// Notes what a reply may overwrite, as seen when the request is made. It reads the state without
// locking, so the caller has to hold the calendar lock, as save_calendar_settings does.
host::CalendarLoadRequest calendar_settings_load_request(const SettingsPageContext& ctx,
                                                         const host::CalendarSettingsState& state,
                                                         std::uint8_t marker) {
  const CalendarForm& f = *ctx.form;
  host::CalendarLoadRequest r;
  r.marker = marker;
  r.generations = form_generations(f);
  // A save may overwrite all three fields because their present values are the ones being sent;
  // without a snapshot there is no edit to keep. This test also guards the lines below, which read
  // the snapshot only when it exists.
  const bool all = marker == 1 || !state.snapshot;
  // On a plain load a field is free only while it equals the last snapshot. With "UTC" loaded and
  // "Asia/Tokyo" in the form this is false, so the unsaved choice survives the reload.
  r.overwrite[0] = all || *f.zone.borrow() == state.snapshot->working_time_zone;
  r.overwrite[1] = all || *f.sharing.borrow() == state.snapshot->allow_contact_calendar_direct_share;
  r.overwrite[2] = all || *f.group_reminders.borrow() == state.snapshot->allow_group_reminders;
  return r;
}

// The closures hold their own copy of the context, so the port stays usable after the caller's
// context is gone.
host::SettingsPagesPort settings_pages_port(const SettingsPageContext& ctx) {
  host::SettingsPagesPort port;
  port.calendar_settings_load_request = [ctx](const host::CalendarSettingsState& s) {
    // Marker 0, so the reply neither releases the busy overlay nor shows a tick.
    return calendar_settings_load_request(ctx, s, 0);
  };
  port.calendar_settings_job = [](zrcore::SessionCredentials s) { return list_settings_job(std::move(s)); };
  port.account_settings_job = [](zrcore::SessionCredentials s) {
    return account_identity_and_devices_job(std::move(s));
  };
  port.settings_page_update = [ctx](const OverlayHandles* overlays) { settings_page_update(ctx, overlays); };
  // Holds the form alone, since the reset needs nothing else from the context.
  port.reset_calendar_form = [form = ctx.form] { calendar_form_reset(*form); };
  return port;
}

// The regular step that applies replies and opens a wanted busy overlay. The order matters: bind
// the state to the account, apply both results, then deal with the overlay. Null overlays still do
// the binding, but outcomes stay in their slots for a later call.
void settings_page_update(const SettingsPageContext& ctx, const OverlayHandles* overlays) {
  const std::optional<zrcore::SessionCredentials> session = signed_in_credentials();
  if (!session) {
    bool bound = false;
    {
      std::lock_guard guard(ctx.pages.calendar->lock);
      // A non-empty user uuid means the state still belongs to someone. After the reset this is
      // false, so repeated calls while signed out do no more work.
      bound = !ctx.pages.calendar->value.user_uuid.empty();
    }
    if (bound) {
      host::calendar_settings_reset(ctx.pages);
      calendar_form_reset(*ctx.form);
    }
  } else {
    // A reply of another account is dropped by the rebinding's reset.
    host::calendar_settings_set_owner(ctx.pages, session->user_uuid, [&] { calendar_form_reset(*ctx.form); });
    if (overlays) apply_user_settings_result(ctx, *session, *overlays);
  }
  if (!overlays) return;
  apply_settings_task_result(ctx, *overlays);
  // A busy overlay a press asked for opens here, outside the overlay pass,
  // and only while its task still runs.
  if (ctx.pages.account_load->is_idle() && ctx.pages.calendar_load->is_idle()) {
    auto& marks = busy_marks_of(ctx);
    std::lock_guard guard(marks->lock);
    // With both slots idle no reply will come to close an overlay, so a leftover request is
    // cancelled before the opening step.
    marks->value.open_wanted.reset();
  }
  open_wanted_busy_overlay(ctx, *overlays);
}

// Drops everything tied to the account: the account task, the calendar state, the form, the busy
// marks and the loaded devices. It is used when the session ends.
void reset_settings_page_state(const SettingsPageContext& ctx) {
  client_task_slot_reset(*ctx.pages.account_load);
  host::calendar_settings_reset(ctx.pages);
  calendar_form_reset(*ctx.form);
  {
    auto& marks = busy_marks_of(ctx);
    std::lock_guard guard(marks->lock);
    // The owner bits go too, so a later release_busy finds nothing to release.
    marks->value = BusyOverlayMarks{};
  }
  if (const std::optional<OverlayHandles> overlays = overlays_of(ctx))
    close_overlay_in_slot(*overlays, *ctx.busy_overlay);
  {
    std::lock_guard guard(ctx.pages.account->lock);
    host::AccountSettingsState& s = ctx.pages.account->value;
    // Whether the page is on screen has nothing to do with the account, so this flag is carried
    // over the reset.
    const bool current = s.settings_page_current;
    s = host::AccountSettingsState{};
    s.settings_page_current = current;
    // Devices are locked inside the account lock, the same order as in apply_settings_task_result;
    // the opposite order elsewhere could deadlock.
    std::lock_guard devices(ctx.pages.devices->lock);
    ctx.pages.devices->value.row_count = 0;
  }
  wake_ui_thread();
}

bool calendar_settings_reload_needed(const SettingsPageContext& ctx) {
  // A waiting outcome needs an update even when the settings page is not the current one.
  if (ctx.pages.account_load->has_outcome() || ctx.pages.calendar_load->has_outcome()) return true;
  // The form's cells are read before the lock is taken, which keeps the locked part to the
  // comparison.
  const std::array<std::uint64_t, 3> generations = form_generations(*ctx.form);
  std::lock_guard guard(ctx.pages.calendar->lock);
  const host::CalendarSettingsState& s = ctx.pages.calendar->value;
  // Apart from outcomes, the page wants an update when something marked it for refresh or a
  // version differs from the one last seen. With seen {2, 0, 1} and now {3, 0, 1}, the zone was
  // edited.
  return s.settings_page_current && (s.refresh_pending || s.seen_generations != generations);
}

bool calendar_settings_can_save(const SettingsPageContext& ctx) {
  return signed_in() && !host::user_settings_slot_busy(ctx.pages);
}

// Sets the request and wakes the UI thread; the load itself is not started here.
void request_calendar_settings_reload(const SettingsPageContext& ctx) {
  {
    std::lock_guard guard(ctx.pages.calendar->lock);
    ctx.pages.calendar->value.reload_requested = true;
    ctx.pages.calendar->value.refresh_pending = true;
  }
  wake_ui_thread();
}

// Sends the changed settings in one background task. Signed out, it does nothing; a busy slot, a
// blank zone or a failed start ends it with a message if overlays exist. The reply is handled by
// apply_user_settings_result.
void save_calendar_settings(const SettingsPageContext& ctx) {
  const std::optional<zrcore::SessionCredentials> session = signed_in_credentials();
  if (!session) return;
  const std::optional<OverlayHandles> overlays = overlays_of(ctx);
  const LocalSettings stored = stored_local_settings(ctx);
  const LocalSettings wanted = with_local_preferences(stored, form_local(*ctx.form));
  // Must come before the snapshot and form are read: if another account is signed in by now, its
  // predecessor's values are reset instead of being compared and sent.
  host::calendar_settings_set_owner(ctx.pages, session->user_uuid, [&] { calendar_form_reset(*ctx.form); });
  const auto tell = [&](std::string message) {
    if (overlays) show_settings_message(*overlays, std::move(message));
  };
  if (host::user_settings_slot_busy(ctx.pages)) return tell(ui_string(kTaskAlreadyInProgress));
  std::optional<UserSettingsSnapshot> snapshot;
  {
    std::lock_guard guard(ctx.pages.calendar->lock);
    // Copied under the lock so that the comparisons below work on one state, whatever happens to
    // the shared one meanwhile.
    snapshot = ctx.pages.calendar->value.snapshot;
  }
  const CalendarForm& f = *ctx.form;
  const std::string zone = *f.zone.borrow();
  const bool sharing = *f.sharing.borrow();
  const bool group = *f.group_reminders.borrow();
  UserSettingsPush push;
  push.client = UserSettingsClient(*session, shared_service_client());
  push.local_settings = wanted;
  // Without loaded settings there is nothing to compare with, so no rows are made and the push
  // carries the local preferences alone.
  if (snapshot) {
    // A zone of nothing but whitespace stops the whole save, local preferences included, before
    // the task starts.
    if (daxo::trim_unicode_whitespace(zone).empty()) return tell(ui_string(TextId{5, 34}));
    // Only differences become rows. If the snapshot has "UTC" with sharing off and the form has
    // "UTC" with sharing on, the single row is allow_contact_calendar_direct_share with "1".
    if (zone != snapshot->working_time_zone) push.rows.push_back({"veltan", "working_time_zone", zone});
    if (sharing != snapshot->allow_contact_calendar_direct_share)
      push.rows.push_back({"veltan", "allow_contact_calendar_direct_share", sharing ? "1" : "0"});
    if (group != snapshot->allow_group_reminders)
      push.rows.push_back({"veltan", "allow_group_reminders", group ? "1" : "0"});
    push.current = *snapshot;
  }
  host::CalendarLoadRequest request;
  {
    std::lock_guard guard(ctx.pages.calendar->lock);
    // Built before the task starts, so the versions in it are those of the values being sent.
    request = calendar_settings_load_request(ctx, ctx.pages.calendar->value, 1);
  }
  const std::string busy = ui_string(TextId{5, 35});
  daxo::Status started = spawn_client_task<std::optional<UserSettingsSnapshot>>(
      ctx.pages.calendar_load, busy, save_settings_job(std::move(push), snapshot.has_value()));
  // Nothing in the shared state has been marked yet, so a refused start needs no undoing.
  if (!started.ok()) return tell(started.error().to_string());
  {
    std::lock_guard guard(ctx.pages.calendar->lock);
    host::CalendarSettingsState& s = ctx.pages.calendar->value;
    // Stored only after a successful start, and needed before the next settings_page_update, which
    // drops an outcome that has no request.
    s.load_request = request;
    // 1 keeps the save button's spinner; the reply replaces it with 2 or 0.
    s.compare_result = 1;
    s.save_pending = true;
    s.refresh_pending = true;
  }
  want_busy(ctx, kUserSettingsSlotBusy, busy);
}

// ---- the account section ----

std::vector<std::string> account_details_lines(const std::optional<host::AccountSnapshot>& snapshot,
                                               const std::string& login) {
  const auto line = [](TextId label, std::string_view value) { return ui_string(label) + ": " + std::string(value); };
  std::vector<std::string> out;
  // Until the account is loaded, the login from the session and one status line are shown.
  if (!snapshot) {
    out.push_back(line(TextId{5, 45}, login));
    out.push_back(ui_string(TextId{5, 39}));
    return out;
  }
  const host::AccountDetails& a = snapshot->identity;
  out.push_back(line(TextId{5, 45}, a.primary_email.empty() ? login : a.primary_email));
  std::string state = snapshot->account_state;
  // Known states are replaced by translated words; an unknown one is shown as it came.
  if (state == "pending_verification") state = ui_string(TextId{5, 41});
  else if (state == "pending_account_identity") state = ui_string(TextId{5, 40});
  else if (state == "active") state = ui_string(TextId{5, 42});
  out.push_back(line(TextId{5, 46}, state));
  // One name part is enough. The join always adds a space, so "Ana" with no last name gives "Ana "
  // and the trim removes the rest.
  if (!a.first_name.empty() || !a.last_name.empty())
    out.push_back(line(TextId{5, 47}, daxo::trim_unicode_whitespace(a.first_name + " " + a.last_name)));
  if (!a.telephone.empty()) out.push_back(line(TextId{5, 48}, a.telephone));
  if (!a.date_of_birth.empty()) out.push_back(line(TextId{5, 49}, a.date_of_birth));
  return out;
}

// The common way into the account slot. Returns false when the task could not be started, and then
// no busy bit is set, because no reply would come to release it.
bool start_settings_task(const SettingsPageContext& ctx, std::string busy_text,
                         Task<daxo::Result<host::SettingsTaskResult>> job) {
  if (!spawn_client_task<host::SettingsTaskResult>(ctx.pages.account_load, busy_text, std::move(job)).ok())
    return false;
  // The text is moved only here, after the spawn call has used it.
  want_busy(ctx, kSettingsSlotBusy, std::move(busy_text));
  return true;
}

void refresh_account(const SettingsPageContext& ctx) {
  const std::optional<zrcore::SessionCredentials> session = signed_in_credentials();
  if (!session) return;
  if (ctx.pages.account_load->busy()) return;
  {
    std::lock_guard guard(ctx.pages.account->lock);
    // Set when the load is asked for, not when it arrives, and an error reply does not clear it.
    ctx.pages.account->value.loaded = true;
    ctx.pages.account->value.reload_requested = false;
  }
  (void)start_settings_task(ctx, ui_string(TextId{5, 25}), account_identity_and_devices_job(*session));
}

// ---- dialogs ----

void show_settings_message(const OverlayHandles& overlays, std::string message) {
  (void)host::open_message_dialog(overlays, ui_string(TextId{5, 1}), std::move(message));
}

namespace {

// An empty action leaves the button's callback unset, so pressing it just closes the dialog. This
// is how the cancel button is made.
ov::DialogButtonSpec dialog_action(std::string label, std::function<void()> action, bool is_default) {
  ov::DialogButtonSpec b;
  b.label = std::move(label);
  b.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  b.closes_dialog = true;
  b.is_default = is_default;
  if (action) b.action = [action = std::move(action)](const OverlayHandles&, ov::OverlayId, ov::WidgetId) { action(); };
  return b;
}

void open_confirmation(const OverlayHandles& overlays, TextId title, TextId message, TextId confirm,
                       std::function<void()> on_confirm) {
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(dialog_action(ui_string(confirm), std::move(on_confirm), true));
  buttons.push_back(dialog_action(ui_string(TextId{1, 2}), nullptr, false));
  ov::DialogOptions options = host::message_dialog_options(appthemes::current_theme());
  // Only the title and buttons are taken from the standard frame; the other options come from the
  // message dialog, with the size limits below.
  const ov::DialogOptions frame = host::standard_dialog_frame(ui_string(title), std::move(buttons));
  options.title = frame.title;
  options.buttons = frame.buttons;
  options.has_title = true;
  options.has_buttons = true;
  // At least 240 wide with no minimum height, and at most 520 by 600.
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  options.content = ui_string(message);
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
  wake_ui_thread();
}

}  // namespace

void open_sign_out_dialog(const SettingsPageContext& ctx, const OverlayHandles& overlays) {
  std::optional<zrcore::SessionCredentials> session = signed_in_credentials();
  if (!session) return;
  // The credentials are those held when the dialog opened, so confirming acts on that account even
  // if the session changes while the dialog is up.
  open_confirmation(overlays, TextId{5, 10}, TextId{5, 36}, TextId{5, 10}, [ctx, session = std::move(*session)] {
    (void)start_settings_task(ctx, ui_string(TextId{5, 26}), sign_out_job(session));
  });
}

void open_delete_account_dialog(const SettingsPageContext& ctx, const OverlayHandles& overlays) {
  std::optional<zrcore::SessionCredentials> session = signed_in_credentials();
  if (!session) return;
  // As with signing out, the confirmation is tied to the account for which the dialog was opened.
  open_confirmation(overlays, TextId{5, 11}, TextId{5, 37}, TextId{5, 11}, [ctx, session = std::move(*session)] {
    (void)start_settings_task(ctx, ui_string(TextId{5, 27}), account_deletion_job(session));
  });
}

void start_device_action(const SettingsPageContext& ctx, const std::string& device_id, zrcore::DeviceAction action) {
  // One account task at a time; a press while another runs is ignored.
  if (ctx.pages.account_load->busy()) return;
  const std::optional<zrcore::SessionCredentials> session = signed_in_credentials();
  if (!session) return;
  // Indexed by the numeric value of DeviceAction, so the entries have to follow the enum's order
  // and a new action needs its own text here.
  static constexpr TextId kBusy[] = {{13, 366}, {13, 367}, {13, 368}};
  (void)start_settings_task(ctx, ui_string(kBusy[static_cast<std::size_t>(action)]),
                            device_action_job(*session, device_id, action));
}

// ---- the service the shell calls ----

namespace {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_text::QuorrelText;

// Matches the exact type id before the cast, so a missing widget, or one of another type under the
// id, gives null.
template <class T>
T* widget_of(qc::Controller& c, qc::WidgetId id) {
  qc::QuorrelWidget* w = c.widget(id);
  if (!w || w->type_id() != qc::widget_type_id<T>()) return nullptr;
  return static_cast<T*>(w);
}

qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  // Equal minimum and maximum pin the height, whatever the content asks for.
  p.min_height = p.max_height = h;
  return p;
}

ov::FlexRecord column_record(float spacing) {
  ov::FlexRecord r;
  r.vertical = true;
  r.spacing = spacing;
  r.cross_alignment = ov::kCrossStretch;
  return r;
}

// Line breaks go between lines only: {"a", "b"} gives "a\nb", and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

void set_visible(qc::Controller& c, qc::WidgetId id, bool visible) {
  const qc::WidgetNode* n = id ? c.node(id) : nullptr;
  // The controller is called only on a change, so running this in every update costs nothing while
  // the page stands still.
  if (n && n->visible != visible) qc::controller_set_visible(c, id, visible);
}

// Connects the shell to the functions above. It keeps no page state of its own: widget ids, form
// and selected tab live in cells of the context.
class ProgramSettingsService final : public shell::SettingsService {
 public:
  explicit ProgramSettingsService(SettingsPageContext ctx) : ctx_(std::move(ctx)) {}

  shell::SettingsPageWidgets build_settings_page(qc::Controller& c, qc::WidgetId column, AppLanguage) override {
    const appthemes::ThemeSnapshot theme = appthemes::current_theme();
    SettingsPageWidgetIds ids;
    // Marks which controller the ids belong to, so later updates can recognise ids from another
    // one.
    ids.controller_serial = c.controller_serial;
    shell::SettingsPageWidgets out;

    auto tabs = std::make_unique<qw::quorrel_tab_view::QuorrelTabView>();
    tabs->with_tab(ui_string(TextId{5, 2})).with_tab(ui_string(TextId{5, 3}));
    tabs->label_colours = {theme.text.word, theme.text_muted.word};
    // The indicator and the divider in the theme's colours, as every page's
    // tabs (the tab view's own defaults are black).
    tabs->indicator_colour = qw::linear_rgba({theme.accent.r, theme.accent.g, theme.accent.b, 1.0f});
    tabs->divider_colour =
        qw::linear_rgba({theme.panel_border.r, theme.panel_border.g, theme.panel_border.b, 1.0f});
    tabs->label_size = std::max(theme.font_size, 1.0f);
    tabs->animate = false;
    const std::size_t remembered = ctx_.selected_tab->get();
    {
      const std::size_t start = tabs->resolve(remembered);
      auto state = tabs->state.borrow_mut();
      // All three positions start at the remembered tab, so a rebuilt page opens there without
      // sliding over from the first. The inner block ends the borrow before the widget is changed
      // further and moved.
      state->current = state->from = state->to = start;
    }
    tabs->on_change = qw::quorrel_tab_view::TabChangeCell(
        std::function<void(std::size_t)>([cell = ctx_.selected_tab](std::size_t i) { cell->set(i); }));
    // The page off the current tab lies beside it, outside the clipped view.
    tabs->pages_beside = true;
    // Taken now because the widget is moved away below, before the page ids that belong in this
    // list exist.
    const auto pages_cell = tabs->pages;
    qc::LayoutParams tab_params = fixed_height(760);
    tab_params.clip = true;
    ids.tabs = qc::controller_add_child_widget(c, column, {}, tab_params, std::move(tabs));
    std::array<qc::WidgetId, 2> roots{};
    // The pages are created in tab order: index 0 is Account and index 1 is Calendar.
    for (qc::WidgetId& root : roots) {
      ov::FlexRecord r = column_record(10);
      r.padding = ov::Edges{4, 4, 12, 4};
      root = qc::controller_add_child_widget(c, ids.tabs, {}, {}, std::make_unique<ov::QuorrelColumn>(r));
    }
    pages_cell.borrow_mut()->assign(roots.begin(), roots.end());

    const float size = std::max(theme.font_size, 1.0f);
    const auto heading = [&](qc::WidgetId parent, TextId id) {
      // With a font size of 15 the heading is 18 high, its line is round(25.2) = 25, and the row
      // below gets 25 + 4 = 29.
      auto t = body_text(ui_string(id), size * 1.2f, std::round(size * 1.2f * 1.4f), theme.text.word);
      t->weight = 2;
      qc::controller_add_child_widget(c, parent, {}, fixed_height(std::round(size * 1.2f * 1.4f) + 4), std::move(t));
    };
    const auto button = [&](qc::WidgetId parent, std::string label, std::function<void()> action) {
      auto b = QuorrelButton::make(std::move(label));
      b->on_click = [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) { action(); };
      return qc::controller_add_child_widget(c, parent, {}, fixed_height(40), std::move(b));
    };

    // Account tab.
    heading(roots[0], TextId{5, 5});
    ids.account_text = qc::controller_add_child_widget(c, roots[0], {}, {},
                                                       body_text(joined(account_lines()), size, size * 1.45f,
                                                                 theme.text.word));
    // Click handlers copy this context instead of using the service object, so they do not depend
    // on its lifetime.
    const SettingsPageContext ctx = ctx_;
    button(roots[0], ui_string(kRefreshAccountText), [ctx] { refresh_account(ctx); });
    button(roots[0], ui_string(TextId{5, 9}), [shell = ctx.shell] {
      shell::post_shell_command(shell, shell::ShellCommand::navigate_to(shell::ShellPage::LinkedDevices));
    });
    button(roots[0], ui_string(TextId{5, 10}), [ctx] {
      // Overlays are looked up at the moment of the click, so the button also works if there were
      // none when the page was built.
      if (const auto o = overlays_of(ctx)) open_sign_out_dialog(ctx, *o);
    });
    button(roots[0], ui_string(TextId{5, 11}), [ctx] {
      if (const auto o = overlays_of(ctx)) open_delete_account_dialog(ctx, *o);
    });

    // Calendar tab.
    heading(roots[1], TextId{5, 3});
    // This column stands in for the server settings until they are loaded; calendar_section_update
    // shows one of the two.
    ids.status_column =
        qc::controller_add_child_widget(c, roots[1], {}, {}, std::make_unique<ov::QuorrelColumn>(column_record(8)));
    ids.status_text = qc::controller_add_child_widget(
        c, ids.status_column, {}, {}, body_text(ui_string(TextId{1, 15}), size, size * 1.45f, theme.text_muted.word));
    ids.refresh = button(ids.status_column, ui_string(TextId{1, 8}), [ctx] { request_calendar_settings_reload(ctx); });
    ids.server_column =
        qc::controller_add_child_widget(c, roots[1], {}, {}, std::make_unique<ov::QuorrelColumn>(column_record(8)));
    CalendarForm& f = *ctx_.form;
    const auto overlays = overlays_of(ctx_);
    {
      qib::QuorrelInputButton zone;
      zone.control_height = theme.control_height;
      zone.label = ui_string(TextId{5, 13});
      std::vector<qib::PickerOption> options;
      // The name serves as both parts of the option, so what the picker shows is also what gets
      // saved.
      for (const std::string& name : daxo::quorrel_time::time_zone_names()) options.push_back({name, name});
      zone = qib::input_button_with_options(std::move(zone), zone.label, std::move(options));
      zone.list_picker = 1;
      zone.searchable = 1;
      zone.selection_mode = 1;
      // Bound to the form's cells, so a pick and a reply from the server meet in the same value
      // and version.
      zone.value = f.zone;
      zone.value_version = f.zone_version;
      if (overlays) zone.overlay = *overlays;
      out.calendar_controls[0] = mount_input(c, ids.server_column, std::move(zone), theme.control_height);
    }
    out.calendar_controls[1] =
        mount_switch(c, ids.server_column, ui_string(TextId{5, 14}), f.sharing, f.sharing_version, theme.control_height);
    out.calendar_controls[2] = mount_switch(c, ids.server_column, ui_string(TextId{5, 15}), f.group_reminders,
                                            f.group_reminders_version, theme.control_height);
    // Runs before the local switches are mounted, so they already show the stored choices on the
    // first build.
    copy_local_preferences_once();
    const auto local = [&](std::size_t i, TextId label) {
      mount_switch(c, roots[1], ui_string(label), f.local[i], f.local_versions[i], theme.control_height);
    };
    // Index 3, alarm_style_reminders, gets no switch on this page; its value still passes through
    // the form and is written back by a save.
    local(0, TextId{5, 16});
    heading(roots[1], TextId{5, 63});
    local(1, TextId{5, 64});
    local(2, TextId{5, 65});
    heading(roots[1], TextId{5, 87});
    local(4, TextId{5, 88});
    local(5, TextId{5, 89});
    ids.save = button(roots[1], ui_string(TextId{5, 17}), [ctx] { save_calendar_settings(ctx); });
    out.save_button = ids.save;
    out.account_text = ids.account_text;
    // Has to come before the update call, which reads the ids from this cell and ignores the
    // widgets passed to it.
    ctx_.widgets->set(ids);
    calendar_section_update(c, out);
    return out;
  }

  bool account_load_busy() override { return !ctx_.pages.account_load->is_idle(); }

  // Copies the snapshot and the login under their own locks, one after the other, and formats them
  // with neither held.
  std::vector<std::string> account_lines() override {
    std::optional<host::AccountSnapshot> snapshot;
    {
      std::lock_guard guard(ctx_.pages.account->lock);
      snapshot = ctx_.pages.account->value.snapshot;
    }
    std::string login;
    {
      ClientStateLock client = lock_client_state();
      login = client->primary_login_identifier;
    }
    return account_details_lines(snapshot, login);
  }

  void calendar_section_update(qc::Controller& c, const shell::SettingsPageWidgets&) override {
    const SettingsPageWidgetIds ids = ctx_.widgets->get();
    // Ids of another controller could name unrelated widgets here, so the update is skipped.
    if (ids.controller_serial != c.controller_serial) return;
    bool loaded = false;
    bool hint = false;
    {
      std::lock_guard guard(ctx_.pages.calendar->lock);
      loaded = ctx_.pages.calendar->value.snapshot.has_value();
      hint = ctx_.pages.calendar->value.reload_hint;
    }
    // The remembered tab decides (an "open settings" command resets it to
    // Account); the tab view writes every change back into it.
    if (auto* tabs = widget_of<qw::quorrel_tab_view::QuorrelTabView>(c, ids.tabs)) {
      const std::size_t wanted = tabs->resolve(ctx_.selected_tab->get());
      bool moved = false;
      {
        auto state = tabs->state.borrow_mut();
        // A change already running is left to finish; otherwise the view jumps straight to the
        // wanted tab.
        if (state->current != wanted && !state->running) {
          state->current = state->from = state->to = wanted;
          state->relayout = true;
          moved = true;
        }
      }
      if (moved) qc::controller_invalidate_widget(c, ids.tabs);
    }
    set_visible(c, ids.server_column, loaded);
    set_visible(c, ids.status_column, !loaded);
    // The button sits inside the status column, so it is seen only with the hint set and no
    // settings loaded.
    set_visible(c, ids.refresh, hint);
    if (auto* t = widget_of<QuorrelText>(c, ids.status_text)) {
      std::string wanted = ui_string(hint ? TextId{5, 62} : TextId{1, 15});
      // Compared first, so an unchanged text causes no redraw.
      if (t->text != wanted) {
        t->text = std::move(wanted);
        qc::controller_invalidate_widget(c, ids.status_text);
      }
    }
  }

  shell::CalendarEditedValues edited_calendar_values() override {
    const CalendarForm& f = *ctx_.form;
    shell::CalendarEditedValues e;
    e.values.working_time_zone = *f.zone.borrow();
    // Sharing first, then group reminders, the same order as the loaded values in
    // with_calendar_settings, so the two can be compared.
    e.values.switches = {*f.sharing.borrow(), *f.group_reminders.borrow()};
    e.counters = form_generations(f);
    // Compared with what is stored now, so a switch flipped and flipped back counts as unchanged.
    e.local_preferences_changed = form_local(f) != local_preferences_of(stored_local_settings(ctx_));
    return e;
  }

  // Hands the step a copy of the marks and writes back what it changed. The step runs under the
  // calendar lock, so it must not call anything that takes that lock, such as
  // request_calendar_settings_reload.
  void with_calendar_settings(const std::function<void(shell::CalendarSettingsMarks&)>& step) override {
    std::lock_guard guard(ctx_.pages.calendar->lock);
    host::CalendarSettingsState& s = ctx_.pages.calendar->value;
    shell::CalendarSettingsMarks marks;
    if (s.snapshot)
      marks.loaded = shell::CalendarSettingsValues{
          s.snapshot->working_time_zone, {s.snapshot->allow_contact_calendar_direct_share, s.snapshot->allow_group_reminders}};
    marks.save_button_state = s.compare_result;
    marks.redraw = s.refresh_pending;
    marks.seen_counters = s.seen_generations;
    step(marks);
    // A finished save's tick stays until the form moves; a running save
    // keeps its spinner.
    if (s.compare_result != 1) s.compare_result = marks.save_button_state;
    s.refresh_pending = marks.redraw;
    s.seen_generations = marks.seen_counters;
  }

  bool calendar_settings_can_save() override { return pages::calendar_settings_can_save(ctx_); }

  void start_account_load() override { refresh_account(ctx_); }

  void build_linked_devices_page(qc::Controller& c, qc::WidgetId rows, float row_width) override {
    pages::build_linked_devices_page(ctx_, c, rows, row_width);
  }

 private:
  static qc::WidgetId mount_input(qc::Controller& c, qc::WidgetId parent, qib::QuorrelInputButton b, float height) {
    // The height is kept at 1 or more, so a theme with a control height of 0 still gives a visible
    // row.
    return qc::controller_add_child_widget(c, parent, {}, fixed_height(std::max(height, 1.0f)),
                                           std::make_unique<qib::QuorrelInputButton>(std::move(b)));
  }
  static qc::WidgetId mount_switch(qc::Controller& c, qc::WidgetId parent, std::string label, const qib::BoolCell& cell,
                                   const qib::CounterCell& version, float height) {
    qib::QuorrelInputButton b;
    b.control_height = height;
    b.kind = qib::InputButtonKind::Switch;
    // The label is copied here and moved in the next line, so the two must stay in this order.
    b.label = label;
    *b.value.borrow_mut() = std::move(label);
    b.switch_on = cell;
    b.switch_version = version;
    return mount_input(c, parent, std::move(b), height);
  }

  void copy_local_preferences_once() {
    {
      std::lock_guard guard(ctx_.pages.calendar->lock);
      // Sets the flag and reads its old value in one step under the lock. Later builds return
      // here, so switches flipped but not yet saved keep their position when the page is rebuilt.
      if (std::exchange(ctx_.pages.calendar->value.local_preferences_copied, true)) return;
    }
    const std::array<bool, 6> stored = local_preferences_of(stored_local_settings(ctx_));
    for (std::size_t i = 0; i < 6; ++i) (void)set_bool(ctx_.form->local[i], ctx_.form->local_versions[i], stored[i]);
  }

  SettingsPageContext ctx_;
};

}  // namespace

std::shared_ptr<shell::SettingsService> make_settings_service(SettingsPageContext ctx) {
  return std::make_shared<ProgramSettingsService>(std::move(ctx));
}

}  // namespace daxo_app_shared::pages
