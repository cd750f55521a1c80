// The sign-in page's section: the animated logo, the product name, the
// sign-in notice, the e-mail and password inputs, "Forgot Password?" and the
// three buttons, stacked in a centred column.
//
// Typed text goes into `LoginFormState`, which outlives view builds; the
// router prefills the e-mail once per new notice or checkpoint e-mail, shows
// the notice, and starts the logo's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/sign_in_results.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/util/char_set.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// What the user typed on the sign-in page (the sign-in screens' fields).
using LoginFormState = host::LoginFields;

// The notice generation and e-mail the fields were last prefilled from.
struct LoginPrefillMark {
  std::mutex lock;
  std::uint64_t notice_generation = 0;
  std::optional<std::string> email;
};

// The sign-in operations behind the page's buttons. An unset one leaves its
// button inert.
struct SignInActions {
  std::function<void()> submit_login;
  std::function<void()> open_forgot_password;
  std::function<void()> open_google_sign_in;
  std::function<void()> open_create_account;
};

struct LoginSectionCells {
  std::shared_ptr<LoginFormState> form = std::make_shared<LoginFormState>();
  std::shared_ptr<LoginPrefillMark> prefill = std::make_shared<LoginPrefillMark>();
};

// The character sets of the e-mail and password inputs. Sign-in takes every
// printable character (credentials made elsewhere must stay typeable; the
// e-mail input drops white space), so its sets
// are none; account creation keeps its narrower sets.
std::optional<daxo::quorrel_widgets::CharSet> login_email_chars();
std::optional<daxo::quorrel_widgets::CharSet> login_password_chars();
daxo::quorrel_widgets::CharSet create_account_email_chars();
daxo::quorrel_widgets::CharSet create_account_password_chars();

struct LoginSectionWidgets {
  qc::WidgetId column = 0;
  qc::WidgetId logo = 0;
  qc::WidgetId notice = 0;
  qc::WidgetId email = 0;
  qc::WidgetId password = 0;
  qc::WidgetId forgot = 0;
  qc::WidgetId sign_in = 0;
  qc::WidgetId google = 0;
  qc::WidgetId create_account = 0;
};

// The centred form column the sign-in and account pages stack their widgets
// in, inside a vertical scroll view that fills the page (a window too short
// for the form scrolls it); its placement in the page's content (at most 360
// wide, as high as its shown rows), its height, and a child of fixed height
// in it.
qc::WidgetId mount_form_column(qc::Controller& c, qc::WidgetId root);
void place_form_column(qc::Controller& c, qc::WidgetId column, const PixelRect& content, LogicalWindow win);
// The logical height of the column's shown rows and the gaps between them.
float form_column_height(const qc::Controller& c, qc::WidgetId column);
inline constexpr float kFormRowGap = 6;
qc::WidgetId add_form_row(qc::Controller& c, qc::WidgetId column, float height,
                          std::unique_ptr<qc::QuorrelWidget> widget);
// The column's logical width in a page content of `content`.
float form_column_width(const PixelRect& content);
// Gives a wrapped text row (a QuorrelText) of the column the height of its
// text at the column's width, never less than `min_height`, so no line is
// cut off.
void fit_form_text_row(qc::Controller& c, qc::WidgetId row, const PixelRect& content, float min_height);
// The height of the forms' inputs and buttons.
inline constexpr float kFormControlHeight = 40;
// A catalogue text of the current language.
std::string form_tr(AppLanguage language, std::int32_t section, std::uint32_t id);
// A centred page text in the theme's text colour.
std::unique_ptr<qc::QuorrelWidget> form_text(std::string text, float font_size, float line_height);

LoginSectionWidgets mount_login_section(qc::Controller& c, qc::WidgetId root, const LoginSectionCells& cells,
                                        const SignInActions& actions, AppLanguage language);

// The page's frame step: places the column in `content`, and with
// `data_changed` prefills, shows the notice and starts the logo.
void login_section_frame(qc::Controller& c, const LoginSectionWidgets& w, const LoginSectionCells& cells,
                         const zrcore::SessionSnapshot& snapshot, const PixelRect& content, LogicalWindow win,
                         qc::Instant now, bool data_changed);

}  // namespace daxo_app_shared::shell
