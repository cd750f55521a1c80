/*
 * Builds the sign-in form as a column of fixed-height rows in a scroll view, then updates and
 * places it frame by frame. Typed text flows from each input into the shared form state under its
 * lock, and the submit action gets no text, so it has to read that state. Each row's height lives
 * in its layout parameters, and the column's height is summed from them. The frame step therefore
 * applies the session data first, sizes the notice second and places the column last. The column
 * helpers also serve the onboarding form.
 */
#include "shell/pages/login_section.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/chrome/chrome.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/logo/wow_logo.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
using qw::CharSet;
using qw::quorrel_text_input::QuorrelTextInput;

// The password characters beyond the "aAnew" classes.
constexpr std::string_view kPasswordExtra = "#%^&*()[]{}<>|\\;'\",";
constexpr float kColumnWidth = 360;
constexpr float kNoticeHeight = 40;


// Equal minimum and maximum pin the row. `form_column_height` reads the minimum back, so a row
// mounted in the column without one would count as 0 high.
qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  p.min_height = p.max_height = h;
  return p;
}

// For icons the page cannot do without: a missing one prints the message and aborts the process,
// so the returned reference is always valid. Use the plain lookup for an icon that may be absent.
const qw::icons::CatalogueIcon& required_icon(std::string_view name, const char* message) {
  const qw::icons::CatalogueIcon* icon = qw::icons::icon_catalog_lookup(name);
  if (!icon) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
  }
  return *icon;
}

// `field` is a pointer to member, so one template serves both the e-mail and the password. The
// closure shares ownership of the form state, which therefore stays alive as long as an input
// holds the callback.
template <class Field>
std::function<void(std::string)> store_into(std::shared_ptr<LoginFormState> form, Field field) {
  return [form = std::move(form), field](std::string text) {
    std::lock_guard g(form->lock);
    (*form).*field = std::move(text);
  };
}

// Drops the click's position and rectangle. The test matters because calling an empty
// `std::function` throws, and an unset action has to leave the button inert.
qw::quorrel_button::ButtonClick run(std::function<void()> action) {
  return [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) {
    if (action) action();
  };
}

// Enter in a field of the form: the same as pressing Sign In (the field's
// text is already in the form state).
std::function<void(std::string)> submit_on_enter(std::function<void()> action) {
  return [action = std::move(action)](std::string) {
    if (action) action();
  };
}


}  // namespace

std::string form_tr(AppLanguage language, std::int32_t section, std::uint32_t id) {
  return std::string(translate(language, section, id));
}

std::optional<CharSet> login_email_chars() { return std::nullopt; }
std::optional<CharSet> login_password_chars() { return std::nullopt; }
CharSet create_account_email_chars() { return qw::char_set_from_str("aAne", ""); }
CharSet create_account_password_chars() { return qw::char_set_from_str("aAnew", kPasswordExtra); }

qc::WidgetId mount_form_column(qc::Controller& c, qc::WidgetId root) {
  // A vertical scroll view fills the page and centres the column while it
  // fits; a shorter window scrolls it.
  qc::LayoutParams clip;
  clip.clip = true;
  // The column becomes a child of this scroll view, not of the root. `place_form_column` relies on
  // that when it places the column's parent over the whole page.
  const qc::WidgetId scroll = qc::controller_add_child_widget(
      c, root, {}, clip, std::make_unique<ov::QuorrelScrollView>(true, false, 1, ov::Edges{0, 0, 16, 16}));
  ov::FlexRecord record;
  record.spacing = kFormRowGap;
  record.cross_alignment = ov::kCrossStretch;
  return qc::controller_add_child_widget(c, scroll, {}, {}, std::make_unique<ov::QuorrelColumn>(record));
}

// Hidden rows add neither height nor gap, and an unknown column gives 0. For the sign-in page
// without a notice, eight rows are shown: 168 + 54 + 40 + 40 + 20 + 40 + 40 + 40 = 442, plus seven
// gaps of 6, gives 484. A 40 high notice adds its height and one more gap, giving 530.
float form_column_height(const qc::Controller& c, qc::WidgetId column) {
  const qc::WidgetNode* n = c.node(column);
  if (!n) return 0;
  float height = 0;
  std::size_t shown = 0;
  for (const qc::WidgetId child : n->children) {
    const qc::WidgetNode* row = c.node(child);
    if (!row || !row->visible) continue;
    height += row->params.min_height.value_or(0);
    ++shown;
  }
  // `shown` is unsigned, so subtracting 1 from zero rows would wrap to a huge gap count.
  return height + kFormRowGap * static_cast<float>(shown > 0 ? shown - 1 : 0);
}

// Keeps 16 free on each side of the centred column until the cap applies: content 300 wide gives
// 268, content 500 wide gives 360. Below 33 the result stays at 1, so the width never reaches zero
// or goes negative.
float form_column_width(const PixelRect& content) { return std::min(kColumnWidth, std::max(content.w - 32, 1.0f)); }

// Places the scroll view first and then the column inside it. A column that is unknown or has no
// parent is left alone. Rows must have their final heights and visibility by now, because the
// column's height is taken from them here.
void place_form_column(qc::Controller& c, qc::WidgetId column, const PixelRect& content, LogicalWindow win) {
  const qc::WidgetNode* n = c.node(column);
  if (!n || !n->parent) return;
  // Frames of children are relative to their parent's centre: the scroll
  // view fills the page root, the column takes the height of its rows.
  place_widget_px(c, *n->parent, {0, 0, content.w, content.h}, win);
  // With no shown rows the height would be 0; the column still gets 1.
  place_widget_px(c, column, {0, 0, form_column_width(content), std::max(form_column_height(c, column), 1.0f)},
                  win);
}

// Measures the text at the same width `place_form_column` gives the column, so the line breaks
// agree. The height is rounded up so that a fraction cannot cut the last line: with a minimum of
// 40, text 35 high gets 40 and text 60.2 high gets 61. A row that is not a `QuorrelText` is left
// unchanged.
void fit_form_text_row(qc::Controller& c, qc::WidgetId row, const PixelRect& content, float min_height) {
  auto* text = widget_as<qw::quorrel_text::QuorrelText>(c, row);
  if (!text) return;
  const float wrapped =
      qw::quorrel_text::text_content_height_for_width(*text, c.metrics, form_column_width(content));
  set_widget_layout(c, row, fixed_height(std::max(min_height, std::ceil(wrapped))));
}

qc::WidgetId add_form_row(qc::Controller& c, qc::WidgetId column, float height, std::unique_ptr<qc::QuorrelWidget> widget) {
  return qc::controller_add_child_widget(c, column, {}, fixed_height(height), std::move(widget));
}

// The theme's colour is read once, when the text is built. The wrap mode is the one the sign-in
// notice uses.
std::unique_ptr<qc::QuorrelWidget> form_text(std::string text, float font_size, float line_height) {
  auto t = std::make_unique<qw::quorrel_text::QuorrelText>(std::move(text));
  t->font_size = font_size;
  t->line_height = line_height;
  t->align = 2;  // centred
  t->wrap = 3;
  t->colour = appthemes::current_theme().text.word;
  return t;
}

// Rows are added in the order they stack, so moving an `add` call moves the row on the page. The
// callbacks hold copies of the actions and share the form cell, so `cells` and `actions` need not
// outlive this call.
LoginSectionWidgets mount_login_section(qc::Controller& c, qc::WidgetId root, const LoginSectionCells& cells,
                                        const SignInActions& actions, AppLanguage language) {
  LoginSectionWidgets w;
  w.column = mount_form_column(c, root);
  const auto add = [&](const qc::LayoutParams& params, std::unique_ptr<qc::QuorrelWidget> widget) {
    return qc::controller_add_child_widget(c, w.column, {}, params, std::move(widget));
  };
  w.logo = add(fixed_height(168), std::make_unique<qw::logo::QuorrelWowLogo>());

  // A centred text (a label has no alignment of its own).
  add(fixed_height(54), form_text("tovra.cal", 24, 30));
  auto notice = std::make_unique<qw::quorrel_text::QuorrelText>();
  notice->font_size = 14;
  notice->line_height = 20;
  notice->align = 2;
  // A long notice (a storage failure, a server's sentence) wraps onto as
  // many lines as it needs, breaking inside a word only when one word is
  // wider than the column.
  notice->wrap = 3;
  w.notice = add(fixed_height(0), std::move(notice));
  // The notice starts hidden and with no height; `login_section_checks` shows it once the session
  // has a status message.
  qc::controller_set_visible(c, w.notice, false);

  w.email = add(fixed_height(kFormControlHeight),
                std::make_unique<QuorrelTextInput>(QuorrelTextInput()
                                                       .with_placeholder(form_tr(language, 2, 3))
                                                       .with_allowed_chars(login_email_chars())
                                                       .with_no_white_space(true)
                                                       .with_on_change(store_into(cells.form, &LoginFormState::email))
                                                       .with_on_submit(submit_on_enter(actions.submit_login))));
  QuorrelTextInput password = QuorrelTextInput()
                                  .with_placeholder(form_tr(language, 2, 4))
                                  .with_allowed_chars(login_password_chars())
                                  .with_masked(true)
                                  .with_on_change(store_into(cells.form, &LoginFormState::password))
                                  .with_on_submit(submit_on_enter(actions.submit_login));
  // The reveal toggle is optional: without the icon in the catalogue the password field is still
  // mounted, masked and with no toggle.
  if (const auto* eye = qw::icons::icon_catalog_lookup("eye")) {
    password = std::move(password).with_icon(eye, qw::quorrel_text_input::kRevealToggle);
    password.icon_size = 18;
  }
  w.password = add(fixed_height(kFormControlHeight), std::make_unique<QuorrelTextInput>(std::move(password)));

  auto forgot_label = std::make_unique<qw::quorrel_label::QuorrelLabel>(form_tr(language, 2, 5));
  forgot_label->colour = appthemes::current_theme().text_strong.word;
  auto forgot = std::make_unique<qw::quorrel_clickbox::QuorrelClickbox>(std::move(forgot_label));
  forgot->on_click = actions.open_forgot_password;
  w.forgot = add(fixed_height(20), std::move(forgot));

  auto sign_in = qw::quorrel_button::QuorrelButton::make(form_tr(language, 2, 1));
  sign_in->on_click = run(actions.submit_login);
  w.sign_in = add(fixed_height(kFormControlHeight), std::move(sign_in));
  auto google = qw::quorrel_button::QuorrelButton::make(form_tr(language, 2, 21));
  // The button keeps a pointer to the catalogue's icon, not a copy.
  google->leading_icon = &required_icon("google", "Google icon must be registered");
  google->icon_size = {20, 20};
  google->on_click = run(actions.open_google_sign_in);
  w.google = add(fixed_height(kFormControlHeight), std::move(google));
  auto create = qw::quorrel_button::QuorrelButton::make(form_tr(language, 2, 6));
  create->on_click = run(actions.open_create_account);
  w.create_account = add(fixed_height(kFormControlHeight), std::move(create));
  return w;
}

namespace {

// Does nothing unless the session data changed. The prefill lock is released before the form lock
// is taken, so the two are never held together here.
void login_section_checks(qc::Controller& c, const LoginSectionWidgets& w, const LoginSectionCells& cells,
                          const zrcore::SessionSnapshot& snapshot, qc::Instant now, bool data_changed) {
  if (!data_changed) return;
  if (snapshot.checkpoint) {
    const std::string& email = snapshot.checkpoint->email;
    bool prefill = false;
    {
      std::lock_guard g(cells.prefill->lock);
      LoginPrefillMark& mark = *cells.prefill;
      // Prefills the first time, on a new sign-in generation or on a different checkpoint e-mail.
      // After generation 3 has prefilled an address, more data with the same generation and
      // address leaves the user's typing alone; generation 4 writes the address again and clears
      // the password, even if the address is the same.
      prefill = !mark.email || mark.notice_generation != snapshot.sign_in_generation || *mark.email != email;
      if (prefill) {
        // Recorded under the same lock as the test, so one notice cannot prefill twice.
        mark.notice_generation = snapshot.sign_in_generation;
        mark.email = email;
      }
    }
    if (prefill) {
      {
        // The form state and the inputs are both set, so what the page shows matches what the
        // submit action reads.
        std::lock_guard g(cells.form->lock);
        cells.form->email = email;
        cells.form->password.clear();
      }
      put_input_text(c, w.email, email);
      put_input_text(c, w.password, "");
    }
  }
  put_label_text(c, w.notice, snapshot.status_message);
  // A hidden notice takes no room in the column; a shown one is sized to its
  // wrapped lines by the frame step.
  const bool shown = !snapshot.status_message.empty();
  if (!shown) set_widget_layout(c, w.notice, fixed_height(0));
  set_widget_visible(c, w.notice, shown);
  // The clock is started only while it has no start time, so later data changes do not restart the
  // animation.
  if (auto* logo = widget_as<qw::logo::QuorrelWowLogo>(c, w.logo); logo && !logo->started_at) {
    logo->start_clock(now);
    qc::controller_invalidate_widget(c, w.logo);
  }
}

}  // namespace

// Without `data_changed` the notice is still fitted and the column still placed, so a resize wraps
// a shown notice again at the new width.
void login_section_frame(qc::Controller& c, const LoginSectionWidgets& w, const LoginSectionCells& cells,
                         const zrcore::SessionSnapshot& snapshot, const PixelRect& content, LogicalWindow win,
                         qc::Instant now, bool data_changed) {
  // Placed after the checks, which may show or hide the notice.
  login_section_checks(c, w, cells, snapshot, now, data_changed);
  // At least two lines' room, as many as the text needs at this width.
  if (const qc::WidgetNode* notice = c.node(w.notice); notice && notice->visible)
    fit_form_text_row(c, w.notice, content, kNoticeHeight);
  place_form_column(c, w.column, content, win);
}

}  // namespace daxo_app_shared::shell
