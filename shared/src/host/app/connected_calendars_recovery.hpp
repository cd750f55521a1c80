// The calendar pages' change review connected to the Google client's
// recovery: the start-up resume, the review taken from the series engine's
// review cell, and the review's "Try again" and stop (with its
// confirmation). An action whose owner is no longer signed in just closes
// its dialog; a refused start is said in a "Google calendar" message and
// leaves the dialogs open; a started one closes them and hands the progress
// overlay on to the recovery's outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "external_calendars/series_recovery.hpp"
#include "host/app/connected_calendars_review.hpp"

namespace daxo_app_shared::host {

struct GoogleRecoveryPorts {
  external_calendars::SeriesEngine engine;
  external_calendars::ExternalCalendarStoreSlot store;
  std::function<std::optional<ov::OverlayHandles>()> overlays;
  std::function<std::optional<std::string>(const SeriesChangeRecord&)> calendar_name;
};
PendingChangePorts google_pending_change_ports(GoogleRecoveryPorts ports);

// What the review shows of a stored operation.
SeriesChangeRecord series_change_record(const external_calendars::SeriesSplitOperation& operation);

// "Google calendar" with `text` and "Close".
ov::OverlayId series_recovery_message(const ov::OverlayHandles& overlays, std::string text);

// The review's actions.
void series_recovery_retry(const GoogleRecoveryPorts& ports, const ReviewActionContext& context);
void series_recovery_stop_confirm(const GoogleRecoveryPorts& ports, const ReviewActionContext& context,
                                  const ChangeReviewTexts& texts);
void series_recovery_stop(const GoogleRecoveryPorts& ports, const ReviewActionContext& context,
                          ov::OverlayId confirmation);

}  // namespace daxo_app_shared::host
