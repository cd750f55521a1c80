/*
 * Supplies the pending-change step with its recovery ports and carries out the review's two
 * choices. Trying again goes directly to `start`, while stopping first opens a confirmation whose
 * button leads there. Each action checks the owner again when it is pressed, because the sign-in
 * can change while a dialog is open. Dialogs close only after `start` has succeeded, so a refusal
 * leaves the user where they were.
 */
#include "host/app/connected_calendars_recovery.hpp"

#include <utility>

#include "host/app/host_dialogs.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo_app_shared::host {

namespace ec = external_calendars;

namespace {

std::string text(TextId id) { return std::string(ui_text(id)); }

// The review's owner is still the signed-in one.
bool same_owner(const ReviewActionContext& context) {
  // A failed lookup counts as another owner, so the action closes its dialog and starts nothing.
  auto owner = ec::connected_calendars_owner();
  return owner.ok() && *owner == context.owner;
}

void close(const ReviewActionContext& context, std::optional<ov::OverlayId> id) {
  // An absent id is allowed: a context may carry no review dialog.
  if (id) ov::overlay_close(context.overlays, *id);
}

// Starts the recovery for the reviewed change; on success the progress
// overlay goes to the recovery's outcome (an id already held stays).
bool start(const GoogleRecoveryPorts& ports, const ReviewActionContext& context, ec::SeriesRecoveryMode mode) {
  // The identity of the reviewed change goes along, unlike in the start-up resume, which has none
  // to give.
  daxo::Status started =
      ec::google_series_recovery_start(ports.engine, ports.store, context.cells.slot, context.change_identity, mode);
  if (!started.ok()) {
    (void)series_recovery_message(context.overlays, std::string(started.error().message()));
    // Tells the caller to keep its dialogs open; the message has already been shown.
    return false;
  }
  // Done only after the start was accepted, so a refused one leaves the shared cell untouched. The
  // cell is read and written under its lock.
  if (context.progress) {
    std::lock_guard guard(context.cells.overlay->lock);
    if (!context.cells.overlay->id) context.cells.overlay->id = context.progress;
  }
  return true;
}

}  // namespace

SeriesChangeRecord series_change_record(const ec::SeriesSplitOperation& operation) {
  SeriesChangeRecord record;
  record.operation_id = operation.operation_id;
  record.summary = operation.summary;
  // The stored record says "no title before the edit" with an empty text.
  if (!operation.original_summary.empty()) record.original_summary = operation.original_summary;
  std::string boundary;
  // The boundary is carried as JSON text, so the record does not depend on the shape of the stored
  // value.
  json::write_json_value(boundary, operation.boundary);
  record.boundary_json = std::move(boundary);
  record.account = operation.account;
  record.calendar_id = operation.calendar_id;
  // Only the presence of the successor and its body is kept, not their contents.
  record.has_successor_body = operation.successor_body.has_value();
  record.has_successor = operation.successor.has_value();
  record.trimmed = operation.trimmed;
  return record;
}

ov::OverlayId series_recovery_message(const ov::OverlayHandles& overlays, std::string message) {
  return open_message_dialog(overlays, text(TextId{20, 36}), std::move(message));
}

void series_recovery_retry(const GoogleRecoveryPorts& ports, const ReviewActionContext& context) {
  if (!same_owner(context)) return close(context, context.review);
  if (start(ports, context, ec::SeriesRecoveryMode::Resume)) close(context, context.review);
}

void series_recovery_stop_confirm(const GoogleRecoveryPorts& ports, const ReviewActionContext& context,
                                  const ChangeReviewTexts& texts) {
  if (!same_owner(context)) return close(context, context.review);
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = message_dialog_options(theme);
  options.title = texts.stop_title;
  options.content = texts.stop_text;
  options.min_size = ov::Size2{300, 0};
  options.max_size = ov::Size2{600, 640};
  ov::DialogButtonSpec cancel;
  cancel.label = text(TextId{1, 2});
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  // Copied from `cancel` to share its style, so the label and the closing behaviour must both be
  // set again below. The copy has to come before `cancel` is moved into the options.
  ov::DialogButtonSpec stop = cancel;
  stop.label = texts.stop;
  // `series_recovery_stop` closes the confirmation itself once the recovery has started; closing
  // on the press would also lose it when the start is refused.
  stop.closes_dialog = false;
  // The closure keeps no handle of the runtime it lives in.
  ReviewActionContext kept = context;
  kept.overlays = {};
  // Captures copies, because the references passed in may be gone when the button is pressed. The
  // overlay handles and the confirmation's id arrive with the press.
  stop.action = [ports, kept](const ov::OverlayHandles& o, ov::OverlayId confirmation, ov::WidgetId) {
    ReviewActionContext now = kept;
    now.overlays = o;
    series_recovery_stop(ports, now, confirmation);
  };
  options.buttons = {std::move(cancel), std::move(stop)};
  (void)ov::overlay_open(context.overlays, standard_dialog_spec(theme), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
}

void series_recovery_stop(const GoogleRecoveryPorts& ports, const ReviewActionContext& context,
                          ov::OverlayId confirmation) {
  // Only the confirmation closes here; the review below makes the same owner check on its own
  // buttons.
  if (!same_owner(context)) return close(context, confirmation);
  if (!start(ports, context, ec::SeriesRecoveryMode::Stop)) return;
  close(context, confirmation);
  close(context, context.review);
}

// Each closure keeps its own copy of `ports`, so the result does not depend on the argument's
// lifetime.
PendingChangePorts google_pending_change_ports(GoogleRecoveryPorts ports) {
  PendingChangePorts out;
  out.start_recovery = [ports](const PendingChangeSlot& slot, const std::string&, bool abandon) {
    // The start-up resume: no reviewed identity, so never a stop.
    if (abandon) return daxo::Status(daxo::make_error_owned(std::string(ec::kIdentityMissing)));
    return ec::google_series_recovery_start(ports.engine, ports.store, slot, std::nullopt,
                                            ec::SeriesRecoveryMode::Resume);
  };
  out.take_review = [](const std::string& owner) -> std::optional<PendingChangeReview> {
    std::optional<ec::SeriesReviewEntry> entry = ec::series_review_take(owner);
    if (!entry) return std::nullopt;
    return PendingChangeReview{entry->operation.owner, series_change_record(entry->operation), entry->conflict};
  };
  // Copied and not moved, since the closures below still capture the whole of `ports`.
  out.calendar_name = ports.calendar_name;
  out.overlays = ports.overlays;
  out.try_again = [ports](const ReviewActionContext& context) { series_recovery_retry(ports, context); };
  out.stop = [ports](const ReviewActionContext& context, const ChangeReviewTexts& texts) {
    series_recovery_stop_confirm(ports, context, texts);
  };
  return out;
}

}  // namespace daxo_app_shared::host
