// The state a month page shares between its view, the range outline, the
// host and the page: the press, long-press and drag state of the current
// pointer gesture, the day range with its handles and confirm and cancel
// targets, the tap memory behind double taps, the visible months with the
// load window the page takes, and the go-to-today and repaint requests.
//
// One record per calendar page (month, agenda, day, week): a request set for
// one page reaches only that page's view. Every operation locks the record
// for its whole duration and calls nothing outside it.
//
// Days are day numbers (day 1 = 0001-01-01); an absent day is std::nullopt.
// Points are paint coordinates (x −1..1 left to right, y −1..1 bottom to top).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/types.hpp"
#include "quorrel_widgets/core/clock.hpp"

namespace daxo_app_shared::appthemes {
struct RangeMarkerSet;
}

namespace daxo::quorrel_widgets::calendar {

// The range outline's decoration: the theme's range marker set.
using RangeArtwork = daxo_app_shared::appthemes::RangeMarkerSet;

using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;
using Day = std::int64_t;
using OptDay = std::optional<Day>;

// Kinds of the range outline's hit targets.
inline constexpr std::uint8_t kRangeStartHandle = 0;
inline constexpr std::uint8_t kRangeEndHandle = 1;
inline constexpr std::uint8_t kRangeConfirm = 2;
inline constexpr std::uint8_t kRangeCancel = 3;
inline constexpr std::uint8_t kNoTarget = 255;

struct RangeHitTarget {
  std::uint8_t kind = kNoTarget;
  LayoutRect rect;  // paint coordinates, centre and size
};

struct VisibleMonths {
  OptDay focused;  // none until the first publication
  Day first = 0;
  Day last = 0;
  friend bool operator==(const VisibleMonths&, const VisibleMonths&) = default;
};

// The months the page should load: first day of the month two months before
// the first visible month to the first day of the month three months after
// the last one.
struct MonthWindowRequest {
  std::uint64_t revision = 0;
  Day focused_month = 0;
  Day first_month = 0;
  Day last_month = 0;
  friend bool operator==(const MonthWindowRequest&, const MonthWindowRequest&) = default;
};

// A day activated by a tap, with the tap's point, for the host and router.
struct PendingDayTap {
  Day day = 0;
  Vec2 point;
  friend bool operator==(const PendingDayTap&, const PendingDayTap&) = default;
};

// What the range outline keeps between paints (its loops are rebuilt only
// when the selected cells change shape).
struct RangeOutlineLoop {
  std::vector<Vec2> points;        // inset vertices, logical px relative to the origin
  std::vector<float> cumulative;   // running length at the end of each edge
  float perimeter = 0.0f;
  std::uint32_t samples = 0;
};

// A rasterised artwork sprite (a white coverage image drawn tinted).
struct RangeSprite {
  std::shared_ptr<const quorrel_controller::DecodedImage> image;
  float width = 0.0f, height = 0.0f;  // logical px
  std::array<float, 4> tint{};        // linear RGBA
  bool animated = false;
};

struct RangeOutlineCache {
  std::optional<Instant> outline_started_at;
  OptDay label_anchor_day;
  float label_offset = 0.0f;
  Vec2 outline_origin;                          // logical px
  std::vector<std::array<float, 4>> outline_cells;  // relative x, y, w, h (logical px)
  std::vector<RangeOutlineLoop> outline_loops;
  std::uint64_t loop_builds = 0;  // saturating; counts rebuilt outlines
  std::shared_ptr<const RangeArtwork> outline_artwork;
  std::optional<RangeSprite> outline_marker_sprite;
  std::vector<RangeSprite> outline_sprites;
};

struct MonthViewStateData {
  std::vector<RangeHitTarget> range_targets;
  std::optional<LayoutRect> targets_bounds;
  std::optional<LayoutRect> start_handle_rect;
  std::optional<LayoutRect> end_handle_rect;
  RangeOutlineCache outline;

  std::optional<Instant> press_started;
  Vec2 press_position;  // logical px from the window centre
  Day pressed_day = 0;
  std::optional<Instant> edge_scroll_tick;
  OptDay range_start;
  OptDay range_end;
  std::pair<OptDay, Day> confirmed_range{std::nullopt, 0};
  Vec2 drag_offset;
  std::optional<Vec2> last_pointer;
  std::optional<Vec2> target_press_point;
  bool range_enabled = false;
  bool long_pressed = false;
  bool dragged = false;
  std::uint8_t pressed_target = kNoTarget;

  OptDay last_tap_day;
  Vec2 last_tap_position;
  std::optional<Instant> last_tap_time;
  std::optional<PendingDayTap> pending_tap;

  std::optional<MonthWindowRequest> window_request;
  std::uint64_t revision = 0;
  VisibleMonths published_months;
  OptDay double_tapped_day;
  bool jump_to_today = false;
  bool repaint_requested = false;
};

class MonthViewState {
 public:
  explicit MonthViewState(WidgetClock clock = system_clock()) : clock_(std::move(clock)) {}

  Instant now() const { return clock_(); }
  // Runs `f` on the record under the lock.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(data_);
  }

 private:
  WidgetClock clock_;
  std::mutex mutex_;
  MonthViewStateData data_;
};

using MonthViewStateHandle = std::shared_ptr<MonthViewState>;
MonthViewStateHandle make_month_view_state(WidgetClock clock = system_clock());

// Logical pixels from the window centre of a paint-coordinate point.
Vec2 month_point_to_logical(Vec2 point, const ViewportMetrics& viewport);
// The viewport with its sides at least 1 and its scale at least 0.1.
ViewportMetrics month_sane_viewport(const ViewportMetrics& viewport);
// Nanoseconds from `start` to `now`; none when `now` is earlier.
std::optional<std::uint64_t> month_elapsed_nanos(Instant now, Instant start);

// Gesture entries of the month view and the agenda.
bool month_view_pointer_down(MonthViewState& state, Vec2 point, OptDay day, const ViewportMetrics& viewport);
bool month_view_pointer_move(MonthViewState& state, Vec2 point, OptDay day, const ViewportMetrics& viewport);
bool month_view_pointer_release(MonthViewState& state, Vec2 point);
bool month_view_cancel_press(MonthViewState& state);
Vec2 month_view_drag_point(MonthViewState& state, Vec2 point);
bool month_view_is_idle(MonthViewState& state);
bool month_view_register_tap(MonthViewState& state, Day day, Vec2 point, const ViewportMetrics& viewport);
bool month_view_range_active(MonthViewState& state);
// None, or (scroll delta in vertical paint units, clamped anchor point).
std::optional<std::pair<float, Vec2>> month_view_edge_scroll_step(MonthViewState& state, const LayoutRect& grid,
                                                                  const ViewportMetrics& viewport);
void month_view_drag_range_to(MonthViewState& state, OptDay day);
void month_view_publish_visible_months(MonthViewState& state, const VisibleMonths& months);
bool month_view_take_repaint(MonthViewState& state);
// Commits a press held 550 ms or longer into a one-day range (also done at
// paint so the range appears while the finger rests).
void month_view_promote_long_press(MonthViewStateData& data, Instant now);

// Operations of the pages and the host.
std::optional<MonthWindowRequest> month_view_take_window_request(MonthViewState& state);
OptDay month_view_take_double_tap(MonthViewState& state);
std::optional<std::pair<Day, Day>> month_view_take_confirmed_range(MonthViewState& state);
void month_view_clear_range(MonthViewState& state);
void month_view_set_range_enabled(MonthViewState& state, bool enabled);
void month_view_request_refresh(MonthViewState& state);
void month_view_clear_press(MonthViewState& state);
void month_view_set_pending_tap(MonthViewState& state, Day day, Vec2 point);
std::optional<PendingDayTap> month_view_take_pending_tap(MonthViewState& state);
// Takes the go-to-today request (the view's paint honours it).
bool month_view_take_jump_to_today(MonthViewState& state);

}  // namespace daxo::quorrel_widgets::calendar
