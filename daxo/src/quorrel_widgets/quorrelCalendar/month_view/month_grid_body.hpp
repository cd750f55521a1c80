// The month grid's body: cell backgrounds, one retained drawing per week row
// (grid lines, day numbers, month labels, event bars and "+n more" cues) and
// the animated star; the lane cache shared with the pointer hit test; and the
// weekday header.
//
// A week row's drawing is kept under a content key (SipHash-1-3 over what it
// shows, sizes snapped to physical pixels) and a drawing id from one
// process-wide counter; the id is the cached-layer key, so a paint that only
// scrolls hands the controller the same layers again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_widgets/lottie/lottie_source.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo::quorrel_widgets::calendar {

// The next drawing id of the calendar views' retained drawings (saturating).
std::uint64_t next_calendar_drawing_id();

// Pre-rendered frames of the star animation at one pixel size: the
// animation layer's frame set (frame n at index n - first_frame).
using StarFrames = lottie::LottieFrameSet;

// Where the star's frames come from: the animation layer's frame cache, or a
// test's own frames.
class StarFrameSource {
 public:
  virtual ~StarFrameSource() = default;
  // Frames at `width` × `height` physical pixels; none when the animation
  // cannot be drawn.
  virtual std::shared_ptr<const StarFrames> lottie_frames_for_size(std::uint32_t width, std::uint32_t height) = 0;
};

// The program's own "star" animation through the shared frame cache (one
// cache per animation, whoever paints it).
std::shared_ptr<StarFrameSource> embedded_star_frames();

// Per week (by first day): its store fingerprint and its lanes. Also the
// fingerprints of the last paint's weeks with the store generation they were
// taken at, which a paint at the same generation and weeks reuses (a resize
// or a repaint in place changes no week).
struct MonthLaneCache {
  std::mutex mutex;
  std::unordered_map<Day, std::uint64_t> fingerprints;
  std::unordered_map<Day, std::shared_ptr<const std::vector<MonthGridLane>>> lanes;
  // What a week's cached lanes were collected from: the week before's lanes
  // they carry (null: none) and the default event colour.
  struct Source {
    std::shared_ptr<const std::vector<MonthGridLane>> carried_from;
    Rgb3 default_colour{};
  };
  std::unordered_map<Day, Source> sources;
  std::uint64_t computed = 0;  // saturating; weeks whose lanes were collected
  std::weak_ptr<CalendarStore::State> painted_store;  // which store; compared by owner, never locked
  std::optional<std::uint64_t> painted_generation;
  Day painted_first_week = 0;
  std::vector<std::uint64_t> painted_fingerprints;
  std::uint64_t fingerprint_batches = 0;  // saturating; fingerprint batches taken from the store
};

// What a row's drawing is made from: the paint's key, the week's store
// fingerprint, the week and the snapped shape, compared word for word.
struct RetainedRowKey {
  std::array<std::uint32_t, 24> words{};
  bool operator==(const RetainedRowKey&) const = default;
};

struct RetainedWeekRow {
  std::shared_ptr<const quorrel_controller::PaintList> drawing;
  std::uint64_t drawing_id = 0;
  std::int64_t week_id = 0;
  RetainedRowKey key;
  Vec2 position;
};

struct RetainedWeekRows {
  std::vector<RetainedWeekRow> entries;
  // The last paint's rows while a paint sorts them (kept for its storage).
  std::vector<RetainedWeekRow> previous;
  std::uint64_t rebuilt = 0, reused = 0, discarded = 0;  // saturating
};

struct MonthGridParams {
  const CalendarTexts* texts = nullptr;
  CalendarViewStyle style;
  TextLimits grid_metrics;
  const CalendarStore* store = nullptr;
  MonthLaneCache* week_bars = nullptr;
  RetainedWeekRows* grid_cache = nullptr;
  StarFrameSource* star_frames = nullptr;
  float row_height = 0.0f;
  int extra_rows = kMonthExtraRows;
  Day anchor_week = 0;
  float scroll_offset = 0.0f;
  OptDay selected_day;
  MonthFocusInputs focus;
  float focus_to = 0.0f;
  std::vector<MonthFill> month_fills;
  OptDay fill_month;
  float fill_progress = 1.0f;
  OptDay star_day;
  std::optional<Instant> star_anim_start;
  Instant now;
  Day today = 0;
  float label_size = 14.0f;
  // Set by the paint: the frame rate of the star frames it drew (0 when it
  // drew none), for the view's next wake-up.
  float star_frame_rate_drawn = 0.0f;
  // Window x of the grid's centre (edges snap to the window's pixels) and
  // window y of the anchor row's top; the body draws relative to it.
  Vec2 grid_origin;
};

// The lanes of the week starting on `first_day`, carried from the week before
// when its lanes are cached. Takes the cache's lock, the store's inside it.
std::shared_ptr<const std::vector<MonthGridLane>> month_row_lanes(MonthLaneCache* cache, const CalendarStore& store,
                                                                  Day first_day, const Rgb3& default_colour);
// The same with the fingerprints of that week and the week before already
// taken (`month_week_content_hash`), as a paint does for all its rows at once.
struct WeekFingerprints {
  std::uint64_t own = 0;
  std::uint64_t previous = 0;
};
std::shared_ptr<const std::vector<MonthGridLane>> month_row_lanes(MonthLaneCache* cache, const CalendarStore& store,
                                                                  Day first_day, const Rgb3& default_colour,
                                                                  const WeekFingerprints& fingerprints);

// What a week row shows of its lanes in a box of `box_height_px` logical px.
struct MonthBarBox {
  std::size_t lane = 0;
  std::size_t index = 0;  // in its lane
  float left = 0, right = 0, top = 0, bottom = 0;  // paint units, before the 1 px inset
};
struct MonthMoreCue {
  int column = 0;
  std::uint64_t count = 0;
  float top = 0, bottom = 0;  // the cue lane's band
};
struct MonthRowBars {
  float bar_height_px = 0;
  int lanes_fitting = 0;
  std::vector<MonthBarBox> bars;  // drawn bars (dropped and hidden ones left out)
  std::vector<MonthMoreCue> cues;
};
// Bars of a row at its current edges; lanes beyond the box become a
// "+n more" cue in the last lane that fits.
MonthRowBars month_row_bar_layout(const std::vector<MonthGridLane>& lanes, const ColumnEdges& edges, float row_top,
                                  float row_height, const ViewportMetrics& viewport);

// `grid` is centred on x = 0 of the list; y = 0 is the anchor row's top.
quorrel_controller::PaintList month_grid_paint(MonthGridParams& params, const LayoutRect& grid,
                                               const ViewportMetrics& viewport);

// The weekday header: a fill, seven short weekday names and hairlines;
// `header` in window coordinates, the list relative to `origin`.
quorrel_controller::PaintList month_header_layout(const CalendarTexts& texts, std::uint8_t week_start,
                                                  const Rgb3& header_fill, std::uint32_t title_text,
                                                  const Rgb3& header_line, const TextLimits& metrics,
                                                  const LayoutRect& header, const ViewportMetrics& viewport,
                                                  Vec2 origin);

// ARGB (0xAARRGGBB) to a text item's colour (bytes R, G, B, A).
std::uint32_t month_text_colour(std::uint32_t argb);

}  // namespace daxo::quorrel_widgets::calendar
