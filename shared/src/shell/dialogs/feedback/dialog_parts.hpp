// What the feedback dialog and the survey share: the host's probe of a
// dialog's task slot, the submit switch, and the per-frame status line and
// size report.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/app/dialog_registry.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "shell/dialogs/feedback/feedback_request.hpp"

namespace daxo_app_shared::shell::feedback {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;

// "An outcome waits in a live slot", for the host's lists.
class FeedbackSlotProbe final : public host::DialogProbe {
 public:
  explicit FeedbackSlotProbe(std::weak_ptr<ClientTaskSlot<FeedbackSubmitOutcome>> slot) : slot_(std::move(slot)) {}
  bool has_work() const override {
    const std::shared_ptr<ClientTaskSlot<FeedbackSubmitOutcome>> live = slot_.lock();
    return live && live->has_outcome();
  }

 private:
  std::weak_ptr<ClientTaskSlot<FeedbackSubmitOutcome>> slot_;
};

// Sets the switch, waking the UI only when it flips.
void set_submit_enabled(const ov::SharedFlagHandle& flag, bool on);

// Shows `status` in the status line (hidden when empty), makes the column
// fill the body and reports the column's height for the body's width when it
// changed (`fit` remembers it); `width` is the preferred content width, when
// the dialog asks for one.
void refresh_status_and_size(qc::Controller& c, const ov::DialogFrameContext& f, qc::WidgetId status_line,
                             const std::string& status, qc::WidgetId column, ov::DialogContentFit& fit,
                             std::optional<float> width = std::nullopt);

}  // namespace daxo_app_shared::shell::feedback
