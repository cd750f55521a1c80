// QuorrelListView: the scrolling list of pages, drawers and list dialogs.
// As a static list its page mounts every row as a child; as a virtualised
// list it holds a VirtualList and mounts only the rows near the visible part
// through a controller job. Around the rows it offers a button row pinned to
// its top or bottom edge, an empty-state pill, insets, a background and
// border, a grid ("stack") mode, rubber-band overscroll, pull to refresh and
// load-more requests.
//
// Lengths stored here are logical pixels; the controller hands rectangles in
// window units (centre and size, y up). Scrolling never lays out: a move
// sets a scroll request (the controller shifts the laid-out children) and
// republishes the visible range, and only a changed mounting window hands
// out a job. Time comes from an injectable monotonic clock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {

using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::ViewportMetrics;

struct ButtonRowStyle {
  float gap = 8.0f;
  float height = 44.0f;
  float font_size = 14.0f;
  float line_height = 20.0f;
};

struct ButtonRow {
  std::optional<WidgetId> mounted_row;  // none: the buttons wait to be mounted
  std::vector<std::unique_ptr<quorrel_button::QuorrelButton>> buttons;
  ButtonRowStyle style;
  bool at_bottom = false;
};

using RefreshDoneFlag = std::shared_ptr<std::atomic<bool>>;

// Pull to refresh. The page's callback gets a fresh done flag per trigger and
// sets it (from any thread) when its refresh has finished.
struct RefreshController {
  std::optional<Instant> animation_start;
  std::optional<Instant> wheel_deadline;
  std::function<void(RefreshDoneFlag)> callback;
  RefreshDoneFlag done = std::make_shared<std::atomic<bool>>(false);
  float pull = 0.0f;
  float raw_pull = 0.0f;
  float threshold = 64.0f;
  float resistance = 112.0f;
  float anim_from = 0.0f;
  float anim_to = 0.0f;
  bool armed = false;
  bool refreshing = false;
  bool spinner_visible = false;
  bool wheel_fired = false;
};

struct OverscrollFade {
  Instant start;
  float value = 0.0f;
};

struct ListViewport {
  float width = 0.0f, height = 0.0f, scale = 0.0f;
  bool operator==(const ListViewport&) const = default;
};

class QuorrelListView final : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_list_view::QuorrelListView";

  // A list view with its empty-state metrics from the current theme.
  explicit QuorrelListView(WidgetClock clock = system_clock());

  std::optional<VisibleRange> published_range;
  std::optional<ButtonRow> button_row;
  std::string empty_text;  // the catalogue's empty-list text unless the owner sets one
  quorrel_renderer::BoxStyle empty_border;
  std::array<float, 3> empty_fill_rgb{0, 0, 0};
  float empty_fill_alpha = 1.0f;
  std::uint32_t empty_text_color = 0;  // packed R, G, B, A (sRGB)
  std::array<float, 2> empty_box_size{0, 0};
  float empty_box_margin = 12.0f;
  float caption_size = 10.0f;
  float caption_line_height = 10.0f;
  bool empty_state_visible = false;
  std::optional<StackSettings> stack_settings;
  std::optional<StackLayout> static_stack_layout;
  std::optional<ListViewport> last_viewport;
  std::optional<float> pending_offset;
  std::optional<OverscrollFade> overscroll_fade;
  float overscroll = 0.0f;
  float overscroll_raw = 0.0f;
  std::optional<Instant> next_frame_at;
  std::optional<RefreshController> refresh;
  std::array<float, 4> insets{0, 0, 0, 0};  // left, right, top, bottom
  std::optional<ListViewHandle> handle;
  quorrel_overlay::runtime::ScrollAxis scroll_axis;
  std::optional<VirtualListRef> virtual_list;
  std::optional<quorrel_controller::Rgba> background;  // sRGB straight alpha
  quorrel_renderer::BoxStyle border;
  std::optional<quorrel_controller::Vec2> scroll_request;
  float item_gap = 0.0f;
  bool vertical = true;
  bool scene_requested = false;
  bool viewport_changed = false;
  bool wheel_scroll = false;
  bool pointer_held = false;
  bool edge_reached = false;
  bool scroll_changed = false;
  std::uint8_t cross_alignment = 3;
  // When set, the list offers its content's height within these bounds
  // (logical pixels, least and most): the insets, the button row's band,
  // and the rows with their gaps (a virtualised list's from its model, a
  // static list's from its children's measurements) or the empty state.
  // Unset, it offers none and takes the height its parent gives it.
  std::optional<std::array<float, 2>> content_height_bounds;
  // The phase of the refresh spinner: the clock all rings share unless replaced.
  quorrel_renderer::RingClock* ring_clock = &quorrel_renderer::process_ring_clock();

  Instant now() const { return clock_(); }
  // The content displacement of a vertical list: pull minus overscroll.
  float displacement() const;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::array<float, 4> corner_radii(const LayoutRect& content, const ViewportMetrics& m) override;
  LayoutRect content_rect(const LayoutRect& local, const ViewportMetrics& m) override;
  bool clips_content() const override;
  LayoutRect child_clip_rect(const LayoutRect& local, WidgetId child, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool layout_depends_on_viewport() const override { return true; }
  quorrel_controller::ViewportInterest layout_viewport_interest() const override { return {false, true, true}; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override;
  bool scroll_hit_edge() const override { return edge_reached; }
  std::optional<quorrel_controller::ScrollMetrics> scroll_metrics() const override;
  void stop_scroll_motion(Instant now) override;
  bool on_scroll_gesture_end(bool cancelled, Instant now) override;
  // This slot arms drag scrolling in the controller: every list scrolls with
  // a drag, with or without pull to refresh.
  bool accepts_pointer_drag_scroll() const override { return true; }
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  void advance_animation(Instant now, const ViewportMetrics& m) override;
  bool take_scroll_changed() override { return std::exchange(scroll_changed, false); }
  std::optional<quorrel_controller::ScrollRequest> take_scroll_request() override;
  bool is_scroll_container() const override { return true; }
  std::optional<WidgetId> scroll_content_child() const override;
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const ViewportMetrics& m) override;
  std::optional<Instant> next_repaint_deadline() const override { return next_frame_at; }
  bool take_scene_request() override { return std::exchange(scene_requested, false); }
  bool take_layout_request() override;
  std::optional<quorrel_controller::ControllerJob> take_controller_job() override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  std::optional<std::vector<std::optional<float>>> child_measure_widths(
      const std::vector<quorrel_controller::LayoutItem>& items, const ViewportMetrics& m,
      float available_width) override;
  std::optional<float> main_axis_hint(const std::vector<quorrel_controller::LayoutItem>& items,
                                      const ViewportMetrics& m) override;

  // Runs the time-driven feedback (refresh pull and spring-back) at `now`.
  void animate(Instant now);
  // Takes a release of the pull; true when it triggered a refresh.
  bool refresh_release(bool cancelled, Instant now);

 private:
  void update_deadline(Instant now);
  // The refresh ring or spinner and the overscroll bar for content area `c`.
  void paint_feedback(quorrel_controller::PaintList& list, const LayoutRect& c, const ViewportMetrics& m,
                      const quorrel_controller::Rgba& accent);
  void set_overscroll_raw(float raw);
  void start_pull_animation(float to, Instant now);
  // The range after a scroll move, by the list's kind.
  std::optional<VisibleRange> range_after_scroll();
  WidgetClock clock_;
  // Leading edges (logical pixels from the content start) of the rows of a
  // static plain stack, as last laid out.
  std::vector<float> static_edges_;

 public:
  // Publishes `range` into the handle by the publication rule; true when it
  // differed from the last published one.
  bool publish(const VisibleRange& range);
};

// The pull shown for a raw pull r with resistance R: r × R ÷ (r + R).
float refresh_soften(float raw, float resistance);

// Finds a list view by id; null when the node is missing or of another type.
QuorrelListView* find_list_view(Controller& c, WidgetId id);

// Shows or hides the empty state; true when it changed (the list is then
// marked for layout). A missing node or another type: false, nothing marked.
bool list_view_set_empty_state(Controller& c, WidgetId list, bool show);
// Sets the text the empty state shows: an unchanged text only repaints, a
// new one repaints and lays the list out again. A missing node or another
// type: nothing happens.
void list_view_set_empty_text(Controller& c, WidgetId list, std::string_view text);
// Mounts a pending button row as a pinned child row of the list view.
void list_view_rebuild_button_row(Controller& c, WidgetId list);
// Replaces the button row (removing the old row's widgets) and mounts it.
void list_view_set_button_row(Controller& c, WidgetId list, ButtonRow row);
// The job of a list without model: builds a pending row and repaints tiles.
void list_view_static_job(Controller& c, WidgetId list, bool build_button_row);
// The job of a virtualised list: mounts the window's rows (see mount_job.cpp).
void list_view_mount_job(const VirtualListRef& model, bool build_button_row, Controller& c, WidgetId list);
// Puts the children in the order the list stacks them: [top spacer] + the
// mounted items + [bottom spacer] (the model's, when given), with the pinned
// row first or last. The controller keeps siblings sorted by order key and
// then by id, so an insertion or removal can undo an earlier order.
void list_view_restore_child_order(Controller& c, WidgetId list, const VirtualList* model);
// Switches grid mode on (settings given) or off; the router's switch.
void list_view_set_stack_mode(Controller& c, WidgetId list, std::optional<StackSettings> settings, bool vertical);

}  // namespace daxo::quorrel_widgets::quorrel_list_view
