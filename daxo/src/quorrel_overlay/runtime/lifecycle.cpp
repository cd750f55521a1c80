/*
 * Runs the overlay stack once per frame: queued commands open, replace or close overlays, then the
 * surviving entries are placed from bottom to top and their hooks run. The widget tree and the
 * stack change together under the runtime lock, so builders and hooks called from here must not
 * take that lock again. Callbacks that need the API, such as dismissals, are posted as completion
 * jobs and run after the lock is released. The stack length and topmost id are published once the
 * stack has settled for the frame.
 */
#include "quorrel_overlay/runtime/lifecycle.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quorrel_base/abort.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_overlay/runtime/dialog_layout.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/layout/stack.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace {

// The window-unit length of one logical pixel along x and y.
float unit_x(const ViewportMetrics& m) { return qc::logical_to_ndc_x(1.0f, m); }
float unit_y(const ViewportMetrics& m) { return qc::logical_to_ndc_y(1.0f, m); }

Size2 logical_size(const LayoutRect& r, const ViewportMetrics& m) {
  return {r.size.x / unit_x(m), r.size.y / unit_y(m)};
}

// A small non-empty frame for children inserted before their real size is known. Menu rows, for
// example, get their final frames from the menu's hook later in the same pass.
const LayoutRect kPlaceholder{{0, 0}, {0.1f, 0.1f}};

qc::LayoutParams params(std::int32_t z, bool clip, std::uint8_t hit) {
  qc::LayoutParams p;
  p.z_index = z;
  p.clip = clip;
  p.hit_mode = hit;
  return p;
}

// A barrier that is only a tint gets mode 0; one that is modal or closes on an outside tap gets
// mode 2. place_all applies this again on each pass, so a replaced spec takes effect on a kept
// barrier.
std::uint8_t barrier_hit(const OverlaySpec& s) { return (s.modal || s.dismiss_on_outside_tap) ? 2 : 0; }

// An invisible barrier is still needed when it has to take input, so colour alone does not decide.
bool wants_barrier(const OverlaySpec& s) { return s.modal || s.dismiss_on_outside_tap || s.barrier_colour[3] > 0.0f; }

// The callback holds its own copy of the handles and the id, because it is called after the pass
// that created it has ended.
std::function<void()> barrier_dismiss_callback(const OverlayHandles& h, OverlayId id) {
  return [h, id] { overlay_close(h, id); };
}

// Clears the thread's pass marker and releases the runtime lock however the
// pass leaves its locked steps.
struct PassScope {
  // The marker is cleared before the unlock, so this thread is never marked as in a pass without
  // holding the lock. The scope must be declared after the lock it refers to, so that it is
  // destroyed first.
  RankedUniqueLock<std::mutex>& lock;
  ~PassScope() {
    detail::set_pass_runtime(nullptr);
    lock.unlock();
  }
};

// Call with the selection lock held and after the close list has been taken: from then on the only
// menu the cell can refer to is that of an open selection.
void note_selection_taken(SelectionCell& cell) {
  const TextSelectionRuntime& s = cell.sel;
  cell.refers_to_menus.store(s.state == kSelectionOpen && s.menu != 0, std::memory_order_release);
}

// What assemble inserted. The barrier and the surface are separate roots and are removed
// separately; the content is a child of the surface, and its frame is relative to the surface's
// centre.
struct Assembly {
  std::optional<WidgetId> barrier;
  WidgetId surface = 0;
  WidgetId content = 0;
  LayoutRect surface_frame;
  LayoutRect content_frame;
};

// The work of one pass. It keeps references to the runtime and the controller, so it may exist
// only while the runtime lock is held. The viewport metrics are copied once, so the commands and
// placements of a pass use the same scale.
class Pass {
 public:
  Pass(const OverlayHandles& h, qc::Controller& c) : h_(h), c_(c), rt_(h.runtime->rt), vm_(c.metrics) {}

  void carry_out(OverlayCommand& cmd);
  void place_all();
  void close_id(OverlayId id);

 private:
  Assembly assemble(const OverlaySpec& spec, OverlayId id);
  void open_popup(OpenPopupCommand& cmd);
  void open_dialog(OverlaySpec spec, DialogOptions& options, OverlayId id, std::optional<std::size_t> replace_at);
  void open_sized(OpenSizedCommand& cmd);
  void open_menu(OpenMenuCommand& cmd);
  OverlayEntry* find(OverlayId id) {
    for (OverlayEntry& e : rt_.stack) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }

  const OverlayHandles& h_;
  qc::Controller& c_;
  OverlayRuntime& rt_;
  ViewportMetrics vm_;
};

// Inserts the common frame of an overlay, with the barrier at the z base, the surface one above
// and the content two above: a base of 1000 gives 1000, 1001 and 1002. Nothing is added to the
// stack here; the caller does that once its own content is in.
Assembly Pass::assemble(const OverlaySpec& spec, OverlayId id) {
  Assembly a;
  const std::int32_t b = static_cast<std::int32_t>(spec.z_base);
  if (wants_barrier(spec)) {
    std::function<void()> dismiss;
    // A modal overlay that does not close on outside taps still gets a barrier, but with an empty
    // dismiss function.
    if (spec.dismiss_on_outside_tap) dismiss = barrier_dismiss_callback(h_, id);
    // Window units run from -1 to 1 on both axes, so a size of 2 by 2 centred at the origin covers
    // the whole window.
    a.barrier = qc::controller_insert_widget(c_, std::nullopt, LayoutRect{{0, 0}, {2, 2}},
                                             params(b, false, barrier_hit(spec)),
                                             std::make_unique<QuorrelOverlayBarrier>(spec.barrier_colour, dismiss));
  }
  a.surface_frame = overlay_place_surface(spec.placement, vm_, c_);
  // Only the dropdown surface uses this. Placements without an anchor count as opening downward.
  bool downward = true;
  if (spec.placement.mode == kPlaceAnchored || spec.placement.mode == kPlaceAnchoredInBound) {
    LogicalRect anchor = spec.placement.anchor.rect;
    if (spec.placement.anchor.kind == kAnchorWidget) {
      const std::optional<LayoutRect> f = qc::controller_widget_frame(c_, spec.placement.anchor.widget);
      // An anchor widget that has no frame falls back to a default rectangle instead of stopping
      // the open.
      anchor = f ? frame_to_logical(*f, vm_) : LogicalRect{};
    } else if (spec.placement.anchor.kind == kAnchorCell && spec.placement.anchor.cell) {
      anchor = spec.placement.anchor.cell->get();
    }
    // Logical y grows downward: the anchor at or above the surface centre
    // means a menu that opens downward.
    downward = anchor.cy <= frame_to_logical(a.surface_frame, vm_).cy;
  }
  std::unique_ptr<qc::QuorrelWidget> surface;
  switch (spec.surface_kind) {
    case kSurfaceStyled: surface = std::make_unique<QuorrelSurface>(spec.surface_style); break;
    case kSurfaceDialog: surface = std::make_unique<QuorrelDialog>(spec.surface_style); break;
    case kSurfaceContextMenu: surface = std::make_unique<QuorrelContextMenu>(spec.surface_style); break;
    case kSurfaceDropdown: surface = std::make_unique<DropdownMenuSurface>(spec.surface_style, downward); break;
    default: surface = std::make_unique<QuorrelContainer>(); break;
  }
  a.surface = qc::controller_insert_widget(c_, std::nullopt, a.surface_frame,
                                           params(b + 1, true, spec.surface_layout_flag), std::move(surface));
  // The surface clips, so content that outgrows this frame is still cut at the surface's edge.
  a.content_frame = overlay_content_frame(a.surface_frame, spec.content_insets, vm_);
  a.content = qc::controller_insert_widget(c_, a.surface, a.content_frame, params(b + 2, false, qc::kHitChildrenOnly),
                                           std::make_unique<QuorrelContainer>());
  return a;
}

// The builder runs at once, with the runtime lock held and before the popup is on the stack. It
// fills the local focusables list through the context, so the context must not be kept after the
// call. The hook it returns is called on each pass, starting with this one.
void Pass::open_popup(OpenPopupCommand& cmd) {
  Assembly a = assemble(cmd.spec, cmd.id);
  std::vector<WidgetId> focusables;
  OverlayFrameHook hook;
  if (cmd.builder) {
    PopupBuildContext ctx{h_, c_, focusables, cmd.id, a.surface, a.content, a.surface_frame, a.content_frame,
                          logical_size(a.content_frame, vm_)};
    hook = detail::guarded_call("an overlay content builder", [&] { return cmd.builder(ctx); });
  }
  // The spec is moved only now, because assemble and the builder's context needed the results
  // derived from it.
  OverlayEntry e;
  e.barrier = a.barrier;
  e.spec = std::move(cmd.spec);
  e.id = cmd.id;
  e.surface = a.surface;
  e.content = a.content;
  e.hook = std::move(hook);
  // The focus handler is installed even when the builder registered nothing, unlike in open_menu.
  OverlayFocusState st;
  st.focusables = std::move(focusables);
  e.key_handler = overlay_focus_handler(std::move(st), true);
  rt_.stack.push_back(std::move(e));
}

// Dialog frame: barrier, surface and inner container holding the title, the
// content (a message, or a body container the builder fills) and the
// buttons; the dialog's hook sizes, places and lays them out every pass.
void Pass::open_dialog(OverlaySpec spec, DialogOptions& options, OverlayId id,
                       std::optional<std::size_t> replace_at) {
  // The new widgets are built completely before an old entry is touched; with a replace index, the
  // swap happens at the very end.
  Assembly a = assemble(spec, id);
  const daxo_app_shared::appthemes::ThemeSnapshot theme = daxo_app_shared::appthemes::current_theme();
  auto layout = std::make_shared<DialogLayout>();
  DialogLayout& d = *layout;
  d.id = id;
  d.has_title = options.has_title;
  d.title_font_size = options.title_font_size;
  d.wrap_buttons = options.wrap_buttons;
  d.size_mode = options.size_mode;
  d.explicit_size = options.explicit_size;
  // Keeps the button height positive even if the theme gives zero or a negative value.
  d.button_height = std::max(theme.dialog_button_height, 1.0f);
  const bool at_point = spec.placement.mode == kPlaceAtPoint;
  // For the minimum, maximum and margins, a value in the options wins, then the one from an
  // at-point placement. Other placement modes supply none: without options there is no minimum or
  // maximum, and the margins are default edges.
  d.min_size = options.min_size ? options.min_size : (at_point ? std::optional<Size2>(spec.placement.min_size) : std::nullopt);
  d.max_size = options.max_size ? options.max_size : (at_point ? spec.placement.max_size : std::nullopt);
  d.margins = options.margins ? *options.margins : (at_point ? spec.placement.margins : Edges{});
  // A dialog places its own content frame, so the presentation's content
  // insets reach it only through the padding: without either, the title
  // and the buttons would touch the surface's edges.
  d.padding = options.padding.value_or(spec.content_insets);
  d.anchor = at_point ? spec.placement.point : Vec2{};
  // 2. Title.
  if (d.has_title) {
    d.title = qc::controller_insert_widget(
        c_, a.content, kPlaceholder, params(0, false, qc::kHitStops),
        make_title_label(options.title, d.title_font_size, theme.text.word));
  } else {
    // A dialog without a title still gets an empty container, so the layout has a widget id to
    // work with in both cases.
    d.title = qc::controller_insert_widget(c_, a.content, kPlaceholder, {}, std::make_unique<QuorrelContainer>());
  }
  // 3. Content.
  DialogRefresher refresher;
  // The two numeric options change meaning with the content. For a message the first is the font
  // size and the second the minimum content height; for a builder the first is the minimum content
  // height.
  if (auto* message = std::get_if<std::string>(&options.content)) {
    d.message = true;
    d.message_font_size = options.first_value;
    d.min_content_height = options.second_value;
    // The line height is 1.45 times the font size: 20 gives 29.
    d.content = qc::controller_insert_widget(
        c_, a.content, kPlaceholder, {},
        make_message_text(*message, options.first_value, options.first_value * 1.45f, theme.text.word));
  } else {
    d.min_content_height = options.first_value;
    d.rerun = true;
    d.content = qc::controller_insert_widget(c_, a.content, kPlaceholder, {}, std::make_unique<QuorrelContainer>());
    // An empty builder is allowed and leaves the content container without children and without a
    // refresher.
    if (auto& builder = std::get<DialogBodyBuilder>(options.content)) {
      DialogContext ctx{h_, c_, id, d.content, vm_, d.cells};
      refresher = detail::guarded_call("a dialog body builder", [&] { return builder(ctx); });
    }
  }
  d.content_hook = std::move(refresher);
  // 4. Buttons.
  std::optional<WidgetId> default_button;
  if (options.has_buttons) {
    for (DialogButtonSpec& b : options.buttons) {
      // The button's action needs the widget id, but the id exists only after the insertion. Both
      // share this cell, which is filled right after the insert; the action must not read it
      // earlier.
      auto own = std::make_shared<WidgetId>(0);
      // A button's own flag comes first. A closing button without one follows the dialog's close
      // gate, so it is tied to the same condition that close_id checks; other buttons get no flag.
      SharedFlagHandle enabled = b.enabled ? b.enabled : (b.closes_dialog ? spec.close_gate : nullptr);
      std::string label;
      if (auto* text = std::get_if<std::string>(&b.label)) {
        label = *text;
      } else if (auto& producer = std::get<std::function<std::string()>>(b.label)) {
        // The producer supplies the first label now and is kept below in the label bindings, since
        // the layout outlives the options.
        label = producer();
      }
      auto run = dialog_button_action(h_, id, enabled, b.closes_dialog, own, b.action);
      std::function<std::string()> producer;
      if (auto* p = std::get_if<std::function<std::string()>>(&b.label)) producer = *p;
      qc::LayoutParams lp;
      lp.min_height = d.button_height;
      // Width limits apply only when the buttons are not wrapped: between 86 and 140.
      if (!d.wrap_buttons) {
        lp.min_width = 86.0f;
        lp.max_width = 140.0f;
      }
      const WidgetId bid = qc::controller_insert_widget(
          c_, a.content, kPlaceholder, lp,
          make_overlay_button(label, b.style, std::move(run)));
      *own = bid;
      d.buttons.push_back(bid);
      if (producer) d.label_bindings.emplace_back(bid, std::move(producer));
      if (enabled) d.enabled_bindings.emplace_back(bid, enabled);
      // If several buttons are marked as default, the last one wins.
      if (b.is_default) default_button = bid;
    }
  }
  // 6. A dialog at a point is sized once; that size is its opening size.
  if (at_point) {
    // Measuring has to wait until the title, content and buttons are inserted. The limits were
    // already copied into the layout, so they are cleared from the placement, which from now on
    // uses the measured size alone.
    d.opening_size = dialog_size(c_, d, vm_);
    spec.placement.size = *d.opening_size;
    spec.placement.min_size = {};
    spec.placement.max_size.reset();
  }
  OverlayEntry e;
  e.barrier = a.barrier;
  e.spec = std::move(spec);
  e.id = id;
  e.surface = a.surface;
  e.content = a.content;
  e.hook_places_frames = true;
  // The closure shares ownership of the layout, which keeps the widget ids, bindings and content
  // hook alive as long as the entry. It is the reason the layout is on the heap and not a local.
  e.hook = [layout](qc::Controller& c, const OverlayFrameContext& f) { dialog_layout_frame(c, *layout, f); };
  // Every dialog walks its fields and buttons; one with nothing focusable
  // lets the keys pass to the overlay below.
  e.key_handler = dialog_key_handler(d.cells, d.buttons, default_button, d.content);
  // Lay the dialog out at once, so it opens at its place.
  {
    // The entry is not on the stack yet, so the frames that place_all would compute are worked out
    // here. The placement is read from the entry because the spec has been moved into it.
    const LayoutRect surface = overlay_place_surface(e.spec.placement, vm_, c_);
    const LayoutRect content = overlay_content_frame(surface, e.spec.content_insets, vm_);
    const OverlayFrameContext ctx{&h_, surface, content, id, e.surface, e.content, logical_size(surface, vm_),
                                  logical_size(content, vm_), vm_, rt_.passes};
    dialog_layout_frame(c_, d, ctx);
  }
  // A plain open goes on top of the stack. A replacement keeps its index, and with it its place in
  // the z order.
  if (!replace_at) {
    rt_.stack.push_back(std::move(e));
    return;
  }
  OverlayEntry& old = rt_.stack[*replace_at];
  // The old barrier widget is kept and takes on the new colour and dismiss action, and the one
  // assemble just inserted is removed. If the old entry had none, the new barrier stays. An old
  // barrier is kept even when the new spec asks for none.
  if (old.barrier) {
    if (e.barrier) qc::controller_remove_widget(c_, *e.barrier);
    qc::WidgetNode* n = c_.node(*old.barrier);
    // The type is checked before the static cast, since the node could be gone or hold another
    // widget.
    if (n && n->widget->type_id() == qc::widget_type_id<QuorrelOverlayBarrier>()) {
      auto* barrier = static_cast<QuorrelOverlayBarrier*>(n->widget.get());
      barrier->set_colour(e.spec.barrier_colour);
      barrier->set_dismiss(e.spec.dismiss_on_outside_tap ? barrier_dismiss_callback(h_, id) : nullptr);
      qc::controller_invalidate_widget(c_, *old.barrier);
    }
    e.barrier = old.barrier;
  }
  // Replacing does not go through close_id, so dismissal callbacks registered under this id stay
  // registered and are posted when the dialog is finally closed.
  qc::controller_remove_widget(c_, old.surface);
  // The old entry's hook and key handler are dropped without being called.
  old = std::move(e);
}

// Opens a dialog around a ready-made widget. Its size is fitted to the viewport from the minimum,
// preferred size and aspect settings, both now and again on each pass through the hook.
void Pass::open_sized(OpenSizedCommand& cmd) {
  const Size2 size = overlay_fit_size(cmd.min_size, cmd.preferred_size, cmd.aspect_lock, cmd.aspect_ratio,
                                      logical_viewport(vm_));
  OverlaySpec spec;
  spec.placement = Placement::at_point({0, 0}, size);
  spec.placement.margins = {24, 24, 24, 24};
  spec.barrier_colour = {0.05f, 0.08f, 0.12f, 0.42f};
  spec.surface_kind = kSurfaceDialog;
  const daxo_app_shared::appthemes::ThemeSnapshot theme = daxo_app_shared::appthemes::current_theme();
  const float radius = std::max(theme.overlay_radius, 0.0f);
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = {theme.surface.r, theme.surface.g, theme.surface.b, theme.surface.a};
  spec.surface_style.border.radii = {radius, radius, radius, radius};
  spec.surface_layout_flag = 2;
  spec.z_base = 1000;
  spec.modal = spec.dismiss_on_outside_tap = spec.dismissible = true;
  Assembly a = assemble(spec, cmd.id);
  StackChildSpec child;
  // Negative margins count as zero: a left margin of -5 becomes 0.
  child.margins = {std::max(cmd.margins.left, 0.0f), std::max(cmd.margins.right, 0.0f),
                   std::max(cmd.margins.top, 0.0f), std::max(cmd.margins.bottom, 0.0f)};
  // The replacement keeps the content's widget id, which the insert below and the entry rely on.
  // The stack has one child spec, matching the single content widget.
  qc::controller_replace_widget(c_, a.content, std::make_unique<QuorrelStack>(std::vector<StackChildSpec>{child}));
  if (cmd.content) {
    qc::controller_insert_widget(c_, a.content, kPlaceholder, qc::LayoutParams{}, std::move(cmd.content));
  }
  // The hook outlives the command, which is destroyed after the drain, so it captures copies of
  // these values.
  const Size2 min_size = cmd.min_size, preferred = cmd.preferred_size;
  const bool lock = cmd.aspect_lock;
  const float ratio = cmd.aspect_ratio;
  const bool lift = cmd.lift != 0;
  overlay_fit_dialog(c_, a.surface, a.content, min_size, preferred, lock, ratio, vm_, lift);
  OverlayEntry e;
  e.barrier = a.barrier;
  e.spec = std::move(spec);
  e.id = cmd.id;
  e.surface = a.surface;
  e.content = a.content;
  // The lambda uses the ids and viewport from its context, so a later change of window size is
  // followed without reopening.
  e.hook = [min_size, preferred, lock, ratio, lift](qc::Controller& c, const OverlayFrameContext& ctx) {
    overlay_fit_dialog(c, ctx.surface, ctx.content, min_size, preferred, lock, ratio, ctx.viewport, lift);
  };
  e.hook_places_frames = true;
  rt_.stack.push_back(std::move(e));
}

// Builds one widget per menu item, in order. Action rows alone can take focus; text rows and
// separators only occupy space. Row frames stay at the placeholder until the hook stacks them
// during this pass's placement.
void Pass::open_menu(OpenMenuCommand& cmd) {
  Assembly a = assemble(cmd.spec, cmd.id);
  std::vector<std::pair<WidgetId, float>> rows;
  std::vector<WidgetId> focusables;
  for (MenuItem& item : cmd.menu.items) {
    std::unique_ptr<qc::QuorrelWidget> row;
    float height = 1.0f;
    bool focusable = false;
    std::shared_ptr<WidgetId> own_id;
    if (auto* act = std::get_if<MenuActionRow>(&item)) {
      // Filled in after the row is inserted. The row's callback reads it on activation, when the
      // id is known.
      own_id = std::make_shared<WidgetId>(0);
      auto action = act->action;
      const bool closes = act->closes_menu;
      const OverlayHandles h = h_;
      const OverlayId id = cmd.id;
      // Runs on activation, outside the pass: the action may use every API
      // operation; the menu closes afterwards when the row says so.
      std::function<void()> run = [h, id, action, closes, own_id] {
        if (action) detail::guarded_call("a menu action", [&] { action(h, id, *own_id); });
        if (closes) overlay_close(h, id);
      };
      auto button = make_overlay_button(act->label, act->style, std::move(run));
      button->leading_icon = act->leading_icon;
      if (act->swatch) {
        button->swatch_enabled = 1;
        button->swatch_colour = *act->swatch;
      }
      button->selected = act->selected ? 1 : 0;
      row = std::move(button);
      height = act->row_height;
      focusable = true;
    } else if (auto* text = std::get_if<MenuTextRow>(&item)) {
      auto label = std::make_unique<quorrel_widgets::quorrel_text::QuorrelText>(text->text);
      label->font_size = 15;
      label->line_height = 18;
      label->colour = daxo_app_shared::appthemes::current_theme().text.word;
      label->padding = {12, 0};
      label->vertical_align = 2;  // centred in the row
      row = std::move(label);
      height = text->row_height;
    } else {
      row = std::make_unique<OverlayMenuSeparator>();
      height = std::get<MenuSeparator>(item).row_height;
    }
    // Every row takes up some height, so a row height of 0 is treated as 1.
    height = fmax_keep(height, 1.0f);
    qc::LayoutParams lp;
    lp.min_width = 140.0f;
    lp.min_height = height;
    const WidgetId rid = qc::controller_insert_widget(c_, a.content, kPlaceholder, lp, std::move(row));
    if (own_id) *own_id = rid;
    rows.emplace_back(rid, height);
    if (focusable) focusables.push_back(rid);
  }
  // A negative gap would make rows overlap, so it counts as zero.
  const float gap = std::max(cmd.menu.row_gap, 0.0f);
  OverlayEntry e;
  e.barrier = a.barrier;
  e.spec = std::move(cmd.spec);
  e.id = cmd.id;
  e.surface = a.surface;
  e.content = a.content;
  // The ids and heights are captured by value because the local lists end with this function.
  e.hook = [rows, gap](qc::Controller& c, const OverlayFrameContext& ctx) { overlay_rows_layout(c, ctx, rows, gap); };
  // A menu made only of text and separators gets no key handler.
  if (!focusables.empty()) {
    OverlayFocusState st;
    st.focusables = std::move(focusables);
    e.key_handler = overlay_focus_handler(std::move(st), false);
  }
  rt_.stack.push_back(std::move(e));
}

// A command may sit in the variant directly or behind a unique pointer. These two overloads give
// the visitor a plain reference either way, so its type tests see the command type itself. The
// pointer must not be null.
template <class T>
T& unbox(std::unique_ptr<T>& p) {
  return *p;
}
template <class T>
T& unbox(T& v) {
  return v;
}

// Runs one command against the stack as the earlier commands left it. An open followed by a close
// of the same id in one drain therefore leaves no entry, unless its close gate is shut.
void Pass::carry_out(OverlayCommand& command) {
  std::visit(
      [&](auto& boxed) {
        auto& cmd = unbox(boxed);
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, OpenPopupCommand>) {
          open_popup(cmd);
        } else if constexpr (std::is_same_v<T, OpenCommand>) {
          open_dialog(std::move(cmd.spec), cmd.options, cmd.id, std::nullopt);
        } else if constexpr (std::is_same_v<T, ReplaceCommand>) {
          // A replacement for an id that is not on the stack does nothing, and one for an entry
          // whose gate is shut is dropped, not retried.
          for (std::size_t i = 0; i < rt_.stack.size(); ++i) {
            if (rt_.stack[i].id != cmd.id) continue;
            if (gate_open(rt_.stack[i].spec.close_gate)) open_dialog(std::move(cmd.spec), cmd.options, cmd.id, i);
            break;
          }
        } else if constexpr (std::is_same_v<T, OpenSizedCommand>) {
          open_sized(cmd);
        } else if constexpr (std::is_same_v<T, OpenMenuCommand>) {
          open_menu(cmd);
        } else if constexpr (std::is_same_v<T, CloseCommand>) {
          close_id(cmd.id);
        } else if constexpr (std::is_same_v<T, RedrawCommand>) {
          qc::controller_request_redraw(c_, cmd.widget);
        } else if constexpr (std::is_same_v<T, SelectionMenuActionCommand>) {
          qc::controller_selection_menu_action(c_, cmd.widget, cmd.action);
        } else if constexpr (std::is_same_v<T, DismissTopmostCommand>) {
          // Searches from the top for the first entry that is dismissible or has a shut gate. A
          // shut gate ends the search and close_id then leaves that entry alone, so it shields the
          // overlays below. An entry with an open gate that is not dismissible is passed over:
          // with a dismissible A below such a B, A closes. The break is also needed because
          // closing erases from the stack and invalidates the iterator.
          for (auto it = rt_.stack.rbegin(); it != rt_.stack.rend(); ++it) {
            if (!gate_open(it->spec.close_gate) || it->spec.dismissible) {
              close_id(it->id);
              break;
            }
          }
        }
      },
      command);
}

// Closes an overlay if it exists and its gate is open. Repeating the call for an id already closed
// finds no entry and posts no callback a second time.
void Pass::close_id(OverlayId id) {
  auto it = std::find_if(rt_.stack.begin(), rt_.stack.end(), [&](const OverlayEntry& e) { return e.id == id; });
  if (it != rt_.stack.end() && gate_open(it->spec.close_gate)) {
    // The entry is moved out before it is erased, because the surface and barrier ids are still
    // needed, and its hook and key handler are destroyed only after the stack is consistent again.
    OverlayEntry entry = std::move(*it);
    rt_.stack.erase(it);
    qc::controller_remove_widget(c_, entry.surface);
    if (entry.barrier) qc::controller_remove_widget(c_, *entry.barrier);
    std::vector<DismissCallback> callbacks;
    {
      // The lock covers only the collecting. Matching callbacks are moved out and their slots
      // erased in one locked step, so each is taken once; posting waits until the lock is
      // released.
      RankedLockGuard g(h_.dismissals->m, kDismissalLockRank);
      auto& list = h_.dismissals->callbacks;
      for (auto& [oid, cb] : list) {
        if (oid == id) callbacks.push_back(std::move(cb));
      }
      std::erase_if(list, [&](const auto& p) { return p.first == id; });
    }
    for (DismissCallback& cb : callbacks) {
      // The callbacks are posted, not called, because the runtime lock is held here and a callback
      // may want to open or close overlays. An empty callback is skipped when the job runs.
      overlay_post_completion(h_, [cb = std::move(cb)](const OverlayHandles&) {
        if (cb) cb();
      });
    }
  }
  text_selection_forget_overlay(h_, id);
}

// Gives each entry its layers and frames again on every pass, so changes in viewport, anchor or
// stack position are picked up without a separate notice.
void Pass::place_all() {
  for (std::size_t i = 0; i < rt_.stack.size(); ++i) {
    OverlayEntry& e = rt_.stack[i];
    // Each stack position adds 10, which leaves room for the three layers of an entry. With a base
    // of 1000, the third entry gets 1020 for the barrier, 1021 for the surface and 1022 for the
    // content. A larger z base can still lift a lower entry above a higher one.
    const std::int32_t b = static_cast<std::int32_t>(e.spec.z_base) + static_cast<std::int32_t>(10 * i);
    if (e.barrier) {
      qc::controller_set_widget_frame(c_, *e.barrier, LayoutRect{{0, 0}, {2, 2}});
      qc::controller_set_layout(c_, *e.barrier, params(b, false, barrier_hit(e.spec)));
    }
    const LayoutRect surface = overlay_place_surface(e.spec.placement, vm_, c_);
    const LayoutRect content = overlay_content_frame(surface, e.spec.content_insets, vm_);
    // Dialogs set their own surface and content frames in the hook, so the placed frames are not
    // written to those widgets. The hook still receives them in its context.
    if (!e.hook_places_frames) {
      qc::controller_set_widget_frame(c_, e.surface, surface);
      qc::controller_set_widget_frame(c_, e.content, content);
    }
    qc::controller_set_layout(c_, e.surface, params(b + 1, true, e.spec.surface_layout_flag));
    qc::controller_set_layout(c_, e.content, params(b + 2, false, qc::kHitChildrenOnly));
    if (e.hook) {
      const OverlayFrameContext ctx{&h_, surface, content, e.id, e.surface, e.content, logical_size(surface, vm_),
                                    logical_size(content, vm_), vm_, rt_.passes};
      // The stack does not change while a hook runs (only the pass changes
      // it), so the entry reference stays valid.
      detail::guarded_call("an overlay per-frame hook", [&] { e.hook(c_, ctx); });
    }
  }
}

}  // namespace

// Returns a frame relative to the surface's centre. In a window 800 px wide one pixel is 0.0025,
// so insets of 20 left and 10 right shift the centre by 5 px, or 0.0125, to the right and take
// 0.075 off the width. Insets larger than the surface give a size of zero, not a negative one.
LayoutRect overlay_content_frame(const LayoutRect& s, const Edges& in, const ViewportMetrics& m) {
  const float ux = unit_x(m), uy = unit_y(m);
  const float w = std::max(s.size.x - (in.left + in.right) * ux, 0.0f);
  const float h = std::max(s.size.y - (in.top + in.bottom) * uy, 0.0f);
  // Window units grow upward: a larger top inset moves the centre down.
  return {{(in.left - in.right) / 2 * ux, (in.bottom - in.top) / 2 * uy}, {w, h}};
}

// Stacks rows downward from the top edge of the content, in window units where down is negative.
// With a content height of 0.4, a pixel of 0.0025, rows of 40 px and a gap of 4 px, the first
// centre is 0.2 - 0.05 = 0.15, and the next row starts at 0.09 with its centre at 0.04. Rows that
// do not fit simply continue below the content frame.
void overlay_rows_layout(qc::Controller& c, const OverlayFrameContext& ctx,
                         const std::vector<std::pair<WidgetId, float>>& rows, float gap) {
  const ViewportMetrics& m = ctx.viewport;
  const float uy = unit_y(m);
  // Rows are never narrower than 120 logical pixels, even if the content frame is.
  const float width = std::max(ctx.content_frame.size.x, 120.0f * qc::logical_to_ndc_x(1.0f, m));
  float top = ctx.content_frame.size.y / 2;  // relative to the container centre
  for (const auto& [id, height] : rows) {
    const float h = height * uy;
    qc::controller_set_widget_frame(c, id, LayoutRect{{0, top - h / 2}, {width, h}});
    top -= h + gap * uy;
  }
}

// The steps of one frame, to be called outside any running pass: the runtime mutex cannot be
// locked twice by one thread, so the check comes before everything else.
void overlay_runtime_frame_pass(const OverlayHandles& h, qc::Controller& c) {
  detail::check_not_in_pass(h, "overlay_runtime_frame_pass");
  // 1. Layout first when it is dirty, so anchors and selections are current.
  if (c.needs_layout) qc::controller_flush_layout(c);

  // 2. A selection claim stays only while its owner has focus and a selection.
  // Selection claims change on the UI thread only, so a pass that starts with
  // no claim and nothing to close has no menus to close in step 6 either
  // (ids a hook adds meanwhile wait for the next pass).
  bool selection_idle;
  {
    // The claim is copied under the selection lock and judged after its release, so the focus and
    // text queries run without that lock.
    std::uint8_t state;
    WidgetId owner;
    std::uint64_t token;
    {
      RankedLockGuard g(h.selection->m, kSelectionLockRank);
      state = h.selection->sel.state;
      owner = h.selection->sel.owner;
      token = h.selection->sel.owner_token;
      // Read before the claim may be ended below. An ended claim was not idle, so step 6 still
      // runs and can close the menus it leaves behind in this same pass.
      selection_idle = state == kSelectionNone && h.selection->sel.to_close.empty();
    }
    if (state != kSelectionNone) {
      const bool keep = c.focused == owner && text_selection_info_in_window(c, owner).has_value();
      if (!keep) text_selection_end_claim(h, owner, token);
    }
  }

  std::vector<OverlayCommand> commands;
  {
    // 3. The runtime stays locked through the drain, placement and the
    // selection closes; nothing called from here may lock it again.
    RankedUniqueLock<std::mutex> lock(h.runtime->m, kRuntimeLockRank);
    // Set only once the lock is held. The scope on the next line undoes both, including when a
    // step throws.
    detail::set_pass_runtime(h.runtime.get());
    PassScope scope{lock};
    Pass pass(h, c);
    OverlayRuntime& rt = h.runtime->rt;
    // Counted before the commands run, so a dialog laid out while opening sees the same pass
    // number as in the placement step.
    ++rt.passes;

    // 4. Commands in queue order. A builder cannot queue (it would need the
    // lock), so the queue is fixed for the drain.
    // The queue starts again with the room the drained one needed: threads
    // queueing while the drain runs do not grow it step by step under the lock.
    commands.swap(rt.commands);
    rt.commands.reserve(commands.size());
    for (OverlayCommand& cmd : commands) pass.carry_out(cmd);

    // 5. Placement and per-frame hooks, bottom to top.
    pass.place_all();

    // 6. Selection menus asked to close.
    std::vector<OverlayId> to_close;
    if (!selection_idle) {
      RankedLockGuard g(h.selection->m, kSelectionLockRank);
      // The list is taken under the selection lock, but the closes run after its release, since
      // close_id goes on to text_selection_forget_overlay. A moved-from vector has no guaranteed
      // content, hence the explicit clear.
      to_close = std::move(h.selection->sel.to_close);
      h.selection->sel.to_close.clear();
      note_selection_taken(*h.selection);
    }
    for (OverlayId id : to_close) pass.close_id(id);

    // Published after the selection closes, so the values describe the final stack of the pass;
    // topmost is 0 when the stack is empty. These are two separate stores, so a reader on another
    // thread may see one updated before the other.
    h.published->stack_len.store(rt.stack.size(), std::memory_order_release);
    h.published->topmost.store(rt.stack.empty() ? 0 : rt.stack.back().id, std::memory_order_release);
    // 7. The scope releases the lock.
  }
  // The drained commands' payloads die unlocked.
  commands.clear();

  // 8. Completion jobs with no lock held, in queue order.
  std::vector<CompletionJob> jobs;
  {
    RankedLockGuard g(h.completions->m, kCompletionLockRank);
    // The whole list is taken at once. A job that posts another adds to the shared list and not to
    // this one, so the new job waits for the next pass and the loop always ends.
    jobs = std::move(h.completions->jobs);
    h.completions->jobs.clear();
  }
  for (CompletionJob& job : jobs) {
    // Dismissal callbacks from close_id arrive here, with the runtime lock and the pass marker
    // already gone.
    if (job) detail::guarded_call("an overlay completion job", [&] { job(h); });
  }
}

// ---------------------------------------------------------------- menu rows

std::unique_ptr<quorrel_widgets::quorrel_button::QuorrelButton> make_overlay_button(std::string label,
                                                                                      quorrel_renderer::ButtonStyle style,
                                                                                      std::function<void()> action) {
  // The action is wrapped to fit the click signature, which drops the pointer position and frame.
  // An empty action is allowed and makes the click do nothing.
  auto button = std::make_unique<quorrel_widgets::quorrel_button::QuorrelButton>(std::move(label), std::move(style),
                                                                                 quorrel_widgets::system_clock());
  button->on_click = [action = std::move(action)](Vec2, const LayoutRect&) {
    if (action) action();
  };
  return button;
}

qc::TypeId128 OverlayMenuSeparator::type_id() const { return qc::widget_type_id<OverlayMenuSeparator>(); }

qc::PaintList OverlayMenuSeparator::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  // The line is one logical pixel thick, or as thick as the row if that is less, and covers 92
  // percent of the width: 184 px of a 200 px row.
  const float h = std::min(local.size.y, unit_y(m));
  l.rects.push_back(qc::plain_fill(0, 0, local.size.x * 0.92f, h, quorrel_widgets::linear_rgba({0.5f, 0.5f, 0.5f, 0.35f})));
  return l;
}

}  // namespace daxo::quorrel_overlay::runtime
