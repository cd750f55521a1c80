// The habits section's own items of the wellbeing page: the "My Habits"
// header with its promotion art (or the "Error Loading" card), and one row a
// habit drawn from its row model (a band in the habit's colour with the title
// and the settings button, the question and period summary, the progress grid
// or an error card, "Answer today" and "View Habit"). A row is mounted once
// into its list tile; while it stays mounted each frame brings its widgets up
// to the habit's current model, touching only what changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/wellbeing/controller/wellbeing_row_model.hpp"
#include "quorrel_controller/controller.hpp"

namespace daxo_app_shared::wellbeing {

namespace qc = daxo::quorrel_controller;

inline constexpr float kHabitsHeaderHeight = 71.5f;

// One habit row as the list builds it: the habit's full model and the row's
// actions (each may be empty: the control then does nothing).
struct HabitRowItem {
  HabitRowModel model;
  std::function<void()> manage_action;
  std::function<void()> grid_tap_action;
  std::function<void(std::uint8_t page)> grid_page_action;
  std::function<void()> check_in_action;
  std::function<void()> view_action;
};

// The widgets of a mounted row, in mount order.
struct HabitRowWidgets {
  qc::WidgetId root = 0;
  qc::WidgetId band = 0;
  qc::WidgetId title = 0;
  qc::WidgetId settings = 0;
  qc::WidgetId body = 0;
  qc::WidgetId texts = 0;
  qc::WidgetId question = 0;
  qc::WidgetId summary = 0;
  qc::WidgetId grid_card = 0;
  qc::WidgetId grid = 0;
  qc::WidgetId error_card = 0;
  qc::WidgetId actions = 0;
};

// The shared promotion art of the header: made once per process, then a new
// share of the same picture on every call.
std::shared_ptr<const qc::DecodedImage> wellbeing_promo_art();

// Mounts the section header into the list tile `tile` (in child mode); none
// when the tile takes no child.
std::optional<qc::WidgetId> wellbeing_page_build_my_habits_header(qc::Controller& c, qc::WidgetId tile,
                                                                  bool error_card);

// Mounts one habit row into `tile` and consumes the item; none (the item
// released) when the tile takes no child.
std::optional<HabitRowWidgets> wellbeing_page_build_habit_rows(qc::Controller& c, qc::WidgetId tile,
                                                               HabitRowItem item);

// Brings a mounted row up to `model`: the band colour, the title and its
// colour, the settings button's style, both texts with the text block, the
// body and grid heights, the grid's data and which of grid and error card
// shows; each only when it differs. The actions stay. Whether anything
// changed.
bool wellbeing_page_refresh_habit_row(qc::Controller& c, const HabitRowWidgets& row, const HabitRowModel& model);

// Remembers the grid page a habit's row shows (0 recent, 1 history), under
// the controller lock.
void set_habit_grid_page(WellbeingControllerCell& controller, std::string_view habit_uuid, std::uint8_t page);

}  // namespace daxo_app_shared::wellbeing
