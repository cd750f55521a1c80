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
#include "quorrel_overlay/runtime/api.hpp"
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
// progress" in the account error dialog; otherwise the account creation
// starts in the create-account slot and its busy overlay opens in the
// create-account overlay slot. The host's update applies the result.
inline constexpr TextId kEnterEmailText{13, 88};  // "Enter your email address."
void submit_create_account(CreateAccountFormState& form, const host::LoginPageHandles& login,
                           const daxo::quorrel_overlay::runtime::OverlayHandles& overlays);

// The creation's busy overlay: a 44 px spinner above "Creating account...",
// one block of 86 (44, a gap of 18, a label row of 24) centred in the
// content. Offsets in logical pixels from the content's centre; the label
// is as wide as the content less 32, never under 120.
struct CreateAccountBusyPlaces {
  PixelRect spinner;
  PixelRect label;
};
CreateAccountBusyPlaces create_account_busy_layout(float available_width);
// Opens that overlay in the create-account overlay slot (closing what the
// slot held).
void open_create_account_busy_overlay(const host::LoginPageHandles& login,
                                      const daxo::quorrel_overlay::runtime::OverlayHandles& overlays);
// Its content builder (run by the overlay runtime under its lock: it mounts
// widgets and calls no overlay operation).
daxo::quorrel_overlay::runtime::DialogRefresher create_account_busy_content(
    daxo::quorrel_overlay::runtime::DialogContext& ctx);

}  // namespace daxo_app_shared::shell
