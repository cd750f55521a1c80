/*
 * Turns the buttons and fields of the signed-in user's own profile page into edits of shared page
 * state and tasks in one shared slot. Text changes are written under the page's lock; saving
 * copies those fields, checks them, may detour through a dialog that asks for a handle, and then
 * starts a coroutine. Image deletion goes through a confirming dialog to the same slot. Since
 * reload, save and delete share that slot, a start can be refused, and the refusal is shown as a
 * message. Results are handed to the slot as task results, not applied here.
 */
#include "pages/profile/public_details.hpp"

#include <memory>
#include <utility>

#include "core/user_profile/profile_delete.hpp"
#include "core/user_profile/profile_save.hpp"
#include "core/zrCore/public_identity/public_identity.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::pages::profile {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qtx = daxo::quorrel_widgets::quorrel_text;

// Without an overlay runtime the message is dropped silently, so callers can report an error
// without checking for one first.
void show_profile_message(const ProfileActionContext& context, TextId title, std::string text) {
  if (!context.overlays.runtime) return;
  (void)host::open_message_dialog(context.overlays, std::string(ui_text(title)), std::move(text));
}

// Maps a field number to the string inside the given struct, or null for a number it does not
// know. The pointer aims into f, so when f is the shared page state it may be used only while the
// page's lock is held. The description has no number here; it has its own change function.
std::string* field_of(host::ProfileFields& f, int field) {
  switch (field) {
    case kDisplayNameField: return &f.display_name;
    case kHeadlineField: return &f.headline;
    case kTelephoneField: return &f.telephone;
    case kWebsiteField: return &f.website;
    case kPublicEmailField: return &f.public_email;
    default: return nullptr;
  }
}

// Both buttons' entry check: the page idle and someone signed in.
std::optional<zrcore::SessionCredentials> entry_check(const ProfileActionContext& context) {
  // Only an early exit: a task may still start between this check and the later start, which is
  // why the starts below handle a refusal as well.
  if (context.pages.own_task->busy()) return std::nullopt;
  return profile_signed_in_session();
}

// The arguments are taken by value because the coroutine runs on after the button's handler has
// returned; references to the handler's locals would dangle.
daxo::async::Task<daxo::Result<host::ProfileTaskResult>> save_task(zrcore::SessionCredentials session,
                                                                   host::ProfileFields edited,
                                                                   host::ProfileRecord shown) {
  daxo::Result<host::ProfileRecord> saved =
      co_await user_profile::save_profile_public_details(std::move(session), std::move(edited), std::move(shown));
  // An error goes on unchanged as the task's outcome; only a successful save is wrapped as
  // ProfileSaved, carrying the record that the save returned.
  if (!saved.ok()) co_return saved.error();
  host::ProfileTaskResult result{host::ProfileSaved{std::move(saved).value()}};
  co_return result;
}

// Like save_task it owns its arguments. The image is passed on as a flag, true for the banner and
// false for the avatar, and the result names the target again so that its receiver knows which
// image went.
daxo::async::Task<daxo::Result<host::ProfileTaskResult>> delete_task(zrcore::SessionCredentials session,
                                                                     host::ProfileImageTarget target) {
  daxo::Status deleted =
      co_await user_profile::delete_profile_image(std::move(session), target == host::ProfileImageTarget::Banner);
  if (!deleted.ok()) co_return deleted.error();
  host::ProfileTaskResult result{host::ProfileImageDeleted{target}};
  co_return result;
}

// Equal minimum and maximum pin the height: 32 gives a range of 32 to 32, leaving the layout no
// room to stretch or shrink the widget.
qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  p.min_height = p.max_height = h;
  return p;
}

}  // namespace

// A session counts as signed in only when login identifier, token and user id are all non-empty; a
// cleared token alone is enough to give nullopt. The caller gets its own copy, which later changes
// to the client's state do not touch.
std::optional<zrcore::SessionCredentials> profile_signed_in_session() {
  zrcore::SessionCredentials session = session_credentials_clone();
  if (session.primary_login_identifier.empty() || session.session_token.empty() || session.user_uuid.empty())
    return std::nullopt;
  return session;
}

void profile_field_changed(const host::ProfilePages& pages, int field, std::string text) {
  std::lock_guard guard(pages.own->lock);
  host::ProfilePageState& s = pages.own->value;
  std::string* target = field_of(s.fields, field);
  // An unknown field number leaves before the edited flag is set, so it cannot mark an untouched
  // page as changed.
  if (!target) return;
  *target = std::move(text);
  s.fields_edited = true;
}

void profile_description_changed(const host::ProfilePages& pages, std::string text) {
  std::lock_guard guard(pages.own->lock);
  host::ProfilePageState& s = pages.own->value;
  s.fields.description = std::move(text);
  s.fields_edited = true;
}

// With a busy page or nobody signed in the press does nothing and shows nothing; only a load that
// fails to start gives a message.
void profile_reload_pressed(const ProfileActionContext& context) {
  const std::optional<zrcore::SessionCredentials> session = entry_check(context);
  if (!session) return;
  daxo::Status started = host::start_own_profile_load(context.pages.own_task, *session);
  if (!started.ok()) show_profile_message(context, kProfileTitle, started.error().to_string());
}

// Decides between three ends: a message, the handle dialog, or a direct save. The dialog opens
// only when the display name has changed and the identity is not yet complete; edits to other
// fields alone skip both the name check and the dialog.
void public_details_save_pressed(const ProfileActionContext& context) {
  const std::optional<zrcore::SessionCredentials> session = entry_check(context);
  if (!session) return;
  host::ProfileFields edited;
  {
    // The copy is made in its own scope so that the lock is released before going on:
    // start_public_details_save takes the same lock again.
    std::lock_guard guard(context.pages.own->lock);
    edited = context.pages.own->value.fields;
  }
  if (!edited.public_identity) {
    show_profile_message(context, kProfileTitle, std::string(ui_text(kReloadBeforeSavingDetails)));
    return;
  }
  // A reference into edited, so it must not be read once edited has been moved into the dialog or
  // the save.
  const zrcore::PublicIdentity& identity = *edited.public_identity;
  // The comparison ignores outer whitespace: with a stored name "Ann", typing " Ann " counts as
  // unchanged and is not validated, while "Anna" is.
  if (daxo::trim_unicode_whitespace(edited.display_name) != identity.display_name) {
    daxo::Result<std::string> valid = zrcore::validate_display_name(edited.display_name);
    if (!valid.ok()) {
      show_profile_message(context, kProfileTitle, valid.error().to_string());
      return;
    }
    if (!identity.complete) {
      (void)open_public_handle_dialog(context, *session, std::move(edited));
      return;
    }
  }
  (void)start_public_details_save(context, *session, std::move(edited));
}

// Returns true only if the slot took the task. The page is marked as saving after that, so a
// refused start leaves its save flags and revision as they were. The lock is held for the copy and
// for the marking, but not across the start or a message.
bool start_public_details_save(const ProfileActionContext& context, const zrcore::SessionCredentials& session,
                               host::ProfileFields edited) {
  std::optional<host::ProfileRecord> shown;
  {
    std::lock_guard guard(context.pages.own->lock);
    shown = context.pages.own->value.profile;
  }
  // The save needs the record the page last held as well as the edited fields, so without a loaded
  // profile it is refused.
  if (!shown) {
    show_profile_message(context, kProfileTitle, std::string(ui_text(kReloadBeforeSaving)));
    return false;
  }
  // The slot refuses while a task of the page runs ("task already in
  // progress"); a start drops a waiting result and raises the generation.
  daxo::Status started = spawn_client_task<host::ProfileTaskResult>(
      context.pages.own_task, std::string(ui_text(kSavingProfile)),
      save_task(session, std::move(edited), std::move(*shown)));
  if (!started.ok()) {
    show_profile_message(context, kProfileTitle, started.error().to_string());
    return false;
  }
  std::lock_guard guard(context.pages.own->lock);
  host::ProfilePageState& s = context.pages.own->value;
  s.save_in_flight = true;
  s.save_state = 1;
  s.revision = daxo_app_shared::detail::saturating_increment(s.revision);
  return true;
}

// Runs on each press of the confirm button. A handle that cannot be normalized gives a message and
// returns before the close, leaving the typed text in place for another try.
void public_handle_confirm(const ProfileActionContext& context, const zrcore::SessionCredentials& session,
                           const host::ProfileFields& edited, const std::string& typed,
                           std::optional<ov::OverlayId> dialog) {
  daxo::Result<std::string> handle = zrcore::normalize_public_handle(typed);
  if (!handle.ok()) {
    show_profile_message(context, kPublicHandleTitle, handle.error().to_string());
    return;
  }
  // edited belongs to the button's action and is const, so the handle is put into a copy, in its
  // normalized form and not as typed.
  host::ProfileFields claimed = edited;
  claimed.claimed_handle = std::move(handle).value();
  (void)start_public_details_save(context, session, std::move(claimed));
  if (dialog) ov::overlay_close(context.overlays, *dialog);
}

ov::OverlayId open_public_handle_dialog(const ProfileActionContext& context, zrcore::SessionCredentials session,
                                        host::ProfileFields edited) {
  // The typed handle and the dialog's id, shared by the body and the confirm.
  auto typed = std::make_shared<std::string>(edited.public_identity ? edited.public_identity->handle : std::string());
  // The id exists only once overlay_open returns, after the confirm action has been built. Sharing
  // the optional lets the action read the id at press time; a plain copy would stay empty and the
  // dialog would not be closed.
  auto dialog = std::make_shared<std::optional<ov::OverlayId>>();

  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogButtonSpec cancel;
  cancel.label = std::string(ui_text(TextId{1, 2}));
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  ov::DialogButtonSpec confirm;
  confirm.label = std::string(ui_text(kChooseHandleAndSave));
  confirm.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  confirm.is_default = true;
  // The confirm holds the page's cells and slot, never the runtime's
  // handles: it is given them when pressed.
  confirm.action = [pages = context.pages, session = std::move(session), edited = std::move(edited), typed, dialog](
                       const ov::OverlayHandles& overlays, ov::OverlayId, qc::WidgetId) {
    public_handle_confirm(ProfileActionContext{pages, overlays}, session, edited, *typed, *dialog);
  };
  ov::DialogOptions o =
      host::standard_dialog_frame(std::string(ui_text(kHandleDialogTitle)), {std::move(cancel), std::move(confirm)});
  o.padding = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  // Equal minimum and maximum widths fix the dialog's width.
  o.min_size = ov::Size2{kHandleDialogWidth, 0.0f};
  o.max_size = ov::Size2{kHandleDialogWidth, 0.0f};
  o.content = ov::DialogBodyBuilder([typed](ov::DialogContext& ctx) -> ov::DialogRefresher {
    qc::Controller& c = ctx.controller;
    const appthemes::ThemeSnapshot now = appthemes::current_theme();
    ov::FlexRecord record;
    record.spacing = 8.0f;
    record.cross_alignment = ov::kCrossStretch;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    const qc::WidgetId column =
        qc::controller_add_child_widget(c, ctx.body, qc::LayoutRect{}, fill, std::make_unique<ov::QuorrelColumn>(record));
    auto text = std::make_unique<qtx::QuorrelText>(std::string(ui_text(kHandleDialogText)));
    text->font_size = now.font_size;
    text->line_height = now.font_size * 1.2f;
    text->colour = now.text.word;
    text->wrap = 3;
    (void)qc::controller_add_child_widget(c, column, {}, {}, std::move(text));
    // The input starts with the current handle and writes each change back to the shared string,
    // which is where the confirm reads it. It holds that string weakly, so a change arriving after
    // the dialog's closures are gone is ignored.
    auto input = std::make_unique<qti::QuorrelTextInput>(
        qti::QuorrelTextInput()
            .with_placeholder(std::string(ui_text(kHandlePlaceholder)))
            .with_text(*typed)
            .with_on_change([weak = std::weak_ptr<std::string>(typed)](std::string changed) {
              if (std::shared_ptr<std::string> live = weak.lock()) *live = std::move(changed);
            }));
    (void)qc::controller_add_child_widget(c, column, {}, fixed_height(std::max(now.control_height, 1.0f)),
                                          std::move(input));
    {
      auto cells = ctx.cells.borrow_mut();
      cells->content_root = column;
      // Limits keyboard focus to the widgets under the column, and flushes the layout before
      // collecting them.
      cells->focus_scope = [column](qc::Controller& controller) {
        qc::controller_flush_layout(controller);
        return ov::controller_collect_focusable(controller, column);
      };
    }
    return {};
  });
  const ov::OverlayId id = ov::overlay_open(context.overlays, host::dialog_style_from_theme(), std::move(o));
  *dialog = id;
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

// Returns 0 when no dialog was opened: the page is busy, nobody is signed in, or there is no
// overlay runtime. Opening deletes nothing; that waits for the button's code.
ov::OverlayId profile_image_delete_dialog(const ProfileActionContext& context, host::ProfileImageTarget target) {
  const std::optional<zrcore::SessionCredentials> session = entry_check(context);
  if (!session || !context.overlays.runtime) return 0;
  const bool banner = target == host::ProfileImageTarget::Banner;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  // Both buttons report to the same completion with their code; neither
  // holds the runtime's handles (the press brings them).
  const auto button = [&](TextId label, int code) {
    ov::DialogButtonSpec b;
    b.label = std::string(ui_text(label));
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    b.closes_dialog = true;
    // The action outlives this function, so it captures pages, session, target and code by value.
    // The session is the one found when the dialog opened and is not read again on the press.
    b.action = [pages = context.pages, session = *session, target, code](const ov::OverlayHandles& overlays,
                                                                         ov::OverlayId, qc::WidgetId) {
      (void)profile_image_delete_confirmed(ProfileActionContext{pages, overlays}, session, target, code);
    };
    return b;
  };
  ov::DialogOptions o = host::message_dialog_options(theme);
  o.title = std::string(ui_text(banner ? TextId{20, 13} : TextId{20, 11}));
  o.content = std::string(ui_text(banner ? TextId{20, 14} : TextId{20, 12}));
  o.buttons.push_back(button(TextId{1, 4}, kDeleteButtonCode));
  o.buttons.push_back(button(TextId{1, 2}, kCancelButtonCode));
  o.min_size = ov::Size2{kDeleteDialogWidth, 0.0f};
  o.max_size = ov::Size2{kDeleteDialogWidth, 600.0f};
  const ov::OverlayId id = ov::overlay_open(context.overlays, host::dialog_style_from_theme(), std::move(o));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

// Both buttons arrive here; any code but the delete one returns false without starting a task. The
// page was idle when the dialog opened but may have become busy since, so the slot's refusal is
// shown and also gives false. True means the deletion has started, not that it has succeeded.
bool profile_image_delete_confirmed(const ProfileActionContext& context, const zrcore::SessionCredentials& session,
                                    host::ProfileImageTarget target, int code) {
  if (code != kDeleteButtonCode) return false;
  daxo::Status started = spawn_client_task<host::ProfileTaskResult>(
      context.pages.own_task, std::string(ui_text(TextId{20, 28})), delete_task(session, target));
  if (!started.ok()) {
    show_profile_message(context, kProfileTitle, started.error().to_string());
    return false;
  }
  return true;
}

}  // namespace daxo_app_shared::pages::profile
