// Small widgets for the controller tests: a configurable leaf that records
// the calls it receives, row and column containers, and a scrolling list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"

namespace daxo::quorrel_controller::testing {

// With 1024 pixels over the two units from -1 to 1, one unit is 512 pixels and one pixel is
// 2/1024. Both are powers of two, so the fractions used in the tests are exact in float: a move of
// 0.125 is 64 pixels.
inline constexpr ViewportMetrics kMetrics{1024.0f, 1024.0f, 1.0f};

// Records calls as "name:widget-label".
using CallLog = std::vector<std::string>;

// Each answer is a plain field read at the moment of the call, so a test can change the behaviour
// after mounting, through the pointer that mount() returns. By default presses, activations, keys
// and text are refused, while releases are taken and hover and focus calls report a change.
class TestWidget : public QuorrelWidget {
 public:
  // The log is borrowed, not owned, and several widgets may share one so that the order of calls
  // between them can be compared. With a null log the counters below still work.
  explicit TestWidget(std::string label = "w", CallLog* log = nullptr)
      : label_(std::move(label)), log_(log) {}

  TypeId128 type_id() const override { return widget_type_id<TestWidget>(); }
  // The view points into type_name_, so assigning a new name ends the validity of views taken
  // earlier.
  std::string_view type_name() const override { return type_name_; }

  // Configuration.
  std::string type_name_ = "daxo::tests::TestWidget";
  bool paints = true;
  Rgba colour{0.5f, 0.25f, 0.125f, 1.0f};
  std::string text;  // when set, a text item is painted too
  // This is a plain function pointer, so a lambda can be assigned only if it captures nothing.
  std::vector<PaintChild> (*extra_children)(const LayoutRect&) = nullptr;
  bool take_press = false, take_activate = false, take_secondary = false, takes_long = false;
  bool focusable = false, focus_press = false, focus_activate = false;
  bool yields_scroll = false, yields_touch = false;
  // What a release answers (taken: no tap follows), and whether the widget
  // has two parts, its left and right halves, that a tap must not join.
  bool takes_release = true, takes_touch_release = true, split_halves = false;
  // takes_text decides whether insert_text and set_ime_preedit accept their text, while
  // accepts_text is only what accepts_text_input answers. The two are independent, so a test that
  // needs both has to set both.
  bool takes_key_command = false, takes_text = false, takes_key = false, accepts_text = false;
  // hover_changes is the answer of both on_hover_move and clear_hover, so entering and leaving
  // cannot be given different results.
  bool hover_changes = true, focus_changes = true, window_focus_changes = false;
  bool placement = false, debug_overlay = true, clips = false;
  bool animating = false, anim_layout = false;
  // Reading the deadline does not clear it: the same instant is reported until the test changes
  // the field.
  std::optional<Instant> deadline;
  std::optional<float> content_height;
  ViewportInterest layout_interest{};
  ViewportInterest scene_interest = kAllViewportChanges;
  std::optional<LayoutRect> ime_area;
  // This is a one-shot flag: take_layout_request hands it out and sets it back to false, so the
  // test has to set it again for a second request.
  bool layout_request = false;
  std::optional<ControllerJob> job;
  bool scroll_into_view_changes = false;

  // Observations.
  int paint_count = 0, placed_count = 0, press_count = 0, release_count = 0, cancel_count = 0,
      clear_hover_count = 0, hover_count = 0, activate_count = 0, secondary_count = 0, long_press_count = 0,
      advance_count = 0, scroll_into_view_count = 0;
  // The arguments are kept in call order, so a test can compare the whole history, for example
  // {true} for exactly one gain of focus.
  std::vector<bool> focus_calls, window_focus_calls;
  std::vector<std::uint8_t> key_commands, release_buttons;
  std::vector<std::string> inserted;
  std::vector<Vec2> activate_points;
  // Only the latest frame is kept; placed_count tells how many placements led to it.
  LayoutRect last_placed;
  // It stays 0 until on_mounted runs. Since the ids handed out start at 1, a 0 here means the
  // widget was not mounted.
  WidgetId mounted_id = 0;
  std::vector<Vec2> press_moves;

  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  void on_mounted(WidgetId id) override { mounted_id = id; }
  void on_placed(const LayoutRect& r, const ViewportMetrics&) override {
    ++placed_count;
    last_placed = r;
  }
  bool wants_placement() const override { return placement; }
  bool shows_debug_overlay() const override { return debug_overlay; }
  bool clips_content() const override { return clips; }
  ViewportInterest layout_viewport_interest() const override { return layout_interest; }
  ViewportInterest scene_viewport_interest() const override { return scene_interest; }
  bool is_animating() const override { return animating; }
  void advance_animation(Instant, const ViewportMetrics&) override { ++advance_count; }
  bool animation_needs_layout() const override { return anim_layout; }
  std::optional<Instant> next_repaint_deadline() const override { return deadline; }
  std::optional<float> content_height_for_width(const ViewportMetrics&, float) override {
    return content_height;
  }
  std::optional<LayoutRect> ime_cursor_area(const LayoutRect&, const ViewportMetrics&) override {
    return ime_area;
  }
  bool take_layout_request() override { return std::exchange(layout_request, false); }
  std::optional<ControllerJob> take_controller_job() override {
    auto j = std::move(job);
    // Moving from an optional leaves it holding a moved-from value, so without the reset the next
    // call would hand out an empty job instead of nothing.
    job.reset();
    return j;
  }
  bool scroll_into_view(const LayoutRect&, const LayoutRect&, const ViewportMetrics&) override {
    ++scroll_into_view_count;
    return scroll_into_view_changes;
  }
  // The call is logged and counted before the answer is given, so a press that the widget refuses
  // is still visible to the test.
  bool on_press(Vec2, const LayoutRect&, const ViewportMetrics&, std::uint8_t) override {
    note("press");
    ++press_count;
    return take_press;
  }
  // Only the first of the two points, the one in window coordinates, is recorded. Moves are not
  // written to the call log, so logs compared in tests stay free of them.
  bool on_press_move(Vec2 window_point, Vec2, const LayoutRect&, const ViewportMetrics&,
                     std::uint8_t) override {
    press_moves.push_back(window_point);
    return true;
  }
  bool on_release(Vec2, const LayoutRect&, const ViewportMetrics&, std::uint8_t button) override {
    note("release");
    ++release_count;
    release_buttons.push_back(button);
    return takes_release;
  }
  // A finger's release appears in the log only; release_count and release_buttons belong to
  // on_release.
  bool on_touch_release(Vec2, const LayoutRect&, const ViewportMetrics&) override {
    note("touch_release");
    return takes_touch_release;
  }
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect&, const ViewportMetrics&) override {
    // The halves meet at x = 0, which itself counts as right. With split_halves set, a press at
    // -0.1 and a release at 0.1 compare true with false, so the answer is false; without it any
    // pair of points passes.
    return !split_halves || (press.x < 0) == (release.x < 0);
  }
  // It counts and answers true even if the widget never saw a press, so the count shows how often
  // the controller told it, not how many presses were dropped.
  bool cancel_press() override {
    note("cancel_press");
    ++cancel_count;
    return true;
  }
  bool on_hover_move(Vec2, const LayoutRect&, const ViewportMetrics&) override {
    note("hover");
    ++hover_count;
    return hover_changes;
  }
  bool clear_hover(const LayoutRect&, const ViewportMetrics&) override {
    note("clear_hover");
    ++clear_hover_count;
    return hover_changes;
  }
  // The point is stored whether or not the activation is taken, so activate_points has as many
  // entries as activate_count.
  bool on_activate(Vec2 p, const LayoutRect&, const ViewportMetrics&) override {
    note("activate");
    ++activate_count;
    activate_points.push_back(p);
    return take_activate;
  }
  // Secondary and long presses are counted without a log entry, so a test has to look at the
  // counters for them.
  bool on_secondary_press(Vec2, const LayoutRect&, const ViewportMetrics&) override {
    ++secondary_count;
    return take_secondary;
  }
  std::optional<LongPressWish> wants_long_press() const override {
    if (!takes_long) return std::nullopt;
    return LongPressWish{true, true, false};
  }
  bool on_long_press(Vec2, const LayoutRect&, const ViewportMetrics&) override {
    ++long_press_count;
    return true;
  }
  bool yields_press_to_scroll(Vec2) override { return yields_scroll; }
  bool yields_press_on_touch() const override { return yields_touch; }
  bool set_focused(bool f) override {
    focus_calls.push_back(f);
    return focus_changes;
  }
  bool set_window_focused(bool f) override {
    window_focus_calls.push_back(f);
    return window_focus_changes;
  }
  bool accepts_focus() const override { return focusable; }
  bool focus_on_press() const override { return focus_press; }
  bool focus_on_activate() const override { return focus_activate; }
  bool accepts_text_input() const override { return accepts_text; }
  bool on_key_command(std::uint8_t code) override {
    key_commands.push_back(code);
    return takes_key_command;
  }
  // Unlike on_key_command, this keeps no record; only the answer can be set.
  bool on_key(std::uint8_t, bool, bool) override { return takes_key; }
  // Refused text leaves no trace, so inserted holds just what the widget accepted.
  bool insert_text(std::string_view t) override {
    if (!takes_text) return false;
    inserted.emplace_back(t);
    return true;
  }
  bool set_ime_preedit(std::string_view t, std::optional<std::array<std::uint32_t, 2>>) override {
    if (!takes_text) return false;
    // Preedit text goes into the same list as committed text to keep their order, and the prefix
    // tells them apart: "ab" is stored as "preedit:ab".
    inserted.push_back("preedit:" + std::string(t));
    return true;
  }

  const std::string& label() const { return label_; }

 private:
  void note(const char* what) {
    if (log_) log_->push_back(std::string(what) + ":" + label_);
  }
  std::string label_;
  CallLog* log_;
};

// Lays its children out one after another along its main axis (y downwards
// for a column, x for a row), each with its assigned cross size, its
// measured height or intrinsic extent, or its assigned main size.
class LinearBox : public QuorrelWidget {
 public:
  explicit LinearBox(bool column) : column_(column) {}
  TypeId128 type_id() const override { return widget_type_id<LinearBox>(); }
  std::string_view type_name() const override {
    return column_ ? "daxo::tests::TestColumn" : "daxo::tests::TestRow";
  }
  std::uint8_t render_class() const override { return kCompositeContainer; }
  PaintList paint(const LayoutRect&, const ViewportMetrics&) override {
    ++paint_count;
    return {};
  }
  std::optional<std::vector<ChildPlacement>> layout_children(const LayoutRect& local,
                                                             const std::vector<LayoutItem>& items,
                                                             const ViewportMetrics& m) override;
  std::optional<float> main_axis_hint(const std::vector<LayoutItem>& items,
                                      const ViewportMetrics& m) override;
  std::optional<std::vector<std::optional<float>>> child_measure_widths(const std::vector<LayoutItem>& items,
                                                                        const ViewportMetrics&,
                                                                        float available) override {
    ++measure_widths_count;
    // One entry too many, for example four widths for three items, gives the controller an answer
    // whose length does not match its children.
    if (wrong_width_count) return std::vector<std::optional<float>>(items.size() + 1, available);
    return std::vector<std::optional<float>>(items.size(), available);
  }
  ViewportInterest layout_viewport_interest() const override { return {false, true, true}; }
  ViewportInterest scene_viewport_interest() const override { return {}; }

  int paint_count = 0, layout_count = 0, measure_widths_count = 0;
  bool wrong_width_count = false;

 private:
  float main_extent(const LayoutItem& item, const ViewportMetrics& m) const;
  bool column_;
};

// A vertically scrolling list: its children move with its scroll offset
// through scroll requests; rows can be kept in step by a controller job.
class TestScrollList : public QuorrelWidget {
 public:
  TypeId128 type_id() const override { return widget_type_id<TestScrollList>(); }
  std::string_view type_name() const override { return "daxo::tests::TestScrollList"; }
  std::uint8_t render_class() const override { return kCompositeContainer; }
  bool is_scroll_container() const override { return true; }
  // The offset is reported as it stands, and scroll() never clamps it, so it can run past any
  // content; the other two values are fixed at zero.
  std::optional<ScrollMetrics> scroll_metrics() const override { return ScrollMetrics{offset, 0, 0}; }
  bool accepts_pointer_drag_scroll() const override { return true; }
  // Both scroll entries share one implementation and differ only in the counter they raise, which
  // lets a test see whether the controller took the drag or the wheel route.
  bool apply_scroll(const ViewportMetrics&, float delta) override { return scroll(delta, false); }
  bool scroll_by(const ViewportMetrics&, float delta) override { return scroll(delta, true); }
  std::optional<ScrollRequest> take_scroll_request() override { return std::exchange(request, std::nullopt); }
  std::optional<ControllerJob> take_controller_job() override {
    auto j = std::move(job);
    job.reset();
    return j;
  }
  // The same id goes into every request built by scroll(), so the list's answer here and its
  // requests agree unless a test passes a request of its own.
  std::optional<WidgetId> scroll_content_child() const override { return fixed_child; }
  bool on_scroll_gesture_end(bool interrupted, Instant) override {
    gesture_ends.push_back(interrupted);
    return true;
  }
  void stop_scroll_motion(Instant) override { ++stop_count; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics&) override {
    ++paint_count;
    PaintList l;
    l.rects.push_back(plain_fill(0, 0, local.size.x, local.size.y, {1, 1, 1, 1}));
    return l;
  }

  float offset = 0;
  int paint_count = 0, stop_count = 0, wheel_count = 0, drag_count = 0;
  std::optional<ScrollRequest> request;
  std::optional<ControllerJob> job;
  std::optional<WidgetId> fixed_child;
  std::vector<bool> gesture_ends;
  // A refusal returns before the counters, the offset and the request are touched, so a refused
  // scroll leaves the list exactly as it was.
  bool refuse = false;

 private:
  bool scroll(float delta, bool wheel) {
    if (refuse) return false;
    (wheel ? wheel_count : drag_count)++;
    offset += delta;
    // A new request overwrites one that was not taken yet. After two scrolls of 0.1 without a take
    // in between, the offset has moved by 0.2 but the request carries only the last 0.1.
    request = ScrollRequest{fixed_child, {0, delta}};
    return true;
  }
};

// The first two arguments are the centre, not a corner: rect(0, 0, 2, 2) spans -1 to 1 on both
// axes, and rect(0, 0.25f, 1, 0.25f) spans 0.125 to 0.375 in y.
LayoutRect rect(float cx, float cy, float w, float h);
LayoutParams params(std::int32_t z = 0);

// One press, the pointer's path and the release through the controller's
// entries in the order the window handler calls them: by the left button
// (the release, then its tap unless the release took it) or by a finger
// (the touch scroll begins with the press and ends before the release).
enum class PressBy { Mouse, Touch };
void press_slide_release(Controller& c, PressBy by, Vec2 press, const std::vector<Vec2>& path, Vec2 release);
// A row of a press, slide and release table over two widgets: the press, the
// pointer's path, the release and how often each widget is activated.
struct PressSlideCase {
  const char* name;
  Vec2 press;
  std::vector<Vec2> path;
  Vec2 release;
  int first, second;
};

// Mounts a widget and returns both its id and a pointer for inspection (the
// node owns the widget).
template <class W>
std::pair<WidgetId, W*> mount(Controller& c, std::optional<WidgetId> parent, const LayoutRect& frame,
                              std::unique_ptr<W> w, const LayoutParams& p = params()) {
  // The pointer has to be read before the move, which leaves w null. It is usable only while the
  // node keeps this widget, so not after the node is removed or its widget replaced.
  W* raw = w.get();
  const WidgetId id = controller_insert_widget(c, parent, frame, p, std::move(w));
  return {id, raw};
}

}  // namespace daxo::quorrel_controller::testing
