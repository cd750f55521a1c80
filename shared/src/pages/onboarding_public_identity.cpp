#include "pages/onboarding_public_identity.hpp"

#include "quorrel_theme/theme_store.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "core/zrCore/native_auth/native_auth.hpp"
#include "core/zrCore/sign_in/identity_completion.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/settings_tasks.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_events/window_request.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"

namespace daxo_app_shared::pages {

const daxo::LockRank kPublicIdentityDialogLockRank{55, "public identity dialog"};

namespace {

using daxo::async::Task;
namespace qw = daxo::quorrel_widgets;
namespace qc = daxo::quorrel_controller;

constexpr std::string_view kPendingPublicIdentity = "pending_public_identity";
constexpr std::string_view kSignOutOperation = "EAAPI_SignOut";
// The form's measures: the widest dialog less its margins, three lines of
// the explanation, one input row each, two lines for a broken rule.
constexpr float kFormWidth = 436.0f;
constexpr float kIntroHeight = 54.0f;
constexpr float kInputHeight = 36.0f;
constexpr float kFormGap = 10.0f;
constexpr float kHintHeight = 36.0f;

std::string text(TextId id) { return std::string(ui_text(id)); }

void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

// Sets the save-enabled flag; wakes the UI when it changed.
void set_save_enabled(const PublicIdentityDialog& d, bool enabled) {
  if (d.save_enabled->get() == enabled) return;
  d.save_enabled->set(enabled);
  wake();
}

bool form_can_save_now(const PublicIdentityDialog& d) {
  std::lock_guard guard(d.state->lock);
  return public_identity_form_can_save(d.state->value);
}

// Starts a task in the dialog's slot and shows the busy overlay; a refusal
// is shown as the error dialog.
void start_task(const PublicIdentityDialog& d, const OverlayHandles& overlays, std::string busy_text,
                Task<daxo::Result<PublicIdentityTaskResult>> job) {
  daxo::Status started = spawn_client_task<PublicIdentityTaskResult>(d.slot, busy_text, std::move(job));
  if (!started.ok()) {
    apply_public_identity_result(d, overlays, started.error().to_string());
    return;
  }
  host::open_busy_overlay(overlays, *d.busy, std::move(busy_text));
}

ov::DialogButtonSpec button(std::string label, bool is_default, ov::SharedFlagHandle enabled,
                            std::function<void(const OverlayHandles&)> action, bool closes) {
  ov::DialogButtonSpec b;
  b.label = std::move(label);
  b.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  b.closes_dialog = closes;
  b.is_default = is_default;
  b.enabled = std::move(enabled);
  if (action)
    b.action = [action = std::move(action)](const OverlayHandles& h, ov::OverlayId, ov::WidgetId) { action(h); };
  return b;
}

std::unique_ptr<qw::quorrel_text::QuorrelText> body_text(std::string shown) {
  auto t = std::make_unique<qw::quorrel_text::QuorrelText>(std::move(shown));
  t->font_size = 13;
  t->line_height = 18;
  t->wrap = 3;  // by words, a word longer than the line by glyphs
  t->colour = appthemes::current_theme().text.word;
  return t;
}

// The form: the explanation, the display name input and the handle input
// (read-only once the server holds a handle). Runs under the overlay lock:
// it never calls the overlay API.
ov::DialogRefresher build_public_identity_form(const PublicIdentityDialog& d, ov::DialogContext& ctx) {
  qc::Controller& c = ctx.controller;
  std::string name, handle;
  bool handle_fixed = false;
  {
    std::lock_guard guard(d.state->lock);
    name = d.state->value.display_name;
    handle = d.state->value.handle;
    handle_fixed = d.state->value.loaded && !d.state->value.loaded->handle.empty();
  }
  // A column whose rows take the dialog's width.
  ov::FlexRecord column;
  column.spacing = kFormGap;
  column.cross_alignment = ov::kCrossStretch;
  qc::controller_replace_widget(c, ctx.body, std::make_unique<ov::QuorrelColumn>(column));
  {
    const auto cells = ctx.cells.borrow_mut();
    const float height = kIntroHeight + 2 * kInputHeight + kHintHeight + 3 * kFormGap;
    cells->content_height = height;
    cells->preferred_height = height;
    cells->preferred_width = kFormWidth;
  }
  (void)ov::dialog_add_child(ctx, c, ctx.body, body_text(text(TextId{14, 40})), kIntroHeight);
  auto on_change = [state = d.state, slot = d.slot, flag = d.save_enabled](PublicIdentityField field) {
    return [state, slot, flag, field](std::string typed) {
      PublicIdentityDialog handles;
      handles.state = state;
      handles.slot = slot;
      handles.save_enabled = flag;
      public_identity_field_changed(handles, field, std::move(typed));
    };
  };
  auto name_input = std::make_unique<qw::quorrel_text_input::QuorrelTextInput>(
      qw::quorrel_text_input::QuorrelTextInput()
          .with_text(name)
          .with_placeholder(text(TextId{6, 19}))
          .with_on_change(on_change(PublicIdentityField::DisplayName)));
  const qc::WidgetId name_id = ov::dialog_add_child(ctx, c, ctx.body, std::move(name_input), kInputHeight);
  auto handle_input = std::make_unique<qw::quorrel_text_input::QuorrelTextInput>(
      qw::quorrel_text_input::QuorrelTextInput()
          .with_text(handle)
          .with_placeholder(text(TextId{14, 39}))
          .with_no_white_space(true)
          .with_read_only(handle_fixed)
          .with_on_change(on_change(PublicIdentityField::Handle)));
  const qc::WidgetId handle_id = ov::dialog_add_child(ctx, c, ctx.body, std::move(handle_input), kInputHeight);
  const qc::WidgetId hint = ov::dialog_add_child(ctx, c, ctx.body, body_text(std::string()), kHintHeight);
  ov::dialog_push_focus(ctx, name_id);
  if (!handle_fixed) ov::dialog_push_focus(ctx, handle_id);
  // Under the inputs, the rule a typed text breaks (nothing for empty ones).
  return [state = d.state, hint](qc::Controller& controller, const ov::DialogFrameContext&) {
    std::string name_text, handle_text;
    {
      std::lock_guard guard(state->lock);
      name_text = state->value.display_name;
      handle_text = state->value.handle;
    }
    std::string shown;
    if (!handle_text.empty()) {
      if (daxo::Result<std::string> h = zrcore::normalize_public_handle(handle_text); !h.ok())
        shown = std::string(h.error().message());
    }
    if (shown.empty() && !name_text.empty()) {
      if (daxo::Result<std::string> n = zrcore::validate_display_name(name_text); !n.ok())
        shown = std::string(n.error().message());
    }
    using qw::quorrel_text::QuorrelText;
    if (qc::WidgetNode* node = controller.node(hint);
        node && node->widget->type_id() == qc::widget_type_id<QuorrelText>()) {
      if (auto* t = static_cast<QuorrelText*>(node->widget.get()); t->text != shown) {
        t->text = std::move(shown);
        qc::controller_invalidate_widget(controller, hint);
        qc::controller_mark_layout_dirty(controller, hint);
      }
    }
  };
}

// Closes an overlay taken out of the state (never under the state lock: the
// overlay runtime ranks below it).
void close_if(const OverlayHandles* overlays, const std::optional<OverlayId>& id) {
  if (overlays && overlays->runtime && id) ov::overlay_close(*overlays, *id);
}

}  // namespace

bool public_identity_form_can_save(const PublicIdentityDialogState& state) {
  return zrcore::validate_display_name(state.display_name).ok() && zrcore::normalize_public_handle(state.handle).ok();
}

std::optional<zrcore::SessionCredentials> public_identity_session(const PublicIdentityDialog& d) {
  ClientStateLock client = lock_client_state();
  zrcore::SessionCredentials session = zrcore::session_credentials_clone(*client);
  // The client state (50), then the dialog state (55).
  std::lock_guard guard(d.state->lock);
  const PublicIdentityDialogState& s = d.state->value;
  if (!s.owner_user || s.owner_generation != client->sign_in_generation || *s.owner_user != session.user_uuid ||
      client->account_state != kPendingPublicIdentity)
    return std::nullopt;
  return session;
}

void open_public_identity_dialog(const PublicIdentityDialog& d, const OverlayHandles& overlays) {
  std::optional<OverlayId> previous;
  bool can_save = false;
  {
    std::lock_guard guard(d.state->lock);
    previous = std::exchange(d.state->value.dialog, std::nullopt);
    can_save = public_identity_form_can_save(d.state->value);
  }
  close_if(&overlays, previous);
  set_save_enabled(d, can_save);

  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(button(text(TextId{0, 8}), false, nullptr,
                           [d](const OverlayHandles& h) { start_onboarding_sign_out(d, h); }, false));
  buttons.push_back(button(text(TextId{14, 17}), true, d.save_enabled,
                           [d](const OverlayHandles& h) { start_public_identity_save(d, h); }, false));
  ov::DialogOptions o = host::standard_dialog_frame(text(TextId{14, 38}), std::move(buttons));
  o.first_value = 72.0f;
  o.second_value = 72.0f;
  o.margins = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  o.min_size = ov::Size2{280.0f, 0.0f};
  o.max_size = ov::Size2{460.0f, 0.0f};
  o.title_font_size = 15.0f;
  o.content = ov::DialogBodyBuilder(
      [d](ov::DialogContext& ctx) -> ov::DialogRefresher { return build_public_identity_form(d, ctx); });
  const OverlayId id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  {
    std::lock_guard guard(d.state->lock);
    d.state->value.dialog = id;
  }
  wake();
}

void public_identity_field_changed(const PublicIdentityDialog& d, PublicIdentityField field, std::string typed) {
  bool can_save = false;
  {
    std::lock_guard guard(d.state->lock);
    PublicIdentityDialogState& s = d.state->value;
    (field == PublicIdentityField::DisplayName ? s.display_name : s.handle) = std::move(typed);
    s.edited = true;
    can_save = public_identity_form_can_save(s);
  }
  set_save_enabled(d, can_save);
}

void start_public_identity_save(const PublicIdentityDialog& d, const OverlayHandles& overlays) {
  if (d.slot->busy()) return;
  std::optional<zrcore::SessionCredentials> session = public_identity_session(d);
  if (!session) return;
  std::string name, handle;
  zrcore::PublicIdentity baseline;
  {
    std::lock_guard guard(d.state->lock);
    const PublicIdentityDialogState& s = d.state->value;
    if (!public_identity_form_can_save(s) || !s.loaded) return;
    name = s.display_name;
    handle = s.handle;
    baseline = *s.loaded;
  }
  set_save_enabled(d, false);
  start_task(d, overlays, text(TextId{14, 18}),
             public_identity_save_task(std::move(*session), std::move(name), std::move(handle), std::move(baseline)));
}

void start_public_identity_load(const PublicIdentityDialog& d, const OverlayHandles& overlays) {
  std::optional<zrcore::SessionCredentials> session = public_identity_session(d);
  if (!session) return;
  start_task(d, overlays, text(TextId{1, 15}), public_identity_load_task(std::move(*session)));
}

void start_onboarding_sign_out(const PublicIdentityDialog& d, const OverlayHandles& overlays) {
  std::optional<zrcore::SessionCredentials> session = public_identity_session(d);
  if (!session || d.slot->busy()) return;
  start_task(d, overlays, text(TextId{1, 15}), onboarding_sign_out_task(std::move(*session)));
}

void apply_public_identity_result(const PublicIdentityDialog& d, const OverlayHandles& overlays,
                                  const std::string& error) {
  bool loaded = false;
  std::optional<OverlayId> previous;
  {
    std::lock_guard guard(d.state->lock);
    loaded = d.state->value.loaded.has_value();
    previous = std::exchange(d.state->value.error_dialog, std::nullopt);
  }
  close_if(&overlays, previous);
  // The store's own conflict text is compared in the current language too.
  const bool conflict = error.find("conflict") != std::string::npos ||
                        error.find("changed elsewhere") != std::string::npos ||
                        error == ui_text(zrcore::kPublicDetailsChangedElsewhere);
  TextId message{14, 43};
  if (error.find("handle is unavailable") != std::string::npos || error == ui_text(TextId{14, 41})) {
    message = TextId{14, 41};
  } else if (conflict) {
    message = TextId{14, 42};
  } else if (!loaded) {
    message = TextId{14, 44};
  }
  std::vector<ov::DialogButtonSpec> buttons;
  if (!loaded || conflict) {
    buttons.push_back(button(text(TextId{0, 8}), false, nullptr,
                             [d](const OverlayHandles& h) { start_onboarding_sign_out(d, h); }, true));
    buttons.push_back(button(text(TextId{1, 8}), true, nullptr,
                             [d](const OverlayHandles& h) { start_public_identity_load(d, h); }, true));
  } else {
    buttons.push_back(host::dialog_close_button(appthemes::current_theme()));
  }
  ov::DialogOptions options = host::message_dialog_options(appthemes::current_theme());
  const ov::DialogOptions frame = host::standard_dialog_frame(text(TextId{14, 19}), std::move(buttons));
  options.title = frame.title;
  options.buttons = frame.buttons;
  options.has_title = true;
  options.has_buttons = true;
  options.margins = frame.margins;
  options.min_size = frame.min_size;
  options.max_size = ov::Size2{480.0f, 0.0f};
  options.content = text(message);
  const OverlayId id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
  {
    std::lock_guard guard(d.state->lock);
    d.state->value.error_dialog = id;
  }
  wake();
}

void reset_public_identity_dialog(const PublicIdentityDialog& d, const OverlayHandles* overlays) {
  client_task_slot_reset(*d.slot);
  if (overlays && overlays->runtime) close_overlay_in_slot(*overlays, *d.busy);
  std::optional<OverlayId> dialog, error_dialog;
  {
    std::lock_guard guard(d.state->lock);
    PublicIdentityDialogState& s = d.state->value;
    dialog = s.dialog;
    error_dialog = s.error_dialog;
    s = PublicIdentityDialogState{};
  }
  close_if(overlays, dialog);
  close_if(overlays, error_dialog);
  set_save_enabled(d, false);
}

void take_public_identity_result(const PublicIdentityDialog& d, const OverlayHandles& overlays) {
  std::optional<ClientTaskOutcome<PublicIdentityTaskResult>> outcome = d.slot->take_outcome();
  if (!outcome) return;
  close_overlay_in_slot(overlays, *d.busy);
  if (const auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    set_save_enabled(d, form_can_save_now(d));
    apply_public_identity_result(d, overlays, failure->text);
    return;
  }
  PublicIdentityTaskResult& result = std::get<PublicIdentityTaskResult>(*outcome);
  if (!result.loaded) {
    reset_public_identity_dialog(d, &overlays);
    return;
  }
  {
    std::lock_guard guard(d.state->lock);
    PublicIdentityDialogState& s = d.state->value;
    if (!s.edited) {
      s.display_name = result.loaded->display_name;
      s.handle = result.loaded->handle;
    }
    s.loaded = std::move(result.loaded);
  }
  open_public_identity_dialog(d, overlays);
}

Task<daxo::Result<PublicIdentityTaskResult>> public_identity_load_task(zrcore::SessionCredentials session) {
  daxo::Result<zrcore::PublicIdentity> identity = co_await zrcore::get_public_identity(session);
  if (!identity.ok()) co_return identity.error();
  if (!identity->complete) co_return PublicIdentityTaskResult{std::move(identity).value()};
  daxo::Status reconnected = co_await zrcore::reconnect_services_after_identity_completion(std::move(session));
  if (!reconnected.ok()) co_return reconnected.error();
  co_return PublicIdentityTaskResult{};
}

Task<daxo::Result<PublicIdentityTaskResult>> public_identity_save_task(zrcore::SessionCredentials session,
                                                                       std::string display_name, std::string handle,
                                                                       zrcore::PublicIdentity baseline) {
  std::optional<std::string> given = std::move(handle);
  daxo::Result<zrcore::PublicIdentity> saved = co_await zrcore::submit_public_identity_edit(
      std::move(display_name), std::move(given), std::move(session), std::move(baseline));
  if (!saved.ok()) co_return saved.error();
  co_return PublicIdentityTaskResult{};
}

Task<daxo::Result<PublicIdentityTaskResult>> onboarding_sign_out_task(zrcore::SessionCredentials session) {
  daxo::Result<zrcore::AuthOperation> begun = co_await native_auth_resume(false);
  if (!begun.ok()) co_return begun.error();
  zrcore::AuthOperation op(std::move(begun).value());
  if (daxo::Status same = zrcore::native_auth_ensure_same_identity(op, session); !same.ok()) co_return same.error();
  RObj request;
  request.p3 = {std::string(), zrcore::new_request_uuid()};
  std::string operation(kSignOutOperation);
  daxo::Result<RObj> reply = co_await zrcore::native_auth_call_with_credential(std::move(request), op, operation);
  std::string failure;
  if (!reply.ok()) {
    failure = reply.error().to_string();
  } else if (reply->req != kSignOutOperation || reply->p1 != "Success") {
    failure = zrcore::native_auth_error(*reply, "Could not sign out");
  }
  {
    // A newer sign-in is left alone; this one is forgotten, confirmed or not.
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    if (!locked.ok()) co_return locked.error();
    ClientStateLock client(std::move(locked).value());
    zrcore_forget_session(client);
    if (!failure.empty()) {
      client->status_message = fill_placeholder(ui_text(kSignOutUnconfirmedNotice), "{error}", failure);
      client->status_message_id = kSignOutUnconfirmedNotice.key();
    }
  }
  notify_client_state_changed();
  co_return PublicIdentityTaskResult{};
}

host::PublicIdentityDialogPort public_identity_dialog_port(const PublicIdentityDialog& d,
                                                           std::function<std::optional<OverlayHandles>()> overlays) {
  host::PublicIdentityDialogPort port;
  port.served = [d]() -> std::optional<host::PublicIdentityTarget> {
    std::lock_guard guard(d.state->lock);
    const PublicIdentityDialogState& s = d.state->value;
    if (!s.owner_user) return std::nullopt;
    return host::PublicIdentityTarget{s.owner_generation, *s.owner_user};
  };
  port.serve = [d](host::PublicIdentityTarget target) {
    std::lock_guard guard(d.state->lock);
    d.state->value.owner_generation = target.generation;
    d.state->value.owner_user = std::move(target.user);
  };
  port.reset = [d, overlays] {
    const std::optional<OverlayHandles> o = overlays ? overlays() : std::nullopt;
    reset_public_identity_dialog(d, o ? &*o : nullptr);
  };
  port.resume_pending = [d, overlays] {
    if (const std::optional<OverlayHandles> o = overlays ? overlays() : std::nullopt) start_public_identity_load(d, *o);
  };
  port.take_save_outcome = [d, overlays] {
    if (const std::optional<OverlayHandles> o = overlays ? overlays() : std::nullopt) take_public_identity_result(d, *o);
  };
  port.save_running = [d] { return d.slot->busy(); };
  // Reopened only with a loaded identity: without one there is no form to show.
  port.dialog_open = [d, overlays] {
    const std::optional<OverlayHandles> o = overlays ? overlays() : std::nullopt;
    std::optional<OverlayId> dialog, error_dialog;
    bool loaded = false;
    {
      std::lock_guard guard(d.state->lock);
      dialog = d.state->value.dialog;
      error_dialog = d.state->value.error_dialog;
      loaded = d.state->value.loaded.has_value();
    }
    if (!loaded || !o) return true;
    return (dialog && ov::overlay_is_open(*o, *dialog)) || (error_dialog && ov::overlay_is_open(*o, *error_dialog));
  };
  port.open_dialog = [d, overlays] {
    if (const std::optional<OverlayHandles> o = overlays ? overlays() : std::nullopt) open_public_identity_dialog(d, *o);
  };
  return port;
}

void exit_after_update_required() {
  daxo::quorrel_app::runtime::native_window_request(daxo::quorrel_app::runtime::NativeWindowRequest{0, 0, 0, 0});
}

}  // namespace daxo_app_shared::pages
