// The create-account page's section: title, explanation, e-mail, password
// and confirmation inputs and the "Create Account" button. Every keystroke
// raises the form's revision and wakes the UI; the router then outlines the
// confirmation by whether it matches the password.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/app/sign_in_results.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

struct CreateAccountFormState {
  std::mutex lock;
  std::string email;
  std::string password;
  std::string confirmation;
  std::uint64_t revision = 0;  // saturating
};

// The revision the confirmation outline was last built for.
struct CreateAccountAppliedRevision {
  std::mutex lock;
  std::uint64_t revision = 0;
};

struct CreateAccountCells {
  std::shared_ptr<CreateAccountFormState> form = std::make_shared<CreateAccountFormState>();
  std::shared_ptr<CreateAccountAppliedRevision> applied = std::make_shared<CreateAccountAppliedRevision>();
};

// 0: the confirmation is empty; 1: it differs from the password; 2: equal.
std::uint8_t password_confirmation_state(const std::string& password, const std::string& confirmation);

struct CreateAccountWidgets {
  qc::WidgetId column = 0;
  qc::WidgetId email = 0;
  qc::WidgetId password = 0;
  qc::WidgetId confirmation = 0;
  qc::WidgetId submit = 0;
};

// `submit` runs the account creation (none: the button stays inert);
// `wake` wakes the UI after each change (none: the process-wide wake-up).
CreateAccountWidgets mount_create_account_section(qc::Controller& c, qc::WidgetId root, const CreateAccountCells& cells,
                                                  std::function<void()> submit, AppLanguage language,
                                                  std::function<void()> wake = {});

void create_account_section_frame(qc::Controller& c, const CreateAccountWidgets& w, const CreateAccountCells& cells,
                                  const PixelRect& content, LogicalWindow win);

// The "Create Account" button's action (UI thread): a confirmation that
// differs from the password, a blank e-mail or an empty password opens its
// dialog and stops; a creation already running opens "task already in
// progress"; otherwise account creation starts as a task whose outcome goes
// to `cells.email` (the host shows it) and the busy overlay opens in
// `cells.email_overlay`. `in_flight` is set while the task runs.
inline constexpr TextId kEnterEmailText{13, 88};  // "Enter your email address."
void submit_create_account(CreateAccountFormState& form, const host::SignInCells& cells,
                           const daxo::quorrel_overlay::runtime::OverlayHandles& overlays,
                           const std::shared_ptr<std::atomic<bool>>& in_flight);

}  // namespace daxo_app_shared::shell
