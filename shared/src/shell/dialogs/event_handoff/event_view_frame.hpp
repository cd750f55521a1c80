// The event view's body: a header in the calendar's colour with the title,
// the calendar row, the when line, description, location and detail lines
// in a scroll view, and the buttons in a grid whose column count follows
// the dialog's width. Built once when the overlay runtime builds the
// dialog; its layout step runs every frame after that.
//
// While another overlay lies above the view (the delete confirmation, the
// scope choice), its buttons are inactive; they come back active without a
// hover or pressed look left over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/app/event_view.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::shell::handoff {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;

// What the view's buttons call: the own or shared calendar's Edit and
// Delete (the event view's ports), and those of a connected calendar that
// accepts changes. An unset one leaves its button out.
struct EventViewActions {
  using Action = std::function<void(const ov::OverlayHandles&, ov::OverlayId view, const host::EventViewState&)>;
  Action edit;
  Action remove;
  Action external_edit;
  Action external_remove;
};

// The widgets the layout step keeps and what it last did.
struct EventViewLayout {
  ov::OverlayHandles overlays;
  ov::OverlayId dialog = 0;
  std::vector<qc::WidgetId> buttons;
  qc::WidgetId outer = 0, header = 0, title = 0, body = 0, scroll = 0, column = 0, calendar_row = 0,
               calendar_name = 0, grid = 0;
  std::uint64_t columns = 3;
  bool topmost = false;
  bool external = false;
};

// Builds the body under the dialog's content root and gives the layout step.
ov::DialogRefresher event_view_dialog_frame(ov::DialogContext& context,
                                            const std::shared_ptr<const host::EventViewState>& state,
                                            const EventViewActions& actions);

// The layout step at the dialog's content width `f.body_size.w`.
void build_event_view_content(qc::Controller& c, EventViewLayout& layout, const ov::DialogFrameContext& f);

// The event view port's frame with these actions.
std::function<ov::DialogRefresher(ov::DialogContext&, const std::shared_ptr<const host::EventViewState>&)>
event_view_frame_port(EventViewActions actions);

}  // namespace daxo_app_shared::shell::handoff
