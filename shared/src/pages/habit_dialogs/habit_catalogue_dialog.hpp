// "Manage habits": the user's habits a page of at most 20 at a time, found
// by the service with a status filter and a search text, one of them chosen
// and opened in "Habit Settings".
//
// The listing is one task in the dialog's slot: a new search abandons the
// one in flight by the slot's generation (its late reply never shows);
// "Next page" while a page loads does nothing. A reply is checked all or
// nothing before it replaces the page on display: the generation of the
// dialog's context, a "habits" section that agrees with the reply's paging,
// a next cursor that is neither empty nor seen before while pages remain,
// live habit records that read and match their rows, no uuid twice, at most
// 20. A page that fails a check shows "Could not load. Refresh to retry.
// (219910)" and leaves the page before it on display.
//
// UI thread only, but for the listing task, which touches only its slot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "pages/habit_dialogs/habit_colour_field.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"

namespace daxo_app_shared::habit_dialogs {

inline constexpr std::string_view kListHabitsApi = "VAPI_ListMyWellbeingHabits";
inline constexpr std::size_t kCataloguePageSize = 20;
inline constexpr std::size_t kCatalogueSearchMaxScalars = 240;

// The query in force and the page on display.
struct HabitCatalogueListing {
  std::string status_filter = "all";
  std::string search;
  std::vector<wellbeing::Habit> habits;
  std::string next_cursor;
  std::set<std::string> timer_habits;  // the page's habits answering by duration
  std::set<std::string> seen_cursors;
  bool has_more = false;
  bool loaded = false;
};

using HabitListingSlot = ClientTaskSlotHandle<wellbeing::WellbeingResponse>;

struct HabitCatalogueState {
  HabitCatalogueListing listing;
  std::string filter_input = "all";
  std::string search_input;
  std::string selected_habit;
  std::string message;
  HabitListingSlot task_slot = make_client_task_slot<wellbeing::WellbeingResponse>();
  bool dirty = true;
  bool close_requested = false;
};
using HabitCatalogueCell = daxo::quorrel_widgets::SharedCell<HabitCatalogueState>;

// Starts a listing: with `restart` a new query from the dialog's inputs
// (refused with "Check the fields, effective date and confirmation." for an
// unknown filter, a search above 240 scalars or with NUL), else the next
// page of the query in force (nothing while a page loads; "219900" after the
// last). Failures become the message; marks a rebuild and wakes the UI.
void list_my_wellbeing_habits_task(const wellbeing::WellbeingPageHandles& handles,
                                   const wellbeing::MutationContext& context, const HabitCatalogueCell& cell,
                                   bool restart);

// Applies a reply to the listing (all or nothing); false when a check
// failed (the listing is then unchanged).
bool habit_catalogue_apply_page(HabitCatalogueState& state, const wellbeing::MutationContext& context,
                                const wellbeing::WellbeingResponse& reply);

// Takes the slot's outcome into the state (the message or the page);
// whether there was one.
bool habit_catalogue_take_outcome(HabitCatalogueState& state, const wellbeing::MutationContext& context);

// Opens the timer dialog with its first load running for a habit, in the
// fresh mutation context (the habit detail page's dialog, handed in by the
// shell, which links both modules).
using HabitTimerOpen = std::function<void(const ov::OverlayHandles& overlays, const wellbeing::MutationContext& context,
                                          const wellbeing::WellbeingPageHandles& handles, std::string habit_uuid)>;

// One open catalogue.
struct HabitCatalogueDialog {
  wellbeing::MutationContext context;
  wellbeing::WellbeingPageHandles handles;
  HabitCatalogueCell cell{HabitCatalogueState{}};
  HabitColourPickerOpen open_picker;
  HabitTimerOpen open_timer;
  // "Timer" is enabled only while it can open (`habit_catalogue_timer_ready`),
  // set every frame.
  ov::SharedFlagHandle timer_enabled = ov::shared_flag_new(false);
  qc::WidgetId column{};
  ov::DialogContentFit fit;
  std::uint64_t builds = 0;
};

// Opens "Manage habits" with its first listing started; nothing without a
// mutation context.
std::shared_ptr<HabitCatalogueDialog> open_habit_catalogue_dialog(const ov::OverlayHandles& overlays,
                                                                  const wellbeing::WellbeingPageHandles& handles,
                                                                  HabitColourPickerOpen open_picker,
                                                                  HabitTimerOpen open_timer = {});

// "Edit": opens the chosen habit of the page in "Habit Settings" and asks the
// catalogue to close; nothing while a page loads or with nothing chosen.
void habit_catalogue_edit_selected(const ov::OverlayHandles& overlays, HabitCatalogueDialog& dialog);
// Whether "Timer" can open: no page loading and a habit of the page chosen
// that answers by duration.
bool habit_catalogue_timer_ready(const HabitCatalogueState& state);
// "Timer": opens the timer dialog for the chosen habit when it is ready
// (above), and asks the catalogue to close; nothing with a stale context,
// when it is not ready (the button is disabled then), or without a fresh
// context.
void habit_catalogue_open_timer(const ov::OverlayHandles& overlays, HabitCatalogueDialog& dialog);

// The "Manage habits" button of the "History range" dialog.
ov::DialogButtonSpec habit_catalogue_button(const wellbeing::WellbeingPageHandles& handles,
                                            HabitColourPickerOpen open_picker, HabitTimerOpen open_timer = {});

}  // namespace daxo_app_shared::habit_dialogs
