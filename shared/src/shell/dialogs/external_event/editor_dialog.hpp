// The connected-calendar event editor's dialogs: its opening from the
// calendar drawer (a new event) and the event view's Edit (a stored one), the
// scope choice of a repeating event's occurrence, the reload of a Google
// event's current version behind a spinner, and the editor itself: three
// tab pages rebuilt from one copy of the state whenever a handler asks.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "shell/dialogs/external_event/editor_state.hpp"

namespace daxo_app_shared::shell::external_event {

namespace qc = daxo::quorrel_controller;

struct ExternalEventEditorContext {
  std::vector<ec::ExternalCalendar> calendar_choices;
  ec::ExternalCalendar calendar;
  EditorStateHandle state;
  EditorTaskHandles tasks;
  std::shared_ptr<bool> rebuild_requested = std::make_shared<bool>(false);
  std::int64_t anchor_date = 0;
  bool existing = false;
  const qt::TimeZone* zone = nullptr;
};

// The ids fixed at the first build; a rebuild replaces only the pages'
// children.
struct EditorPages {
  qc::WidgetId tab_view = 0;
  qc::WidgetId details_page = 0;
  qc::WidgetId time_page = 0;
  qc::WidgetId reminders_page = 0;
};

// Builds the controls of the three pages from a copy of the state (the lock
// is held for the copy only).
void external_event_editor_build(qc::Controller& c, const EditorPages& pages, const ExternalEventEditorContext& editor,
                                 const ov::OverlayHandles& overlays);
// The content builder: the tab view, its pages, the first build; returns
// the per-frame step (rebuild on request, the height when it can change).
ov::DialogBodyBuilder external_event_editor_content(ExternalEventEditorContext editor);
// The focusable controls of the selected tab's page.
std::vector<qc::WidgetId> editor_tab_focus_scope(qc::Controller& c, const EditorPages& pages);

// Builds the state and opens the editor (in place of `overlay` when
// `replace`).
void external_event_editor_state(const ExternalEditorHandles& handles, const ec::ExternalCalendar& calendar,
                                 std::vector<ec::ExternalCalendar> choices, const ec::ExternalEvent& event,
                                 bool existing, std::int64_t anchor_date, const qt::TimeZone* zone, bool replace,
                                 ov::OverlayId overlay);

// The entry point of both openers; every failure is an "Event" message.
void open_external_event_dialog(const ExternalEditorHandles& handles, std::string_view calendar_id,
                                std::optional<std::string> event_id, std::int64_t anchor_date,
                                const qt::TimeZone* zone, bool replace, ov::OverlayId overlay);

// Reads Google's current version for the scope behind the "Edit event"
// dialog, then opens the editor in its place.
void edit_scope_plan_start(const ExternalEditorHandles& handles, const ec::ExternalCalendar& calendar,
                           const ec::ExternalEvent& event, std::int64_t anchor_date, const qt::TimeZone* zone,
                           bool replace, ov::OverlayId overlay, ec::EditScope scope);

// A calendar's colour for the swatch and the date rows (linear light) and for
// the drop-down (8-bit sRGB); an unreadable text gives the default blue.
qc::Rgba calendar_linear_colour(std::string_view hex);
std::array<std::uint8_t, 3> calendar_srgb_bytes(std::string_view hex);

// The instant a new event's default times fall back to in a gap (the
// system clock unless a test sets another).
void set_editor_clock(std::function<std::int64_t()> now_ms);

inline constexpr TextId kExternalEventUnavailable{13, 985};  // "External event is unavailable"

}  // namespace daxo_app_shared::shell::external_event
