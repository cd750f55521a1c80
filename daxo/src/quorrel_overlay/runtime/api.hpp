// The per-window overlay runtime: the handles bundle, the command queue that
// any thread appends to, the completion and dismissal queues, the text
// selection claim, and the read-only queries of the window loop and host.
//
// Every queueing operation locks the runtime only for the append and then
// wakes the UI loop; the UI thread carries the commands out in the overlay
// pass of the next frame (lifecycle.hpp). None of them touches widgets.
//
// Lock order (checked per thread in debug builds, quorrel_base/lock_order):
// the runtime lock first, then the selection, dismissal or completion lock;
// those three are never nested in each other, and none is held while the
// runtime lock is taken. Builders, refreshers and per-frame hooks run under
// the runtime lock: an operation that would lock the same runtime from there
// stops the program with a message naming it (the pass records which runtime
// it holds in a thread-local). They post a completion job instead.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorrel_base/lock_order.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"
#include "quorrel_widgets/layout/geometry.hpp"

namespace daxo::quorrel_overlay::runtime {

// qc, LayoutRect, Vec2, ViewportMetrics and WidgetId come with the layout
// geometry (quorrel_widgets/layout/geometry.hpp).
using qc::Rgba;
using quorrel_renderer::BoxStyle;
using quorrel_renderer::SurfaceStyle;

// Counted from 1 per runtime when the opening command is queued; never reused.
using OverlayId = std::uint64_t;

// ---------------------------------------------------------------- shared cells

// A boolean shared between the code that opened an overlay and the runtime
// (close gates, enabled flags). Atomic, because `overlay_is_open` reads close
// gates from any thread.
class SharedFlag {
 public:
  explicit SharedFlag(bool v) : v_(v) {}
  bool get() const { return v_.load(std::memory_order_acquire); }
  void set(bool v) { v_.store(v, std::memory_order_release); }

 private:
  std::atomic<bool> v_;
};
using SharedFlagHandle = std::shared_ptr<SharedFlag>;
SharedFlagHandle shared_flag_new(bool initial);
// A gate imposes nothing when it is absent or holds true.
inline bool gate_open(const SharedFlagHandle& gate) { return !gate || gate->get(); }

// A rectangle another party keeps up to date (an anchor that moves); read
// when the overlay is placed.
class SharedRectCell {
 public:
  explicit SharedRectCell(LogicalRect r = {}) : r_(r) {}
  LogicalRect get() const {
    std::lock_guard g(m_);
    return r_;
  }
  void set(LogicalRect r) {
    std::lock_guard g(m_);
    r_ = r;
  }

 private:
  mutable std::mutex m_;
  LogicalRect r_;
};


// ---------------------------------------------------------------- placement

enum AnchorKind : std::uint32_t { kAnchorRect = 0, kAnchorWidget = 1, kAnchorCell = 2 };

struct Anchor {
  std::uint32_t kind = kAnchorRect;
  LogicalRect rect;
  WidgetId widget = 0;
  std::shared_ptr<SharedRectCell> cell;
};

enum PlacementMode : std::uint32_t {
  kPlaceAnchored = 0,
  kPlaceAnchoredInBound = 1,
  kPlaceAtPoint = 2,
  kPlaceInset = 3,
  kPlaceDocked = 4,
  kPlaceRect = 5,
};
enum Side : std::uint8_t { kSideLeft = 0, kSideRight = 1, kSideAbove = 2, kSideBelow = 3 };
enum CrossAlign : std::uint8_t { kAlignStart = 0, kAlignCentre = 1, kAlignEnd = 2 };
enum DockEdge : std::uint8_t { kEdgeLeft = 0, kEdgeRight = 1, kEdgeTop = 2, kEdgeBottom = 3 };

// The placement part of an overlay spec: a mode and the parameters it reads
// (logical pixels, origin at the window centre, y downward).
struct Placement {
  std::uint32_t mode = kPlaceRect;
  // Anchored modes (0, 1); margins and sizes also serve mode 2.
  Edges margins;
  Size2 size;
  Size2 min_size;
  Anchor anchor;
  float gap = 0.0f;
  std::uint8_t side = kSideBelow;
  std::uint8_t cross = kAlignStart;
  Size2 bound;  // mode 1
  // Mode 2: the anchor point and an optional maximum size.
  std::optional<Size2> max_size;
  Vec2 point;
  // Mode 3.
  Edges insets;
  // Mode 4.
  std::optional<float> max_extent;
  float extent = 0.0f;
  float min_extent = 0.0f;
  float start_inset = 0.0f;
  float end_inset = 0.0f;
  float offset = 0.0f;
  std::uint8_t edge = kEdgeLeft;
  // Mode 5: centre offset; the size is `size`.
  Vec2 rect_center;

  static Placement anchored(const Anchor& anchor, Size2 size, std::uint8_t side, std::uint8_t cross,
                            float gap, Edges margins = {}, Size2 min_size = {});
  static Placement at_point(Vec2 point, Size2 size);
  static Placement inset(Edges insets);
  static Placement docked(std::uint8_t edge, float extent, float offset = 0.0f);
  static Placement rect(Vec2 centre, Size2 size);
};

// ---------------------------------------------------------------- specs

enum SurfaceKind : std::uint8_t {
  kSurfacePlain = 0,
  kSurfaceStyled = 1,
  kSurfaceDialog = 2,
  kSurfaceContextMenu = 3,
  kSurfaceDropdown = 4,
};

// The presentation record shared by popups, dialogs, menus and previews.
struct OverlaySpec {
  Placement placement;
  // While it holds false the overlay can be neither closed nor replaced and
  // DismissTopmost stops at it.
  SharedFlagHandle close_gate;
  Rgba barrier_colour{0, 0, 0, 0};
  SurfaceStyle surface_style;
  Edges content_insets;
  // The surface's hit mode (the second layout flag).
  std::uint8_t surface_layout_flag = qc::kHitStops;
  std::uint8_t surface_kind = kSurfacePlain;
  std::uint32_t z_base = 0;
  bool modal = false;
  bool dismiss_on_outside_tap = false;
  bool dismissible = false;
};

struct OverlayHandles;
struct OverlayFrameContext;

// A per-frame hook of an open overlay: a popup's hook, a dialog's refresher,
// a menu's row layout, a preview's fit.
using OverlayFrameHook = std::function<void(qc::Controller&, const OverlayFrameContext&)>;

// Navigation codes handed to key handlers.
enum NavKey : std::uint8_t {
  kNavPrevious = 0,
  kNavNext = 1,
  kNavLeft = 3,
  kNavRight = 4,
  kNavFirst = 5,
  kNavLast = 6,
  kNavActivate = 7,
};
using OverlayKeyHandler = std::function<bool(qc::Controller&, std::uint8_t)>;

// What a popup's content builder is given (once, on the UI thread, while the
// runtime is locked).
struct PopupBuildContext {
  const OverlayHandles& handles;
  qc::Controller& controller;
  // The widgets keyboard navigation should reach, in order.
  std::vector<WidgetId>& focusables;
  OverlayId id = 0;
  WidgetId surface = 0;
  WidgetId content = 0;
  LayoutRect surface_frame;
  LayoutRect content_frame;  // relative to the surface's centre
  Size2 content_size;        // logical pixels
};
// Mounts the popup's widgets; returns its per-frame hook or an empty function.
using PopupContentBuilder = std::function<OverlayFrameHook(PopupBuildContext&)>;

// One dialog button.
struct DialogButtonSpec {
  std::variant<std::string, std::function<std::string()>> label;
  quorrel_renderer::ButtonStyle style;
  std::function<void(const OverlayHandles&, OverlayId, WidgetId)> action;
  SharedFlagHandle enabled;
  bool closes_dialog = false;
  bool is_default = false;
};

// A fixed-height row directly under a dialog body.
struct DialogRow {
  WidgetId id = 0;
  float height = 0.0f;
};

// The cells a dialog's builder, its refresher and the overlay entry share
// (UI thread only): one borrow-checked cell, so a re-entrant write while the
// cells are borrowed stops the program instead of changing them under a
// reader. Helpers never hold a borrow across a call into application code.
struct DialogCells;
using DialogCellsRef = quorrel_widgets::SharedCell<DialogCells>;
struct DialogCells {
  std::vector<WidgetId> focus_order;
  // When set, the focus order is collected from a subtree at navigation time.
  std::function<std::vector<WidgetId>(qc::Controller&)> focus_scope;
  std::optional<WidgetId> content_root;
  std::optional<std::vector<DialogRow>> rows;  // absent until dialog_clear_content
  float row_gap = 0.0f;
  std::optional<float> content_height;
  std::optional<float> preferred_width;
  std::optional<float> preferred_height;
  bool fixed_width = false;
  bool fixed_height = false;
};

// What a dialog's body builder is given.
struct DialogContext {
  const OverlayHandles& handles;
  qc::Controller& controller;
  OverlayId id = 0;
  WidgetId body = 0;
  ViewportMetrics viewport;
  DialogCellsRef cells;
};

// What a dialog's refresher is given in every later pass.
struct DialogFrameContext {
  const OverlayHandles* handles = nullptr;
  DialogCellsRef cells;
  OverlayId id = 0;
  WidgetId body = 0;
  Size2 body_size;  // logical pixels
  ViewportMetrics viewport;
};
using DialogRefresher = std::function<void(qc::Controller&, const DialogFrameContext&)>;
using DialogBodyBuilder = std::function<DialogRefresher(DialogContext&)>;

enum DialogSizeMode : std::uint8_t {
  kDialogSizeExplicit = 0,
  kDialogSizeContentWidth = 1,
  kDialogSizeContentHeight = 2,
  kDialogSizeContent = 3,
  kDialogSizeFill = 4,
};

struct DialogOptions {
  std::string title;
  std::vector<DialogButtonSpec> buttons;
  std::variant<std::string, DialogBodyBuilder> content;
  float first_value = 72.0f;
  float second_value = 72.0f;
  std::optional<Edges> margins;
  std::optional<Size2> explicit_size;
  std::optional<Size2> min_size;
  std::optional<Size2> max_size;
  // The inset of the title, content and buttons from the surface's edges;
  // when not given, the presentation's content insets.
  std::optional<Edges> padding;
  float title_font_size = 15.0f;
  bool has_title = true;
  bool has_buttons = true;
  bool wrap_buttons = true;
  std::uint8_t size_mode = kDialogSizeContent;
};

// One menu row. The extras are off by default: a leading catalogue icon, a
// colour swatch before the label (linear light, as the row's button paints
// it), and the current-item mark (the button's selected look).
struct MenuActionRow {
  std::string label;
  quorrel_renderer::ButtonStyle style;
  std::function<void(const OverlayHandles&, OverlayId, WidgetId)> action;
  bool closes_menu = true;
  float row_height = 36.0f;
  const quorrel_widgets::icons::CatalogueIcon* leading_icon = nullptr;
  std::optional<quorrel_controller::Rgba> swatch;
  bool selected = false;
};
struct MenuTextRow {
  std::string text;
  float row_height = 24.0f;
};
struct MenuSeparator {
  float row_height = 9.0f;
};
using MenuItem = std::variant<MenuActionRow, MenuTextRow, MenuSeparator>;

struct MenuSpec {
  std::vector<MenuItem> items;
  float row_gap = 0.0f;
};

// ---------------------------------------------------------------- commands

enum class OverlayCommandKind : std::uint8_t {
  OpenPopup = 0,
  Open = 1,
  Replace = 2,
  OpenSized = 3,
  OpenMenu = 4,
  Close = 5,
  Redraw = 6,
  SelectionMenuAction = 8,
  DismissTopmost = 12,
};

struct OpenPopupCommand {
  OverlayId id = 0;
  PopupContentBuilder builder;
  OverlaySpec spec;
};
struct OpenCommand {
  OverlayId id = 0;
  OverlaySpec spec;
  DialogOptions options;
};
struct ReplaceCommand {
  OverlayId id = 0;
  OverlaySpec spec;
  DialogOptions options;
};
struct OpenSizedCommand {
  OverlayId id = 0;
  bool aspect_lock = false;
  float aspect_ratio = 1.0f;  // width over height
  std::unique_ptr<qc::QuorrelWidget> content;
  Size2 min_size;
  Size2 preferred_size;
  Edges margins;
  std::uint8_t lift = 0;
};
struct OpenMenuCommand {
  OverlayId id = 0;
  OverlaySpec spec;
  MenuSpec menu;
};
struct CloseCommand {
  OverlayId id = 0;
};
struct RedrawCommand {
  WidgetId widget = 0;
};
struct SelectionMenuActionCommand {
  WidgetId widget = 0;
  std::uint8_t action = 0;
};
struct DismissTopmostCommand {};

// The large payloads are boxed, so a queued close or redraw stays small.
using OverlayCommand =
    std::variant<std::unique_ptr<OpenPopupCommand>, std::unique_ptr<OpenCommand>, std::unique_ptr<ReplaceCommand>,
                 std::unique_ptr<OpenSizedCommand>, std::unique_ptr<OpenMenuCommand>, CloseCommand, RedrawCommand,
                 SelectionMenuActionCommand, DismissTopmostCommand>;
OverlayCommandKind overlay_command_kind(const OverlayCommand& c);

// ---------------------------------------------------------------- runtime records

// One overlay on the stack.
struct OverlayEntry {
  std::optional<WidgetId> barrier;
  OverlaySpec spec;
  OverlayId id = 0;
  WidgetId surface = 0;
  WidgetId content = 0;
  OverlayFrameHook hook;
  OverlayKeyHandler key_handler;
  bool hook_places_frames = false;
};

struct OverlayRuntime {
  std::vector<OverlayEntry> stack;  // bottom first
  std::vector<OverlayCommand> commands;  // FIFO; the pass takes it whole
  OverlayId next_id = 1;
  std::uint64_t passes = 0;  // overlay passes run so far
};

enum SelectionState : std::uint8_t { kSelectionOpening = 0, kSelectionOpen = 1, kSelectionNone = 2 };

struct TextSelectionRuntime {
  std::uint8_t state = kSelectionNone;
  OverlayId menu = 0;  // while open
  WidgetId owner = 0;
  std::uint64_t owner_token = 0;
  std::vector<OverlayId> to_close;
  std::uint64_t token_counter = 1;
};

using CompletionJob = std::function<void(const OverlayHandles&)>;
using DismissCallback = std::function<void()>;

// The lock ranks of the four records (see the header comment).
extern const LockRank kRuntimeLockRank;
extern const LockRank kSelectionLockRank;
extern const LockRank kCompletionLockRank;
extern const LockRank kDismissalLockRank;

struct RuntimeCell {
  std::mutex m;
  OverlayRuntime rt;
};
struct SelectionCell {
  std::mutex m;
  TextSelectionRuntime sel;
  // Whether the claim refers to any menu (open with a menu, or ids waiting
  // to close); written under `m`, read without it so closing an overlay the
  // claim does not know skips the lock.
  std::atomic<bool> refers_to_menus{false};
};
struct CompletionCell {
  std::mutex m;
  std::vector<CompletionJob> jobs;
};
struct DismissalCell {
  std::mutex m;
  std::vector<std::pair<OverlayId, DismissCallback>> callbacks;
};
// The topmost OverlayId as the last pass left it (0: empty stack), and the
// stack length; written by the pass outside the runtime mutex, read anywhere.
struct PublishedTop {
  std::atomic<OverlayId> topmost{0};
  std::atomic<std::size_t> stack_len{0};
};

// The per-window overlay runtime bundle: cheap to copy; every copy shares
// the same records. Dropping the last copy drops the queued commands, the
// stack records and every callback not yet run.
struct OverlayHandles {
  std::shared_ptr<RuntimeCell> runtime;
  std::shared_ptr<SelectionCell> selection;
  std::shared_ptr<CompletionCell> completions;
  std::shared_ptr<DismissalCell> dismissals;
  std::shared_ptr<PublishedTop> published;
};

// The handles as a widget or closure that the runtime may end up holding
// keeps them (a dialog's rows, a page's tile that opens a dialog): weakly,
// so the runtime can still be freed.
struct WeakOverlayHandles {
  std::weak_ptr<RuntimeCell> runtime;
  std::weak_ptr<SelectionCell> selection;
  std::weak_ptr<CompletionCell> completions;
  std::weak_ptr<DismissalCell> dismissals;
  std::weak_ptr<PublishedTop> published;
  WeakOverlayHandles() = default;
  explicit WeakOverlayHandles(const OverlayHandles& h)
      : runtime(h.runtime), selection(h.selection), completions(h.completions), dismissals(h.dismissals),
        published(h.published) {}
  // The handles while the runtime lives.
  std::optional<OverlayHandles> lock() const {
    OverlayHandles h{runtime.lock(), selection.lock(), completions.lock(), dismissals.lock(), published.lock()};
    if (!h.runtime) return std::nullopt;
    return h;
  }
  // Calls `f` with the handles while the runtime lives.
  template <class F>
  void with(F&& f) const {
    if (std::optional<OverlayHandles> h = lock()) f(*h);
  }
};

// A fresh runtime: empty stack and queue, next OverlayId 1, no selection
// claim, token counter 1, no completion jobs, no dismissal callbacks.
OverlayHandles app_runtime_new();

// ---------------------------------------------------------------- queueing API (any thread)

OverlayId overlay_open(const OverlayHandles& h, OverlaySpec spec, DialogOptions options);
void overlay_replace(const OverlayHandles& h, OverlayId id, OverlaySpec spec, DialogOptions options);
OverlayId overlay_open_menu(const OverlayHandles& h, OverlaySpec spec, MenuSpec menu);
OverlayId overlay_open_popup(const OverlayHandles& h, OverlaySpec spec, PopupContentBuilder builder);
// A full-size preview of `content`, fitted into the window.
OverlayId overlay_open_sized_content(const OverlayHandles& h, std::unique_ptr<qc::QuorrelWidget> content,
                                     Size2 min_size, Size2 preferred_size, bool aspect_lock,
                                     float aspect_ratio, Edges margins, std::uint8_t lift = 0);
void overlay_close(const OverlayHandles& h, OverlayId id);
void overlay_enqueue_handle_command(const OverlayHandles& h, WidgetId widget);
void overlay_selection_menu_action(const OverlayHandles& h, WidgetId widget, std::uint8_t action);
void overlay_dismiss_topmost(const OverlayHandles& h);

// Runs `job` on the UI thread at the end of the next overlay pass. Allowed
// from builders and hooks (its own lock).
void overlay_post_completion(const OverlayHandles& h, CompletionJob job);
// Registers a callback run (once, as a completion job) when `id` closes.
// Does not wake the UI.
void overlay_on_dismiss(const OverlayHandles& h, OverlayId id, DismissCallback callback);

// ---------------------------------------------------------------- queries

// Commands or completion jobs wait: a frame with an overlay pass is needed.
bool has_pending_overlay_commands(const OverlayHandles& h);
// Some stack entry is modal, closes on an outside tap, or is dismissible.
bool overlay_has_open(const OverlayHandles& h);
// Whether `id` will be on the stack once every queued command is carried out.
bool overlay_is_open(const OverlayHandles& h, OverlayId id);
// The stack length and the topmost OverlayId as the last pass published
// them; lock-free, callable from a per-frame hook.
std::size_t overlay_stack_len(const OverlayHandles& h);
std::optional<OverlayId> overlay_topmost_id(const OverlayHandles& h);

// ---------------------------------------------------------------- text selection claim

bool text_selection_set_menu(const OverlayHandles& h, WidgetId owner, std::uint64_t token, OverlayId menu);
bool text_selection_owned_by(const OverlayHandles& h, WidgetId owner, std::uint64_t token);
void text_selection_forget_overlay(const OverlayHandles& h, OverlayId menu);
// Starts a claim for `owner` (state opening) and returns its token.
std::uint64_t text_selection_begin_claim(const OverlayHandles& h, WidgetId owner);
// Ends the claim of `owner`/`token` when it is the current one: the state
// becomes none and an open menu's id joins the to-close list (once), which
// the overlay pass closes. Gives the previous state and menu id, or nothing
// when no claim of that owner and token existed.
std::optional<std::pair<std::uint8_t, OverlayId>> text_selection_end_claim(const OverlayHandles& h, WidgetId owner,
                                                                           std::uint64_t token);
// The owner's selection in controller frame units (runs layout when dirty).
std::optional<qc::TextSelectionInfo> text_selection_info_in_window(qc::Controller& c, WidgetId owner);

// ---------------------------------------------------------------- internal

namespace detail {
// Stops the program when this thread's overlay pass holds `h`'s runtime.
void check_not_in_pass(const OverlayHandles& h, const char* operation);
// Marks, for the current thread, the runtime the pass holds (nullptr: none).
void set_pass_runtime(const RuntimeCell* cell);
const RuntimeCell* pass_runtime();
// Calls user code; an escaping exception ends the process with `what`.
template <class F>
decltype(auto) guarded_call(const char* what, F&& f);
[[noreturn]] void die_from_exception(const char* what, const char* detail_text) noexcept;
}  // namespace detail

template <class F>
decltype(auto) detail::guarded_call(const char* what, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    die_from_exception(what, e.what());
  } catch (...) {
    die_from_exception(what, "unknown exception");
  }
}

}  // namespace daxo::quorrel_overlay::runtime
