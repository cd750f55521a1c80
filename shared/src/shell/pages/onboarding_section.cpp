/*
 * Checks account names and runs the form that asks for them. Names start from the session's
 * checkpoint, pass into a locked form state and from there into the inputs; typing writes back to
 * that state and marks it edited, which stops later snapshots from overwriting it. Both the mount
 * and the frame step sync with the session first, then copy the names out under the lock and touch
 * widgets only after releasing it. The submit button is enabled by the same name rule that the
 * error-reporting checks use.
 */
#include "shell/pages/onboarding_section.hpp"

#include <unicode/uchar.h>

#include <utility>

#include "quorrel_base/text.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/pages/login_section.hpp"

namespace daxo_app_shared::shell {

const daxo::LockRank kAccountDetailsFormLockRank{45, "account details form"};

namespace {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_text_input::QuorrelTextInput;



using NameField = std::string AccountDetailsFormState::*;

// `after` runs with the form's lock held, so it sees both names as one consistent pair, and it
// must not wait for anything that needs that lock. The changed flag is raised only after the lock
// is released.
std::function<void(std::string)> name_changed(const OnboardingCells& cells, NameField field, NamesChanged after) {
  return [form = cells.form, flag = cells.details_changed, field, after = std::move(after)](std::string text) {
    {
      std::lock_guard g(form->lock);
      (*form).*field = std::move(text);
      form->edited = true;
      if (after) after(form->first_name, form->last_name);
    }
    flag->store(true);
  };
}


}  // namespace

// ASCII is decided by range, so digits and punctuation fail without a Unicode lookup. Code points
// from 0x80 to 169 fail outright; from 170 on the Alphabetic property decides, so U+00E9 (233)
// passes.
bool account_name_letter(std::int32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  // The Alphabetic property, not the letter categories: letter numbers such
  // as U+216B and circled letters count too.
  return cp >= 170 && u_isUAlphabetic(cp);
}

// Outer white space is ignored. What remains may hold only letters, combining marks, spaces,
// apostrophes and hyphens, with at least one letter. "Mary-Ann" passes, "R2" fails at the digit,
// and "--" or an empty name fails for want of a letter.
bool account_name_valid(std::string_view name) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(name);
  bool letter = false;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    UChar32 cp = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(trimmed.data()), pos, static_cast<std::int64_t>(trimmed.size()), cp);
    // `U8_NEXT` gives a negative code point for malformed UTF-8, which rejects the whole name.
    if (cp < 0) return false;
    if (account_name_letter(cp)) {
      // A mark is accepted in its own right, so a letter typed as a base plus U+0301 passes.
      letter = true;
    } else if (!((U_GET_GC_MASK(cp) & U_GC_M_MASK) != 0 || cp == U' ' || cp == U'\'' || cp == U'-')) {
      return false;
    }
  }
  return letter;
}

bool validate_account_details(std::string_view first_name, std::string_view last_name) {
  return account_name_valid(first_name) && account_name_valid(last_name);
}

// On success returns the trimmed copy, so "  Ann " comes back as "Ann"; on failure the error text
// names the field through `label`.
daxo::Result<std::string> validate_name_field(std::string_view text, std::string_view label) {
  if (!account_name_valid(text)) {
    return daxo::make_error_owned(fill_placeholder(ui_text(kNameInvalidText), "{label}", label));
  }
  return std::string(daxo::trim_unicode_whitespace(text));
}

// Stops at the first failure: with both names invalid, only the first name's error is returned.
daxo::Result<AccountDetailsRecord> validate_account_names(std::string_view first_name, std::string_view last_name) {
  daxo::Result<std::string> first = validate_name_field(first_name, ui_text(kFirstNameLabel));
  if (!first) return first.error();
  daxo::Result<std::string> last = validate_name_field(last_name, ui_text(kLastNameLabel));
  if (!last) return last.error();
  AccountDetailsRecord record;
  record.first_name = std::move(*first);
  record.last_name = std::move(*last);
  return record;
}

// Without a checkpoint the form keeps what it has.
void verify_page_sync_with_session(AccountDetailsFormState& form, const zrcore::SessionSnapshot& snapshot) {
  if (!snapshot.checkpoint) return;
  const zrcore::Checkpoint& k = *snapshot.checkpoint;
  std::lock_guard g(form.lock);
  // A different user replaces the names and drops any edits, so one account's typing never carries
  // over to another. For the same user, edited names stay and unedited ones follow the checkpoint.
  if (form.user_uuid != k.user_uuid) {
    form.user_uuid = k.user_uuid;
    form.edited = false;
  } else if (form.edited) {
    return;
  }
  form.first_name = k.first_name;
  form.last_name = k.last_name;
}

OnboardingWidgets mount_onboarding_section(qc::Controller& c, qc::WidgetId root, const OnboardingCells& cells,
                                           const zrcore::SessionSnapshot& snapshot, std::function<void()> submit,
                                           NamesChanged names_changed, AppLanguage language) {
  // Synced before the names are read, so the inputs open with the checkpoint's names, or with what
  // the user had already typed.
  verify_page_sync_with_session(*cells.form, snapshot);
  std::string first, last;
  {
    std::lock_guard g(cells.form->lock);
    first = cells.form->first_name;
    last = cells.form->last_name;
  }
  OnboardingWidgets w;
  w.column = mount_form_column(c, root);
  add_form_row(c, w.column, 30, form_text(form_tr(language, 14, 15), 24, 30));
  add_form_row(c, w.column, 40, form_text(form_tr(language, 14, 16), 14, 20));
  w.first_name = add_form_row(
      c, w.column, kFormControlHeight,
      std::make_unique<QuorrelTextInput>(QuorrelTextInput()
                                             .with_placeholder(form_tr(language, 11, 46))
                                             .with_text(first)
                                             .with_on_change(name_changed(cells, &AccountDetailsFormState::first_name,
                                                                          names_changed))));
  w.last_name = add_form_row(
      c, w.column, kFormControlHeight,
      std::make_unique<QuorrelTextInput>(QuorrelTextInput()
                                             .with_placeholder(form_tr(language, 11, 47))
                                             .with_text(last)
                                             .with_on_change(name_changed(cells, &AccountDetailsFormState::last_name,
                                                                          names_changed))));
  auto button = QuorrelButton::make(form_tr(language, 14, 17));
  button->on_click = [submit = std::move(submit)](qc::Vec2, const qc::LayoutRect&) {
    if (submit) submit();
  };
  w.submit = add_form_row(c, w.column, kFormControlHeight, std::move(button));
  return w;
}

// Without a snapshot only the placement is updated.
void onboarding_section_frame(qc::Controller& c, const OnboardingWidgets& w, const OnboardingCells& cells,
                              const zrcore::SessionSnapshot* snapshot, const PixelRect& content, LogicalWindow win) {
  place_form_column(c, w.column, content, win);
  if (!snapshot) return;
  // A pending public identity is completed elsewhere; the form stays hidden.
  const bool shown = !snapshot->checkpoint || snapshot->checkpoint->account_state != "pending_public_identity";
  set_widget_visible(c, w.column, shown);
  if (!shown) return;
  verify_page_sync_with_session(*cells.form, *snapshot);
  std::string first, last;
  bool edited = false;
  {
    std::lock_guard g(cells.form->lock);
    first = cells.form->first_name;
    last = cells.form->last_name;
    edited = cells.form->edited;
  }
  // Edited names came from the inputs themselves, so only unedited ones are written into them.
  if (!edited) {
    put_input_text(c, w.first_name, first);
    put_input_text(c, w.last_name, last);
  }
  if (auto* b = widget_as<QuorrelButton>(c, w.submit)) {
    const std::uint8_t enabled = validate_account_details(first, last) ? 1 : 0;
    // Touches the button only when its state flips, which avoids a redraw on every frame.
    // Disabling it also resets its press state, so a press under way does not linger.
    if (b->enabled != enabled) {
      b->enabled = enabled;
      if (!enabled) b->press = {};
      qc::controller_invalidate_widget(c, w.submit);
    }
  }
  // The early returns above leave the flag raised, so a change stays marked until a frame reaches
  // this point.
  cells.details_changed->store(false);
}

}  // namespace daxo_app_shared::shell
