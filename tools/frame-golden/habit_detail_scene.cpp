// The habit detail page's month in frame-golden: a quantity habit's May
// with every day state, bars of rising values, today's ring and the days
// before the habit's start and after today dimmed, filled the way the page
// fills its scroller.
#include <memory>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "pages/habit_detail/habit_detail_page.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"
#include "widgets_scene.hpp"

namespace frame_golden {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace wb = daxo_app_shared::wellbeing;
namespace hd = daxo_app_shared::habit_detail;
namespace themes = daxo_app_shared::appthemes;

namespace {

// Renders one month of a quantity habit from records made up in memory. The habit and its policy
// are stored in the cache as JSON text, the way records are kept there, and the day cells go into
// the detail data. habit_month_build joins the three into a month, which is turned into the
// scroller's form, laid out and published. Both ids must agree between records, index and cells,
// since they are what ties these together.
constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000009";
constexpr const char* kPolicy = "bbbbbbbb-0000-4000-8000-000000000009";

// Records are keyed by kind and uuid, so a second one with the same pair replaces the first.
// std::move is just a cast here: the record is emptied in the assignment itself, after the key has
// been copied from its fields.
void put(wb::store::WellbeingCache& view, wb::Record r) {
  wb::store::unique_map(view.records)[{r.kind, r.uuid}] = std::move(r);
}

}  // namespace

qc::PublishedFrame habit_detail_month_scene() {
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  static qw::ManualClock clock(qc::Instant{1000, 0});
  const qc::ViewportMetrics vm{float(kHabitDetailW), float(kHabitDetailH), 1.0f};
  qc::Controller c{vm};
  const themes::ThemeSnapshot theme = themes::current_theme();
  auto surface = std::make_unique<qw::quorrel_label::QuorrelLabel>();
  surface->background = {theme.calendar_background.r, theme.calendar_background.g, theme.calendar_background.b, 1};
  // A frame centred on the origin and 2 units in each direction covers the whole viewport.
  const qc::WidgetId page = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::move(surface));

  // Glasses of water a day, 8 wanted, 0 to 12; started on the 3rd.
  wb::store::WellbeingCache view;
  wb::Habit h;
  h.uuid = kHabit;
  h.title = "Drink water";
  h.colour2 = "#2E86C1";
  h.colour3 = "#D6EAF8";
  h.start_date = "2024-05-03";
  std::string body;
  daxo_app_shared::json::write_json_value(body, wb::habit_to_json(h));
  put(view, {"habit", kHabit, 1, std::string(64, 'a'), false, "", "", body});
  // The starting values fill in whatever is not set below.
  wb::Policy p = wb::policy_starting_values();
  p.uuid = kPolicy;
  p.habit_uuid = kHabit;
  // The same day as the habit's start, so the policy is in force from the first cell on.
  p.effective_from = "2024-05-03";
  p.time_zone = "UTC";
  p.state = "active";
  p.answer.kind = "quantity";
  p.answer.minimum = "0";
  p.answer.maximum = "12";
  p.goal.comparator = "at_least";
  p.goal.value = "8";
  body.clear();
  daxo_app_shared::json::write_json_value(body, wb::policy_to_json(p));
  put(view, {"policy", kPolicy, 1, std::string(64, 'a'), false, kHabit, "", body});
  // The policy is also listed under its habit, which gives a way from the habit to its policies
  // besides the record's own key.
  view.policy_ids[kHabit].insert(kPolicy);

  hd::HabitDetailData detail;
  const char* states[] = {"success", "partial", "failed", "unknown", "skipped", "not_due", "open", "recorded"};
  // Eighteen days over eight states show each state at least twice. Day 3 gives index 3,
  // "unknown", day 8 gives 0, "success", and day 20 gives 4, "skipped".
  for (int day = 3; day <= 20; ++day) {
    wb::Cell cell;
    cell.habit_uuid = kHabit;
    // The padded zero keeps the date in the form 2024-05-03, which also serves as the key of the
    // cell map.
    cell.date = "2024-05-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    cell.state = states[day % 8];
    cell.policy_uuid = kPolicy;
    cell.answer_kind = "quantity";
    // Days that are not due, still open or skipped carry no value. For the others the remainder
    // keeps the value within the policy's 0 to 12, and progress is its share of the goal of 8: day
    // 3 gives 0.375, while day 9 gives 1.125, past the goal.
    if (cell.state != "not_due" && cell.state != "open" && cell.state != "skipped") {
      cell.value = std::to_string(day % 13);
      cell.progress = (day % 13) / 8.0;
    }
    detail.cells[cell.date] = cell;
  }
  // The second date stands for today and matches the last cell, so the days from the 21st on lie
  // in the future.
  const std::optional<hd::HabitMonth> month =
      hd::habit_month_build("2024-05-01", "2024-05-20", h.start_date, &detail, kHabit, view);
  auto scroller = std::make_unique<qw::wellbeing::month_scroller::QuorrelWellbeingMonthScroller>();
  // The month is optional; without one the scroller is still shown, just with no month in it.
  if (month) scroller->months.push_back(hd::habit_month_scroller_month(*month));
  scroller->weekday_labels = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  scroller->selected_day_key = "2024-05-20";
  scroller->palette = qw::wellbeing::wellbeing_habit_palette(h.colour2, h.colour3);
  scroller->can_load_earlier = true;
  // Leaves 12 pixels on either side. The height is then derived from this width, so the two must
  // be worked out in this order.
  const float width = float(kHabitDetailW) - 24;
  const float height = hd::habit_detail_scroller_height(width);
  qc::controller_add_child_widget(c, page, frame_from_pixels(12, 12, 12 + width, 12 + height, vm.width_px, vm.height_px),
                                  {}, std::move(scroller));
  qc::controller_flush_layout(c);
  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, clock.now(),
                    {theme.calendar_background.r, theme.calendar_background.g, theme.calendar_background.b, 1});
  return out;
}

}  // namespace frame_golden
