#include "shell/pages/create_account_section.hpp"

#include <limits>
#include <utility>

#include "async_runtime/client_runtime.hpp"
#include "async_runtime/ui_wake.hpp"
#include "client_task/client_task.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/pages/login_section.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_text_input::QuorrelTextInput;



using Field = std::string CreateAccountFormState::*;

std::function<void(std::string)> field_changed(std::shared_ptr<CreateAccountFormState> form, Field field,
                                               std::function<void()> wake) {
  return [form = std::move(form), field, wake = std::move(wake)](std::string text) {
    {
      std::lock_guard g(form->lock);
      (*form).*field = std::move(text);
      if (form->revision != std::numeric_limits<std::uint64_t>::max()) ++form->revision;
    }
    if (wake) wake();
    else wake_ui_thread();
  };
}

QuorrelTextInput secret_input(std::string placeholder) {
  QuorrelTextInput input = QuorrelTextInput()
                               .with_placeholder(std::move(placeholder))
                               .with_allowed_chars(create_account_password_chars())
                               .with_masked(true);
  if (const auto* eye = qw::icons::icon_catalog_lookup("eye")) {
    input = std::move(input).with_icon(eye, qw::quorrel_text_input::kRevealToggle);
    input.icon_size = 18;
  }
  return input;
}

bool same_side(const daxo::quorrel_renderer::BorderSide& a, const daxo::quorrel_renderer::BorderSide& b) {
  return a.style.has_value() == b.style.has_value() && a.line_width == b.line_width && a.colour == b.colour;
}
bool same_box(const daxo::quorrel_renderer::BoxStyle& a, const daxo::quorrel_renderer::BoxStyle& b) {
  return same_side(a.top, b.top) && same_side(a.right, b.right) && same_side(a.bottom, b.bottom) &&
         same_side(a.left, b.left) && a.radii == b.radii;
}

}  // namespace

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
  button->on_click = [submit = std::move(submit)](qc::Vec2, const qc::LayoutRect&) {
    if (submit) submit();
  };
  w.submit = add_form_row(c, w.column, kFormControlHeight, std::move(button));
  return w;
}

void create_account_section_frame(qc::Controller& c, const CreateAccountWidgets& w, const CreateAccountCells& cells,
                                  const PixelRect& content, LogicalWindow win) {
  place_form_column(c, w.column, content, win);
  std::uint64_t revision = 0;
  std::uint8_t state = 0;
  {
    std::lock_guard g(cells.form->lock);
    revision = cells.form->revision;
    state = password_confirmation_state(cells.form->password, cells.form->confirmation);
  }
  {
    std::lock_guard g(cells.applied->lock);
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
  const float radius = input->border_style.radii[0];
  const auto resting = daxo::quorrel_renderer::solid_box_border(colour, 1.0f, radius);
  const auto focused = daxo::quorrel_renderer::solid_box_border(
      state == 0 ? input->focused_border_style.top.colour : colour, 2.0f, radius);
  if (same_box(input->border_style, resting) && same_box(input->focused_border_style, focused)) return;
  input->border_style = resting;
  input->focused_border_style = focused;
  qc::controller_invalidate_widget(c, w.confirmation);
}

namespace {

daxo::async::Task<void> create_account_task(std::string email, std::string password, host::SignInCells cells,
                                            std::shared_ptr<std::atomic<bool>> in_flight) {
  daxo::Result<daxo_app_shared::zrcore::SignInSnapshot> created =
      co_await daxo_app_shared::zrcore::sign_in_or_create_account(std::move(email), std::move(password), true);
  host::SignInOutcome outcome = created.ok() ? host::SignInOutcome(host::sign_in_success_of(*created))
                                             : host::SignInOutcome(ClientTaskError{std::string(created.error().message())});
  cells.email->set(std::move(outcome));
  in_flight->store(false);
  notify_client_state_changed();
}

}  // namespace

void submit_create_account(CreateAccountFormState& form, const host::SignInCells& cells,
                           const daxo::quorrel_overlay::runtime::OverlayHandles& overlays,
                           const std::shared_ptr<std::atomic<bool>>& in_flight) {
  std::string email, password, confirmation;
  {
    std::lock_guard guard(form.lock);
    email = form.email;
    password = form.password;
    confirmation = form.confirmation;
  }
  if (confirmation != password) {
    (void)host::open_message_dialog(overlays, std::string(ui_text(TextId{14, 32})), std::string(ui_text(TextId{14, 33})));
    return;
  }
  std::string trimmed(daxo::trim_unicode_whitespace(email));
  if (trimmed.empty()) {
    host::show_account_error_dialog(overlays, std::string(ui_text(kEnterEmailText)));
    return;
  }
  if (password.empty()) {
    host::show_account_error_dialog(overlays, std::string(ui_text(TextId{14, 34})));
    return;
  }
  if (in_flight->exchange(true)) {
    host::show_account_error_dialog(overlays, std::string(ui_text(kTaskAlreadyInProgress)));
    return;
  }
  (void)cells.email->exchange(std::nullopt);
  daxo::async::Task<void> task = create_account_task(std::move(trimmed), std::move(password), cells, in_flight);
  auto services = native_services();
  if (services && services->executor) {
    services->executor->spawn_on_native_runtime(std::move(task));
  } else {
    (void)lazy_init_client_runtime()->spawn(std::move(task));
  }
  close_overlay_in_slot(overlays, *cells.email_overlay);
  host::open_busy_overlay(overlays, *cells.email_overlay, std::string(ui_text(TextId{14, 30})));
}

}  // namespace daxo_app_shared::shell
