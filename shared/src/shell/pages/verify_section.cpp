/*
 * Derives what the verification page shows from a session snapshot and brings the widgets into
 * line with it. Mounting builds the rows and seeds the prompt cache; a frame with a snapshot then
 * computes a `VerifyView`, writes it into the widgets, and fits and places the column. Typed text
 * travels the other way, from the input's change handler into the shared code cell. Mounting comes
 * first, since the frame works on the widget ids it returns.
 */
#include "shell/pages/verify_section.hpp"

#include <utility>

#include "quorrel_base/text.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/pages/login_section.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_text_input::QuorrelTextInput;

// The prompt's room: three lines, more for a longer notice.
constexpr float kPromptHeight = 60;



std::unique_ptr<QuorrelButton> action_button(std::string label, std::function<void()> action) {
  auto b = QuorrelButton::make(std::move(label));
  b->on_click = [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) {
    if (action) action();
  };
  return b;
}

// Runs on each frame that has a snapshot, so an unchanged label and state return before the widget
// is invalidated. An id without a button behind it is ignored.
void set_button(qc::Controller& c, qc::WidgetId id, const std::string& label, bool enabled) {
  auto* b = widget_as<QuorrelButton>(c, id);
  if (!b) return;
  const std::uint8_t flag = enabled ? 1 : 0;
  if (b->label == label && b->enabled == flag) return;
  b->label = label;
  b->enabled = flag;
  if (!enabled) b->press = {};  // a disabled button is neither pressed nor hovered
  qc::controller_invalidate_widget(c, id);
}

}  // namespace

VerifyView verify_view_for(const zrcore::SessionSnapshot& s, AppLanguage language) {
  VerifyView v;
  if (!s.checkpoint) {
    v.resume = s.resuming || s.checkpoint_unsaved;
  } else {
    const zrcore::Checkpoint& k = *s.checkpoint;
    // Without a checkpoint only the two flags decide. With one, "pending_verification" that is
    // unrestricted, saved and not resuming gives `resume` false and shows the code form; "active"
    // gives `resume` and `verified` both true.
    v.resume = k.account_state != "pending_verification" || k.progress == zrcore::SignInProgress::Restricted ||
               s.resuming || s.checkpoint_unsaved;
    v.verified = k.account_state == "active";
    v.restricted = k.progress == zrcore::SignInProgress::Restricted;
  }
  // A status message displaces the prompt entirely, even when an email is known.
  if (!s.status_message.empty()) {
    v.prompt = s.status_message;
  } else {
    // An email of whitespace alone counts as none and gets the prompt without an address.
    const std::string email =
        s.checkpoint ? std::string(daxo::trim_unicode_whitespace(s.checkpoint->email)) : std::string();
    if (email.empty()) {
      v.prompt = form_tr(language, 14, 5);
    } else {
      v.prompt = form_tr(language, 14, 6);
      // The 7 is the length of "{email}"; a text without the placeholder is shown as it is.
      if (const std::size_t at = v.prompt.find("{email}"); at != std::string::npos) v.prompt.replace(at, 7, email);
    }
  }
  v.sign_in_enabled = !s.auth_operation_busy;
  v.submit_label = v.resume ? form_tr(language, 20, 33) : form_tr(language, 14, 37);
  v.submit_enabled = !s.auth_operation_busy && !v.restricted;
  // `verified` is tested first because an active account also sets `resume`, which would otherwise
  // choose the title.
  v.title = v.verified ? form_tr(language, 20, 34) : v.resume ? form_tr(language, 20, 35) : form_tr(language, 14, 2);
  return v;
}

VerifySectionWidgets mount_verify_section(qc::Controller& c, qc::WidgetId root, const VerifySectionCells& cells,
                                          const VerifyActions& actions, AppLanguage language) {
  VerifySectionWidgets w;
  w.column = mount_form_column(c, root);
  w.title = add_form_row(c, w.column, 30, form_text(form_tr(language, 14, 2), 24, 30));
  const std::string mounted_prompt = form_tr(language, 14, 5);
  w.prompt = add_form_row(c, w.column, kPromptHeight, form_text(mounted_prompt, 14, 20));
  {
    // The cache outlives view builds; the new widget holds the mount text, so
    // the next frame puts the current prompt into it.
    std::lock_guard g(cells.prompt->lock);
    cells.prompt->prompt = mounted_prompt;
  }
  w.code = add_form_row(c, w.column, kFormControlHeight,
                        std::make_unique<QuorrelTextInput>(
                            QuorrelTextInput().with_placeholder(form_tr(language, 11, 44)).with_on_change(
                                [code = cells.code](std::string text) {
                                  // The handler shares ownership of the code cell, so it stays
                                  // valid for as long as the input does.
                                  std::lock_guard g(code->lock);
                                  code->code = std::move(text);
                                })));
  w.submit = add_form_row(c, w.column, kFormControlHeight, action_button(form_tr(language, 14, 37), actions.submit_code));
  w.resend = add_form_row(c, w.column, kFormControlHeight, action_button(form_tr(language, 14, 4), actions.resend_code));
  w.sign_in = add_form_row(c, w.column, kFormControlHeight, action_button(form_tr(language, 20, 32), actions.return_to_sign_in));
  return w;
}

namespace {

void verify_section_checks(qc::Controller& c, const VerifySectionWidgets& w, const VerifySectionCells& cells,
                           const zrcore::SessionSnapshot* snapshot, AppLanguage language) {
  if (!snapshot) return;
  const VerifyView v = verify_view_for(*snapshot, language);
  set_widget_visible(c, w.code, !v.resume);
  set_widget_visible(c, w.resend, !v.resume);
  set_button(c, w.sign_in, form_tr(language, 20, 32), v.sign_in_enabled);
  set_button(c, w.submit, v.submit_label, v.submit_enabled);
  put_label_text(c, w.title, v.title);
  // The cell's lock is released before the input is emptied, because the input's change handler
  // takes the same lock.
  if (v.verified) {
    {
      std::lock_guard g(cells.code->lock);
      cells.code->code.clear();
    }
    put_input_text(c, w.code, "");
  }
  {
    std::lock_guard g(cells.prompt->lock);
    // This return skips whatever follows it, so steps needed on every frame belong above. An
    // unchanged prompt costs neither a label write nor a new layout.
    if (cells.prompt->prompt == v.prompt) return;
    cells.prompt->prompt = v.prompt;
  }
  put_label_text(c, w.prompt, v.prompt);
  qc::controller_mark_layout_dirty(c, w.prompt);
}

}  // namespace

void verify_section_frame(qc::Controller& c, const VerifySectionWidgets& w, const VerifySectionCells& cells,
                          const zrcore::SessionSnapshot* snapshot, AppLanguage language, const PixelRect& content,
                          LogicalWindow win) {
  // Placed after the checks, which may show or hide the code rows.
  verify_section_checks(c, w, cells, snapshot, language);
  // A long notice in place of the prompt takes the lines it needs.
  fit_form_text_row(c, w.prompt, content, kPromptHeight);
  // Comes last because the prompt row's height, fitted just above, moves the rows below it.
  place_form_column(c, w.column, content, win);
}

}  // namespace daxo_app_shared::shell
