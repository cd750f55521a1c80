// Helpers of the time-grid views' tests (day and week): points given in
// widget pixels, the texts of a paint list and its keyed children, and a
// harness holding a view on a real store and controller.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/time_grid.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"

namespace daxo::quorrel_widgets::calendar::testing_grid {

// Local units of a point given in widget pixels from the top-left of a
// widget filling the surface `v`.
inline quorrel_controller::Vec2 at_px(float x, float y, const quorrel_controller::ViewportMetrics& v) {
  return {-1.0f + 2.0f * x / v.width_px, 1.0f - 2.0f * y / v.height_px};
}

// Every text of the list and its children, in paint order.
inline void collect_texts(const quorrel_controller::PaintList& list, std::vector<std::string>& out) {
  for (const auto& t : list.texts) out.push_back(t.text.str());
  for (const auto& child : list.children) {
    if (child.list) collect_texts(*child.list, out);
    if (child.cached_layer) collect_texts(*child.cached_layer, out);
  }
}

inline std::vector<std::string> paint_texts(const quorrel_controller::PaintList& list) {
  std::vector<std::string> out;
  collect_texts(list, out);
  return out;
}

// The first child (depth first) with `key`.
inline const quorrel_controller::PaintChild* find_keyed(const quorrel_controller::PaintList& list,
                                                        std::uint64_t key) {
  for (const auto& child : list.children) {
    if (child.key == key) return &child;
    if (child.list) {
      if (const auto* found = find_keyed(*child.list, key)) return found;
    }
  }
  return nullptr;
}

// A day or week view (`View`) filling a controller of the given surface, on
// a real store with an owned and a reader calendar, a manual monotonic clock
// and a wall clock the test sets; taps are recorded.
template <class View>
struct TimeGridHarness {
  ManualClock clock{quorrel_controller::Instant{5000, 0}};
  std::int64_t wall;
  std::int64_t default_date;
  MonthViewStateHandle state = make_month_view_state(clock.clock());
  std::optional<CalendarStore> store;
  std::vector<MonthGridBarKey> tapped;
  quorrel_controller::Controller c;
  View* view = nullptr;
  quorrel_controller::WidgetId id{};

  TimeGridHarness(quorrel_controller::ViewportMetrics v, std::int64_t wall_ms, std::int64_t date)
      : wall(wall_ms), default_date(date), c(v) {
    // The program's icons: the header buttons and the now line's clock.
    EXPECT_TRUE(icons::icon_catalog_register(icons::builtin_icon_catalogue()).ok());
    store.emplace();
    calendar_store_set_calendars(*store, {testing_rows::calendar("c", "owner", "#3366cc"),
                                          testing_rows::calendar("r", "reader")});
  }
  void add(const EventRow& row) { calendar_store_upsert_event_row(*store, row); }
  void mount(std::optional<std::int64_t> date = std::nullopt, bool with_store = true) {
    TimeGridViewOptions o;
    o.date = date.value_or(default_date);
    o.month_state = state;
    if (with_store) o.store = store;
    o.clock = clock.clock();
    o.wall_clock_ms = [this] { return wall; };
    o.on_event_tap = [this](const MonthGridBarKey& key) { tapped.push_back(key); };
    auto w = std::make_unique<View>(std::move(o));
    view = w.get();
    id = quorrel_controller::controller_insert_widget(c, std::nullopt, kFullFrame, quorrel_controller::LayoutParams{},
                                                      std::move(w));
  }
  quorrel_controller::PublishedFrame publish(const quorrel_controller::PublishedFrame* previous = nullptr) {
    quorrel_controller::controller_advance_frame(c, clock.now());
    quorrel_controller::PublishedFrame out;
    quorrel_controller::publish_scene(out, previous, c, clock.now(), {1, 1, 1, 1});
    return out;
  }
  quorrel_controller::PaintList paint() { return view->paint(kFullFrame, c.metrics); }

  static constexpr quorrel_controller::LayoutRect kFullFrame{{0, 0}, {2, 2}};
};

}  // namespace daxo::quorrel_widgets::calendar::testing_grid
