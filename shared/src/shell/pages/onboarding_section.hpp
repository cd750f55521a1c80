// The account-details page's section: title, explanation, first- and
// last-name inputs and "Save & Continue", enabled only for valid names. The
// form follows the sign-in checkpoint until the user edits it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrCore/sign_in/account_details.hpp"
#include "quorrel_base/lock_order.hpp"
#include "quorrel_texts/text_id.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_controller/controller.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// The account details form's lock comes before the client state's: the name
// change handler keeps the typed names in the client state while holding it.
extern const daxo::LockRank kAccountDetailsFormLockRank;

struct AccountDetailsFormState {
  daxo::RankedMutex lock{kAccountDetailsFormLockRank};
  std::string first_name;
  std::string last_name;
  std::string user_uuid;
  bool edited = false;
};

struct OnboardingCells {
  std::shared_ptr<AccountDetailsFormState> form = std::make_shared<AccountDetailsFormState>();
  std::shared_ptr<std::atomic<bool>> details_changed = std::make_shared<std::atomic<bool>>(false);
};

// A name is valid when, trimmed, it holds at least one letter and only
// letters (any script), combining marks, spaces, "'" and "-".
bool account_name_valid(std::string_view name);
// A letter of the name rule: an ASCII letter, or a code point from 170 up
// with the Unicode Alphabetic property.
bool account_name_letter(std::int32_t cp);
bool validate_account_details(std::string_view first_name, std::string_view last_name);

inline constexpr TextId kFirstNameLabel{11, 46};     // "First name"
inline constexpr TextId kLastNameLabel{11, 47};      // "Last name"
inline constexpr TextId kNameInvalidText{14, 20};    // "{label} contains invalid characters"

// The name field rule with its text: the trimmed name, or "{label} contains
// invalid characters" with every {label} replaced by `label` (an empty or
// blank field fails the same way).
daxo::Result<std::string> validate_name_field(std::string_view text, std::string_view label);

// What the account details page sends: the two trimmed names; the page
// collects no telephone or date of birth, so those stay empty.
using AccountDetailsRecord = zrcore::AccountDetails;

// The first name under the label "First name", then the last name under
// "Last name" (labels in the user's language); the first failure is the
// result and the last name is not checked after a failed first name.
daxo::Result<AccountDetailsRecord> validate_account_names(std::string_view first_name, std::string_view last_name);

// Brings the form in line with the checkpoint: another user's checkpoint
// replaces the form (names taken, `edited` cleared); the same user's keeps
// an edited form and otherwise takes the checkpoint's names again.
void verify_page_sync_with_session(AccountDetailsFormState& form, const zrcore::SessionSnapshot& snapshot);

// Receives both names after a change, while the form's lock is held (form,
// then client state).
using NamesChanged = std::function<void(std::string_view first_name, std::string_view last_name)>;

struct OnboardingWidgets {
  qc::WidgetId column = 0;
  qc::WidgetId first_name = 0;
  qc::WidgetId last_name = 0;
  qc::WidgetId submit = 0;
};

// `submit` saves the details; `names_changed` runs after each name change
// (both may be unset).
OnboardingWidgets mount_onboarding_section(qc::Controller& c, qc::WidgetId root, const OnboardingCells& cells,
                                           const zrcore::SessionSnapshot& snapshot, std::function<void()> submit,
                                           NamesChanged names_changed, AppLanguage language);
void onboarding_section_frame(qc::Controller& c, const OnboardingWidgets& w, const OnboardingCells& cells,
                              const zrcore::SessionSnapshot* snapshot, const PixelRect& content, LogicalWindow win);

}  // namespace daxo_app_shared::shell
