/*
 * Builds the create-account form, outlines its confirmation field as the user types and starts the
 * account creation behind a busy overlay. The inputs' callbacks write into one shared form state
 * under its lock; the frame step compares that state's revision with the last applied one and
 * restyles the confirmation only when they differ. Submitting copies the fields out of the same
 * state, checks them in a fixed order, and opens the overlay only once the task has started.
 * Mounting comes first, since the frame step needs the widget ids it returns.
 */
#include "shell/pages/create_account_section.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "client_task/client_task.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/spinner/spinner.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/pages/login_section.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
using qw::quorrel_text_input::QuorrelTextInput;



using Field = std::string CreateAccountFormState::*;

// `field` is a pointer to member, so one callback serves all three inputs. The callback holds its
// own share of the form, which therefore lives as long as the input does.
std::function<void(std::string)> field_changed(std::shared_ptr<CreateAccountFormState> form, Field field,
                                               std::function<void()> wake) {
  return [form = std::move(form), field, wake = std::move(wake)](std::string text) {
    {
      // Text and revision change under one lock, so a frame can't read the new revision together
      // with the old text.
      std::lock_guard g(form->lock);
      (*form).*field = std::move(text);
      // Stops at the maximum instead of wrapping round to 0, the revision of an untouched form.
      if (form->revision != std::numeric_limits<std::uint64_t>::max()) ++form->revision;
    }
    // Runs after the lock is released, so a frame woken by it need not wait for this callback.
    if (wake) wake();
    else wake_ui_thread();
  };
}

// Password and confirmation both come from here and so accept the same characters; with differing
// sets, some passwords could never be confirmed.
QuorrelTextInput secret_input(std::string placeholder) {
  QuorrelTextInput input = QuorrelTextInput()
                               .with_placeholder(std::move(placeholder))
                               .with_allowed_chars(create_account_password_chars())
                               .with_masked(true);
  // Without the icon in the catalogue the input stays masked and gets no reveal toggle.
  if (const auto* eye = qw::icons::icon_catalog_lookup("eye")) {
    input = std::move(input).with_icon(eye, qw::quorrel_text_input::kRevealToggle);
    input.icon_size = 18;
  }
  return input;
}

// Compares whether both sides have a style, not which style it is.
bool same_side(const daxo::quorrel_renderer::BorderSide& a, const daxo::quorrel_renderer::BorderSide& b) {
  return a.style.has_value() == b.style.has_value() && a.line_width == b.line_width && a.colour == b.colour;
}
bool same_box(const daxo::quorrel_renderer::BoxStyle& a, const daxo::quorrel_renderer::BoxStyle& b) {
  return same_side(a.top, b.top) && same_side(a.right, b.right) && same_side(a.bottom, b.bottom) &&
         same_side(a.left, b.left) && a.radii == b.radii;
}

}  // namespace

// The empty check comes first, so two empty fields give 0, not 2. For the password "abc", the
// confirmation "" gives 0, "ab" gives 1 and "abc" gives 2.
std::uint8_t password_confirmation_state(const std::string& password, const std::string& confirmation) {
  if (confirmation.empty()) return 0;
  return confirmation == password ? 2 : 1;
}

CreateAccountWidgets mount_create_account_section(qc::Controller& c, qc::WidgetId root, const CreateAccountCells& cells,
                                                  std::function<void()> submit, AppLanguage language,
                                                  std::function<void()> wake) {
  CreateAccountWidgets w;
  w.column = mount_form_column(c, root);
  add_form_row(c, w.column, 30, form_text(form_tr(language, 14, 28), 24, 30));
  add_form_row(c, w.column, 40, form_text(form_tr(language, 14, 29), 14, 20));
  w.email = add_form_row(c, w.column, kFormControlHeight,
                         std::make_unique<QuorrelTextInput>(
                             QuorrelTextInput()
                                 .with_placeholder(form_tr(language, 2, 7))
                                 .with_allowed_chars(create_account_email_chars())
                                 .with_on_change(field_changed(cells.form, &CreateAccountFormState::email, wake))));
  w.password = add_form_row(
      c, w.column, kFormControlHeight,
      std::make_unique<QuorrelTextInput>(secret_input(form_tr(language, 2, 4))
                                             .with_on_change(field_changed(cells.form, &CreateAccountFormState::password, wake))));
  w.confirmation = add_form_row(
      c, w.column, kFormControlHeight,
      std::make_unique<QuorrelTextInput>(
          secret_input(form_tr(language, 11, 45))
              .with_on_change(field_changed(cells.form, &CreateAccountFormState::confirmation, wake))));
  auto button = qw::quorrel_button::QuorrelButton::make(form_tr(language, 2, 6));
  // Calling an empty std::function throws, hence the check that leaves the button inert without a
  // `submit`.
  button->on_click = [submit = std::move(submit)](qc::Vec2, const qc::LayoutRect&) {
    if (submit) submit();
  };
  w.submit = add_form_row(c, w.column, kFormControlHeight, std::move(button));
  return w;
}

void create_account_section_frame(qc::Controller& c, const CreateAccountWidgets& w, const CreateAccountCells& cells,
                                  const PixelRect& content, LogicalWindow win) {
  // Placed before the early return below, so the column follows a resized window even when the
  // form is unchanged.
  place_form_column(c, w.column, content, win);
  std::uint64_t revision = 0;
  std::uint8_t state = 0;
  {
    // The state is worked out under the same lock as the revision, so both describe the same text.
    // This lock is released before the applied one is taken; the two are never held together.
    std::lock_guard g(cells.form->lock);
    revision = cells.form->revision;
    state = password_confirmation_state(cells.form->password, cells.form->confirmation);
  }
  {
    std::lock_guard g(cells.applied->lock);
    // Both revisions start at 0, so an untouched form keeps the input's own borders until the
    // first edit.
    if (cells.applied->revision == revision) return;
    cells.applied->revision = revision;
  }
  auto* input = widget_as<QuorrelTextInput>(c, w.confirmation);
  if (!input) return;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  qc::Rgba colour{theme.panel_border.r, theme.panel_border.g, theme.panel_border.b,
                                      theme.panel_border.a};
  if (state == 1) colour = {theme.error_border.r, theme.error_border.g, theme.error_border.b, 1};
  if (state == 2) colour = {theme.green.r, theme.green.g, theme.green.b, theme.green.a};
  // Taken from the current border, so that the new one keeps the input's rounding.
  const float radius = input->border_style.radii[0];
  const auto resting = daxo::quorrel_renderer::solid_box_border(colour, 1.0f, radius);
  const auto focused = daxo::quorrel_renderer::solid_box_border(
      state == 0 ? input->focused_border_style.top.colour : colour, 2.0f, radius);
  // An edit often leaves the state as it was: going from "a" to "ab" against "xyz" stays at 1, and
  // nothing needs repainting.
  if (same_box(input->border_style, resting) && same_box(input->focused_border_style, focused)) return;
  input->border_style = resting;
  input->focused_border_style = focused;
  qc::controller_invalidate_widget(c, w.confirmation);
}

namespace {

// The strings are taken by value because a coroutine can outlive its caller's arguments;
// references could dangle once it suspends.
daxo::async::Task<daxo::Result<host::SignInSuccess>> create_account_task(std::string email, std::string password) {
  daxo::Result<zrcore::SignInSnapshot> created =
      co_await zrcore::sign_in_or_create_account(std::move(email), std::move(password), true);
  if (!created.ok()) co_return created.error();
  co_return host::sign_in_success_of(*created);
}

constexpr float kBusySpinner = 44, kBusyGap = 18, kBusyLabelRow = 24;

}  // namespace

// The x and y of both places are centre offsets, not corners. The block is 44 + 18 + 24 = 86 high,
// so the spinner lies at -43 + 22 = -21 and the label at 43 - 12 = 31.
CreateAccountBusyPlaces create_account_busy_layout(float available_width) {
  // The block's centre is the content's: the spinner's centre lies 21 above
  // it, the label's 31 below.
  constexpr float block = kBusySpinner + kBusyGap + kBusyLabelRow;
  // A width of 260 gives a label of 228; a width of 140 would give 108 and is raised to 120.
  const float label_width = std::max(available_width - 32, 120.0f);
  return {PixelRect{0, -block / 2 + kBusySpinner / 2, kBusySpinner, kBusySpinner},
          PixelRect{0, block / 2 - kBusyLabelRow / 2, label_width, kBusyLabelRow}};
}

ov::DialogRefresher create_account_busy_content(ov::DialogContext& ctx) {
  qc::Controller& c = ctx.controller;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::dialog_set_column_body(ctx, c, {}, kBusyGap);
  daxo::quorrel_renderer::RingStyle ring =
      qw::quorrel_spinner::spinner_ring(kBusySpinner, {theme.accent.r, theme.accent.g, theme.accent.b, 1.0f});
  ring.thickness = 4.5f;
  ring.base_colour = {theme.panel_border.r, theme.panel_border.g, theme.panel_border.b, theme.panel_border.a};
  const qc::WidgetId spinner = ov::dialog_add_child(
      ctx, c, ctx.body, std::make_unique<qw::quorrel_spinner::QuorrelSpinner>(ring), kBusySpinner);
  auto text = std::make_unique<qw::quorrel_text::QuorrelText>(std::string(ui_text(TextId{14, 30})));
  text->font_size = 16;
  text->line_height = 22;
  text->colour = theme.text.word;
  text->align = 2;
  text->vertical_align = 2;
  const qc::WidgetId label = ov::dialog_add_child(ctx, c, ctx.body, std::move(text), kBusyLabelRow);
  // Only the widths of the places are used here; the column body stacks the two widgets with its
  // own gap. The lambda captures ids rather than nodes and looks them up on each call, so a widget
  // that is gone is skipped.
  const auto fit = [spinner, label](qc::Controller& c, float available_width) {
    const CreateAccountBusyPlaces places = create_account_busy_layout(available_width);
    for (const auto& [id, rect] : {std::pair{spinner, places.spinner}, std::pair{label, places.label}}) {
      const qc::WidgetNode* n = c.node(id);
      // A width that is already set is left alone, so that an unchanged frame does not set the
      // layout again.
      if (!n || (n->params.min_width == rect.w && n->params.max_width == rect.w)) continue;
      qc::LayoutParams lp = n->params;
      // Equal minimum and maximum pin the width; the other parameters are carried over from the
      // node.
      lp.min_width = lp.max_width = rect.w;
      qc::controller_set_layout(c, id, lp);
    }
  };
  {
    // The inner scope ends the mutable borrow before the widgets are fitted.
    auto cells = ctx.cells.borrow_mut();
    cells->preferred_width = 260.0f;
    cells->fixed_width = false;
  }
  // Sizes the widgets for the preferred width at once, giving a label of 228, before the refresher
  // has seen a real body size.
  fit(c, 260.0f);
  return [fit](qc::Controller& c, const ov::DialogFrameContext& frame) { fit(c, frame.body_size.w); };
}

void submit_create_account(CreateAccountFormState& form, const host::LoginPageHandles& login,
                           const ov::OverlayHandles& overlays) {
  std::string email, password, confirmation;
  {
    // Copies the fields so that the lock is not held while dialogs open or the task starts.
    std::lock_guard guard(form.lock);
    email = form.email;
    password = form.password;
    confirmation = form.confirmation;
  }
  // Two empty fields are equal and pass this check; the empty-password check further down catches
  // them.
  if (confirmation != password) {
    (void)host::open_message_dialog(overlays, std::string(ui_text(TextId{14, 32})), std::string(ui_text(TextId{14, 33})));
    return;
  }
  // Only the e-mail is trimmed. The password goes on exactly as typed, so one made of spaces
  // counts as not empty.
  std::string trimmed(daxo::trim_unicode_whitespace(email));
  if (trimmed.empty()) {
    host::show_account_error_dialog(overlays, std::string(ui_text(kEnterEmailText)));
    return;
  }
  if (password.empty()) {
    host::show_account_error_dialog(overlays, std::string(ui_text(TextId{14, 34})));
    return;
  }
  const daxo::Status started = spawn_client_task<host::SignInSuccess>(
      login.create_account, std::string(ui_text(TextId{14, 30})),
      create_account_task(std::move(trimmed), std::move(password)));
  // Returning here keeps the busy overlay from opening when no task of this call is running to end
  // it.
  if (!started.ok()) {
    host::show_account_error_dialog(overlays, std::string(started.error().message()));
    return;
  }
  open_create_account_busy_overlay(login, overlays);
}

void open_create_account_busy_overlay(const host::LoginPageHandles& login, const ov::OverlayHandles& overlays) {
  // `login` must carry a create-account overlay slot, as it is dereferenced here.
  host::open_busy_overlay(overlays, *login.create_account_overlay, ov::DialogBodyBuilder(create_account_busy_content));
}

}  // namespace daxo_app_shared::shell
