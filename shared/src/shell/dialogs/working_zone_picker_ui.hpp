// The working time zone's picker and message dialog on a window's overlay
// runtime. The picker is the input button's searchable list picker, opened
// at once without mounting the button: every zone as a row, a search field,
// the preset selected; a row only marks the choice and the picker text's
// button confirms it. The message is a dialog with one close button.
//
// UI thread only (the overlay runtime's commands may come from anywhere, but
// the completion runs in the window's overlay pass).
#pragma once

#include "core/veltan/calendar_admin/calendar_admin.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::veltan {

class OverlayWorkingZonePickerUi final : public WorkingZonePickerUi {
 public:
  explicit OverlayWorkingZonePickerUi(daxo::quorrel_overlay::runtime::OverlayHandles overlays);
  // `done` runs once: when the picker closes, with the confirmed value or
  // none (dismissed, or closed without a confirmed row); at once with none
  // when no picker can open (an empty option list).
  void open_option_picker(PickerRequest request) override;
  void open_message(std::string title, std::string body, std::string close_text) override;

 private:
  daxo::quorrel_overlay::runtime::OverlayHandles overlays_;
};

}  // namespace daxo_app_shared::veltan
