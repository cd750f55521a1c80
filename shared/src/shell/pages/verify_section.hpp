// The verification page's section: title, prompt, the code input, "Submit"
// (or "Continue"), "Resend Code" and "Sign in to an existing account". The
// router follows the sign-in progress: resume mode hides the code form, a
// verified account empties it, busy and restricted states disable buttons.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

struct VerifyCodeState {
  std::mutex lock;
  std::string code;
};
// The prompt last put into the prompt widget.
struct VerifyPromptCache {
  std::mutex lock;
  std::string prompt;
};
struct VerifySectionCells {
  std::shared_ptr<VerifyCodeState> code = std::make_shared<VerifyCodeState>();
  std::shared_ptr<VerifyPromptCache> prompt = std::make_shared<VerifyPromptCache>();
};

// The operations behind the page's buttons (unset: inert).
struct VerifyActions {
  std::function<void()> submit_code;
  std::function<void()> resend_code;
  std::function<void()> return_to_sign_in;
};

// What the page shows for a snapshot.
struct VerifyView {
  bool resume = false;
  bool verified = false;
  bool restricted = false;
  std::string title;
  std::string prompt;
  std::string submit_label;
  bool submit_enabled = true;
  bool sign_in_enabled = true;
};
VerifyView verify_view_for(const zrcore::SessionSnapshot& snapshot, AppLanguage language);

struct VerifySectionWidgets {
  qc::WidgetId column = 0;
  qc::WidgetId title = 0;
  qc::WidgetId prompt = 0;
  qc::WidgetId code = 0;
  qc::WidgetId submit = 0;
  qc::WidgetId resend = 0;
  qc::WidgetId sign_in = 0;
};

VerifySectionWidgets mount_verify_section(qc::Controller& c, qc::WidgetId root, const VerifySectionCells& cells,
                                          const VerifyActions& actions, AppLanguage language);
// With `snapshot` none (a frame without changes) only places the column.
void verify_section_frame(qc::Controller& c, const VerifySectionWidgets& w, const VerifySectionCells& cells,
                          const zrcore::SessionSnapshot* snapshot, AppLanguage language, const PixelRect& content,
                          LogicalWindow win);

}  // namespace daxo_app_shared::shell
