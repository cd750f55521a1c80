// The calendar pages' side of finishing an interrupted Google series change
// (an edit or deletion of "this and following events" whose progress was
// stored): the host starts the recovery once per signed-in owner, and when
// it ends either closes the recovery's progress overlay or shows what is
// still unfinished, with "Later", "Try again" (unless Google changed the
// event meanwhile) and a stop button.
//
// The recovery, the review it leaves and the actions behind "Try again" and
// stop belong to the Google client; they reach this step through
// `PendingChangePorts`. Every step runs on the UI thread; the slot, the
// overlay holder and the owner cell are each locked alone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client_task/client_task.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;

// What the review reads of the stored series change.
struct SeriesChangeRecord {
  std::string operation_id;  // the change's identity, which the review's actions name
  std::string summary;  // the edit's new title, or the event's title
  std::optional<std::string> original_summary;
  // The first affected occurrence as JSON: {"date": "YYYY-MM-DD"} or
  // {"dateTime": RFC 3339}.
  std::string boundary_json;
  std::string account;      // the Google account
  std::string calendar_id;  // the Google calendar
  bool has_successor_body = false;  // an edit (a deletion has none)
  bool has_successor = false;       // the new series was created
  bool trimmed = false;             // the original series was shortened
};

// The review the recovery leaves when it cannot finish on its own.
struct PendingChangeReview {
  std::string owner;
  SeriesChangeRecord record;
  bool conflict = false;  // Google changed the event after the edit began
};

struct ChangeReviewTexts {
  bool deletion = false;
  std::string title;
  std::string context;  // action, event, calendar, account and the extra lines
  std::string body;
  std::string later;
  std::optional<std::string> try_again;  // none with a conflict
  std::string stop;
  // The stop confirmation's title and text.
  std::string stop_title;
  std::string stop_text;
};

// The dialog's texts in the current language; `calendar_label` is the
// connected calendar's name (or "Google Calendar").
ChangeReviewTexts change_review_texts(const SeriesChangeRecord& record, bool conflict, std::string_view calendar_label);
// The boundary as the review writes it: a date alone, or the date and the
// time in the timestamp's own offset; none for a boundary that does not read.
std::optional<std::string> review_boundary_label(std::string_view boundary_json);

using PendingChangeSlot = ClientTaskSlotHandle<std::monostate>;

// The cells shared with the recovery and the review's actions.
struct PendingChangeCells {
  PendingChangeSlot slot = make_client_task_slot<std::monostate>();
  // The progress overlay shown while the user waits for the recovery.
  struct OverlayHolder {
    std::mutex lock;
    std::optional<ov::OverlayId> id;
  };
  std::shared_ptr<OverlayHolder> overlay = std::make_shared<OverlayHolder>();
  // The owner the host last started the recovery for.
  struct OwnerCell {
    std::mutex lock;
    std::optional<std::string> owner;
  };
  std::shared_ptr<OwnerCell> recovery_owner = std::make_shared<OwnerCell>();
};

// What the review's actions are handed.
struct ReviewActionContext {
  std::string owner{};
  PendingChangeCells cells{};
  std::optional<ov::OverlayId> progress{};  // the taken progress overlay
  ov::OverlayHandles overlays{};
  std::string change_identity{};          // the reviewed change
  std::optional<ov::OverlayId> review{};  // the review dialog, once a button of it is tapped
};

struct PendingChangePorts {
  // Starts the recovery for `owner` in the slot (abandon: give the change
  // up); unset: there is no recovery to run.
  std::function<daxo::Status(const PendingChangeSlot&, const std::string& owner, bool abandon)> start_recovery;
  // Takes the review out of its slot when it is `owner`'s.
  std::function<std::optional<PendingChangeReview>(const std::string& owner)> take_review;
  // The name of the connected calendar of the change (none: unknown).
  std::function<std::optional<std::string>(const SeriesChangeRecord&)> calendar_name;
  // The overlays the dialogs open on (none: no dialog opens).
  std::function<std::optional<ov::OverlayHandles>()> overlays;
  // "Try again" and the stop button (the Google client's).
  std::function<void(const ReviewActionContext&)> try_again;
  std::function<void(const ReviewActionContext&, const ChangeReviewTexts&)> stop;
};

// The review dialog: the title, the body, "Later" (closes the dialog and
// the progress overlay), "Try again" unless there is a conflict, and the
// stop button. "Try again" and stop leave the dialog to their actions: a
// started recovery closes it, a refused one leaves it open.
ov::DialogOptions change_review_dialog_options(const ChangeReviewTexts& texts, const ReviewActionContext& context,
                                               const PendingChangePorts& ports);
// Opens it in the standard dialog look.
ov::OverlayId open_change_review_dialog(const ov::OverlayHandles& overlays, const ChangeReviewTexts& texts,
                                        const ReviewActionContext& context, const PendingChangePorts& ports);

// The first part of the connected calendars' step: takes the recovery's
// result (true for a success: the caller starts a sync now) and starts the
// recovery once per owner.
class PendingChangeStep {
 public:
  explicit PendingChangeStep(PendingChangePorts ports) : ports_(std::move(ports)) {}
  // Returns whether a recovery succeeded in this step.
  bool run(const std::string& owner);
  bool running() const { return !cells_.slot->is_idle(); }
  bool pending() const { return cells_.slot->has_outcome(); }
  const PendingChangeCells& cells() const { return cells_; }

 private:
  PendingChangePorts ports_;
  PendingChangeCells cells_;
};

}  // namespace daxo_app_shared::host
