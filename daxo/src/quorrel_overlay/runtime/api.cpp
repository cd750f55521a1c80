/*
 * Queues overlay requests from callers and answers questions about overlay state, without applying
 * the requests itself. Opening, replacing and closing append commands to the runtime cell under
 * its lock and then wake the UI; openers get their id back at once. Completion jobs, dismissal
 * callbacks and the text selection claim live in separate cells with their own locks, while the
 * published stack length and topmost id are read as atomics. Functions that take the runtime lock
 * first abort if the calling thread is inside a pass over the same runtime.
 */
#include "quorrel_overlay/runtime/api.hpp"

#include <algorithm>
#include <string>

#include "quorrel_base/abort.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_overlay::runtime {

// No function here holds two of these locks at once; has_pending_overlay_commands releases the
// runtime lock before it takes the completion lock.
const LockRank kRuntimeLockRank{20, "overlay runtime"};
const LockRank kSelectionLockRank{30, "text selection runtime"};
const LockRank kCompletionLockRank{30, "overlay completion queue"};
const LockRank kDismissalLockRank{30, "overlay dismissal callbacks"};

namespace detail {
namespace {
// Per thread, so a pass on one thread does not make calls from other threads abort; those just
// wait for the lock. Null means that no pass is marked on this thread.
thread_local const RuntimeCell* t_pass_runtime = nullptr;
}

// The mark stays until it is set again, so it has to be cleared with null when the pass ends, or
// later calls on this thread for the same runtime abort.
void set_pass_runtime(const RuntimeCell* cell) { t_pass_runtime = cell; }
const RuntimeCell* pass_runtime() { return t_pass_runtime; }

// Turns what would be a second lock of a mutex this thread already holds into an abort that names
// the operation. Cells are compared by address, so calls for another window's runtime go through
// during a pass.
void check_not_in_pass(const OverlayHandles& h, const char* operation) {
  if (t_pass_runtime != nullptr && t_pass_runtime == h.runtime.get()) {
    std::string msg(operation);
    msg += " called while the overlay pass holds this window's runtime";
    abort_with(msg);
  }
}

// Being noexcept, it ends the process even if building the message throws.
void die_from_exception(const char* what, const char* detail_text) noexcept {
  std::string msg = "uncaught exception in ";
  msg += what;
  msg += ": ";
  msg += detail_text;
  abort_with(msg);
}
}  // namespace detail

SharedFlagHandle shared_flag_new(bool initial) { return std::make_shared<SharedFlag>(initial); }

// Each factory sets the mode and the fields belonging to it; the remaining fields keep their
// defaults, so a reader should look at mode before trusting a field.
Placement Placement::anchored(const Anchor& anchor, Size2 size, std::uint8_t side, std::uint8_t cross,
                              float gap, Edges margins, Size2 min_size) {
  Placement p;
  p.mode = kPlaceAnchored;
  p.anchor = anchor;
  p.size = size;
  p.side = side;
  p.cross = cross;
  p.gap = gap;
  p.margins = margins;
  p.min_size = min_size;
  return p;
}
Placement Placement::at_point(Vec2 point, Size2 size) {
  Placement p;
  p.mode = kPlaceAtPoint;
  p.point = point;
  p.size = size;
  return p;
}
Placement Placement::inset(Edges insets) {
  Placement p;
  p.mode = kPlaceInset;
  p.insets = insets;
  return p;
}
Placement Placement::docked(std::uint8_t edge, float extent, float offset) {
  Placement p;
  p.mode = kPlaceDocked;
  p.edge = edge;
  p.extent = extent;
  p.offset = offset;
  return p;
}
Placement Placement::rect(Vec2 centre, Size2 size) {
  Placement p;
  p.mode = kPlaceRect;
  p.rect_center = centre;
  p.size = size;
  return p;
}

OverlayCommandKind overlay_command_kind(const OverlayCommand& c) {
  // Indexed by the variant's index, so this order must match the order of the alternatives in
  // OverlayCommand. Adding or moving an alternative means changing both.
  static constexpr OverlayCommandKind kinds[] = {
      OverlayCommandKind::OpenPopup, OverlayCommandKind::Open,     OverlayCommandKind::Replace,
      OverlayCommandKind::OpenSized, OverlayCommandKind::OpenMenu, OverlayCommandKind::Close,
      OverlayCommandKind::Redraw,    OverlayCommandKind::SelectionMenuAction,
      OverlayCommandKind::DismissTopmost,
  };
  return kinds[c.index()];
}

// Each call makes new cells, so handles from two calls share no state.
OverlayHandles app_runtime_new() {
  OverlayHandles h;
  h.runtime = std::make_shared<RuntimeCell>();
  h.selection = std::make_shared<SelectionCell>();
  h.completions = std::make_shared<CompletionCell>();
  h.dismissals = std::make_shared<DismissalCell>();
  h.published = std::make_shared<PublishedTop>();
  return h;
}

namespace {

// Some alternatives are held through unique_ptr and others directly. For a pointer this more
// specialised overload wins, so visitors see the plain command type either way.
template <class T>
const T& unbox(const std::unique_ptr<T>& p) {
  return *p;
}
template <class T>
const T& unbox(const T& v) {
  return v;
}

void wake() { quorrel_app::runtime::request_ui_wake(); }

// Appends one command; `make` receives the next id (for openers) and builds it.
template <class Make>
OverlayId enqueue_opening(const OverlayHandles& h, const char* op, Make&& make) {
  detail::check_not_in_pass(h, op);
  OverlayId id = 0;
  {
    RankedLockGuard g(h.runtime->m, kRuntimeLockRank);
    // The id is taken and the command queued under one lock, so openers stand in the queue in id
    // order even when several threads open at once.
    id = h.runtime->rt.next_id++;
    h.runtime->rt.commands.push_back(make(id));
  }
  // Waking after the lock is released spares the woken thread from waiting on it.
  wake();
  return id;
}

void enqueue(const OverlayHandles& h, const char* op, OverlayCommand command) {
  detail::check_not_in_pass(h, op);
  {
    RankedLockGuard g(h.runtime->m, kRuntimeLockRank);
    h.runtime->rt.commands.push_back(std::move(command));
  }
  wake();
}

}  // namespace

OverlayId overlay_open(const OverlayHandles& h, OverlaySpec spec, DialogOptions options) {
  return enqueue_opening(h, "overlay_open", [&](OverlayId id) -> OverlayCommand {
    // Moving out of the reference captures is sound because the builder runs exactly once, before
    // enqueue_opening returns.
    return std::make_unique<OpenCommand>(OpenCommand{id, std::move(spec), std::move(options)});
  });
}

void overlay_replace(const OverlayHandles& h, OverlayId id, OverlaySpec spec, DialogOptions options) {
  enqueue(h, "overlay_replace", std::make_unique<ReplaceCommand>(ReplaceCommand{id, std::move(spec), std::move(options)}));
}

OverlayId overlay_open_menu(const OverlayHandles& h, OverlaySpec spec, MenuSpec menu) {
  return enqueue_opening(h, "overlay_open_menu", [&](OverlayId id) -> OverlayCommand {
    return std::make_unique<OpenMenuCommand>(OpenMenuCommand{id, std::move(spec), std::move(menu)});
  });
}

OverlayId overlay_open_popup(const OverlayHandles& h, OverlaySpec spec, PopupContentBuilder builder) {
  return enqueue_opening(h, "overlay_open_popup", [&](OverlayId id) -> OverlayCommand {
    return std::make_unique<OpenPopupCommand>(OpenPopupCommand{id, std::move(builder), std::move(spec)});
  });
}

OverlayId overlay_open_sized_content(const OverlayHandles& h, std::unique_ptr<qc::QuorrelWidget> content,
                                     Size2 min_size, Size2 preferred_size, bool aspect_lock,
                                     float aspect_ratio, Edges margins, std::uint8_t lift) {
  return enqueue_opening(h, "overlay_open_sized_content", [&](OverlayId id) -> OverlayCommand {
    auto c = std::make_unique<OpenSizedCommand>();
    c->id = id;
    c->aspect_lock = aspect_lock;
    c->aspect_ratio = aspect_ratio;
    c->content = std::move(content);
    c->min_size = min_size;
    c->preferred_size = preferred_size;
    c->margins = margins;
    c->lift = lift;
    return c;
  });
}

void overlay_close(const OverlayHandles& h, OverlayId id) { enqueue(h, "overlay_close", CloseCommand{id}); }

void overlay_enqueue_handle_command(const OverlayHandles& h, WidgetId widget) {
  enqueue(h, "overlay_enqueue_handle_command", RedrawCommand{widget});
}

void overlay_selection_menu_action(const OverlayHandles& h, WidgetId widget, std::uint8_t action) {
  enqueue(h, "overlay_selection_menu_action", SelectionMenuActionCommand{widget, action});
}

void overlay_dismiss_topmost(const OverlayHandles& h) {
  enqueue(h, "overlay_dismiss_topmost", DismissTopmostCommand{});
}

// Touches only the completion cell, so it needs no pass check and can be called while a pass holds
// the runtime.
void overlay_post_completion(const OverlayHandles& h, CompletionJob job) {
  {
    RankedLockGuard g(h.completions->m, kCompletionLockRank);
    h.completions->jobs.push_back(std::move(job));
  }
  wake();
}

void overlay_on_dismiss(const OverlayHandles& h, OverlayId id, DismissCallback callback) {
  RankedLockGuard g(h.dismissals->m, kDismissalLockRank);
  // Registering twice for one id keeps both callbacks, in order. Nothing is queued for the UI, so
  // there is no wake.
  h.dismissals->callbacks.emplace_back(id, std::move(callback));
}

bool has_pending_overlay_commands(const OverlayHandles& h) {
  detail::check_not_in_pass(h, "has_pending_overlay_commands");
  {
    RankedLockGuard g(h.runtime->m, kRuntimeLockRank);
    if (!h.runtime->rt.commands.empty()) return true;
  }
  RankedLockGuard g(h.completions->m, kCompletionLockRank);
  return !h.completions->jobs.empty();
}

// Looks at the stack alone, so an overlay still waiting in the queue does not count, nor does one
// that is neither modal nor dismissible in either way.
bool overlay_has_open(const OverlayHandles& h) {
  detail::check_not_in_pass(h, "overlay_has_open");
  RankedLockGuard g(h.runtime->m, kRuntimeLockRank);
  for (const OverlayEntry& e : h.runtime->rt.stack) {
    if (e.spec.modal || e.spec.dismiss_on_outside_tap || e.spec.dismissible) return true;
  }
  return false;
}

// Answers as if the queued commands had already run, by replaying them on a small copy of the
// stack. With 1 on the stack and "open 2, close 1" queued, 1 is reported closed and 2 open. The
// real stack and queue are not changed.
bool overlay_is_open(const OverlayHandles& h, OverlayId id) {
  detail::check_not_in_pass(h, "overlay_is_open");
  struct Triple {
    OverlayId id;
    bool dismissible;
    SharedFlagHandle gate;
  };
  std::vector<Triple> list;
  // Declared after the list, so the lock is released before the remaining gate handles are
  // destroyed.
  RankedLockGuard g(h.runtime->m, kRuntimeLockRank);
  const OverlayRuntime& rt = h.runtime->rt;
  list.reserve(rt.stack.size() + rt.commands.size());
  for (const OverlayEntry& e : rt.stack) list.push_back({e.id, e.spec.dismissible, e.spec.close_gate});
  for (const OverlayCommand& c : rt.commands) {
    std::visit(
        [&](const auto& boxed) {
          const auto& cmd = unbox(boxed);
          using T = std::decay_t<decltype(cmd)>;
          if constexpr (std::is_same_v<T, OpenPopupCommand> || std::is_same_v<T, OpenCommand> ||
                        std::is_same_v<T, OpenMenuCommand>) {
            list.push_back({cmd.id, cmd.spec.dismissible, cmd.spec.close_gate});
          } else if constexpr (std::is_same_v<T, OpenSizedCommand>) {
            // Sized content carries no spec, so it counts as dismissible and has no gate.
            list.push_back({cmd.id, true, nullptr});
          } else if constexpr (std::is_same_v<T, ReplaceCommand>) {
            auto it = std::find_if(list.begin(), list.end(), [&](const Triple& t) { return t.id == cmd.id; });
            // A replacement keeps the entry's place in the order. It has no effect when the id is
            // absent or the present gate is shut.
            if (it != list.end() && gate_open(it->gate)) {
              it->dismissible = cmd.spec.dismissible;
              it->gate = cmd.spec.close_gate;
            }
          } else if constexpr (std::is_same_v<T, CloseCommand>) {
            std::erase_if(list, [&](const Triple& t) { return t.id == cmd.id && gate_open(t.gate); });
          } else if constexpr (std::is_same_v<T, DismissTopmostCommand>) {
            // Scans from the top down to the first entry that is dismissible or shut. A shut one
            // stops the scan with nothing removed, while open entries that are not dismissible are
            // skipped, so one further down can be the one dismissed.
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
              const bool shut = !gate_open(it->gate);
              if (it->dismissible || shut) {
                // A reverse iterator's base lies one element past it, hence the step before
                // base(). The erase invalidates the iterators, so the loop must end here.
                if (!shut) list.erase(std::next(it).base());
                break;
              }
            }
          }
        },
        c);
  }
  return std::any_of(list.begin(), list.end(), [&](const Triple& t) { return t.id == id; });
}

// Reads the published value without a lock or pass check, so it works during a pass, but queued
// commands are not reflected in it.
std::size_t overlay_stack_len(const OverlayHandles& h) {
  return h.published->stack_len.load(std::memory_order_acquire);
}

std::optional<OverlayId> overlay_topmost_id(const OverlayHandles& h) {
  const OverlayId id = h.published->topmost.load(std::memory_order_acquire);
  // Zero stands for no overlay.
  if (id == 0) return std::nullopt;
  return id;
}

// ---------------------------------------------------------------- selection claim

namespace {
// Call with the selection lock held after each change to state, menu or to_close; a stale false
// would make text_selection_forget_overlay skip its cleanup.
void note_menu_refs(SelectionCell& cell) {
  const TextSelectionRuntime& s = cell.sel;
  cell.refers_to_menus.store((s.state == kSelectionOpen && s.menu != 0) || !s.to_close.empty(),
                             std::memory_order_release);
}
}  // namespace

bool text_selection_set_menu(const OverlayHandles& h, WidgetId owner, std::uint64_t token, OverlayId menu) {
  RankedLockGuard g(h.selection->m, kSelectionLockRank);
  TextSelectionRuntime& s = h.selection->sel;
  // A token from an earlier claim is refused: if an owner claimed with 5 and again with 6, a late
  // call with 5 returns false and the newer claim is untouched.
  if (s.state == kSelectionNone || s.owner != owner || s.owner_token != token) return false;
  s.state = kSelectionOpen;
  s.menu = menu;
  note_menu_refs(*h.selection);
  return true;
}

bool text_selection_owned_by(const OverlayHandles& h, WidgetId owner, std::uint64_t token) {
  RankedLockGuard g(h.selection->m, kSelectionLockRank);
  const TextSelectionRuntime& s = h.selection->sel;
  return s.state != kSelectionNone && s.owner == owner && s.owner_token == token;
}

void text_selection_forget_overlay(const OverlayHandles& h, OverlayId menu) {
  // Skips the lock when no menu is referred to, which keeps closing unrelated overlays cheap.
  if (!h.selection->refers_to_menus.load(std::memory_order_acquire)) return;
  RankedLockGuard g(h.selection->m, kSelectionLockRank);
  TextSelectionRuntime& s = h.selection->sel;
  std::erase(s.to_close, menu);
  if (s.state == kSelectionOpen && s.menu == menu) {
    s.state = kSelectionNone;
    s.menu = 0;
  }
  note_menu_refs(*h.selection);
}

std::uint64_t text_selection_begin_claim(const OverlayHandles& h, WidgetId owner) {
  RankedLockGuard g(h.selection->m, kSelectionLockRank);
  TextSelectionRuntime& s = h.selection->sel;
  // The previous claim's menu is put on to_close rather than closed here, since that would need
  // the runtime cell.
  if (s.state == kSelectionOpen && s.menu != 0) s.to_close.push_back(s.menu);
  s.state = kSelectionOpening;
  s.menu = 0;
  s.owner = owner;
  s.owner_token = s.token_counter;
  // The counter stops at its maximum instead of wrapping round to tokens issued long ago.
  if (s.token_counter != UINT64_MAX) ++s.token_counter;
  note_menu_refs(*h.selection);
  return s.owner_token;
}

std::optional<std::pair<std::uint8_t, OverlayId>> text_selection_end_claim(const OverlayHandles& h, WidgetId owner,
                                                                           std::uint64_t token) {
  RankedLockGuard g(h.selection->m, kSelectionLockRank);
  TextSelectionRuntime& s = h.selection->sel;
  if (s.state == kSelectionNone || s.owner != owner || s.owner_token != token) return std::nullopt;
  // Copied before the state is cleared, so the caller learns what the claim held.
  const std::pair<std::uint8_t, OverlayId> previous{s.state, s.menu};
  if (s.state == kSelectionOpen && s.menu != 0 &&
      std::find(s.to_close.begin(), s.to_close.end(), s.menu) == s.to_close.end()) {
    s.to_close.push_back(s.menu);
  }
  s.state = kSelectionNone;
  s.menu = 0;
  note_menu_refs(*h.selection);
  return previous;
}

std::optional<qc::TextSelectionInfo> text_selection_info_in_window(qc::Controller& c, WidgetId owner) {
  // Pending layout is settled first; otherwise the frame read next could be out of date.
  if (c.needs_layout) qc::controller_flush_layout(c);
  const std::optional<LayoutRect> frame = qc::controller_widget_frame(c, owner);
  qc::WidgetNode* n = c.node(owner);
  if (!frame || !n) return std::nullopt;
  // The widget is asked in its own coordinates, with its centre at the origin.
  const LayoutRect local{{0, 0}, n->frame.size};
  std::optional<qc::TextSelectionInfo> info = n->widget->text_selection_info(local, c.metrics);
  if (!info) return std::nullopt;
  // Shifts a rectangle into window coordinates by the widget's centre: one centred at (-10, 4) in
  // a widget centred at (200, 100) moves to (190, 104). Sizes stay the same. Any rectangle left
  // out of the calls below would stay in widget coordinates.
  auto move = [&](LayoutRect& r) {
    r.center.x += frame->center.x;
    r.center.y += frame->center.y;
  };
  for (LayoutRect& r : info->selection_rects) move(r);
  move(info->start_handle.rect);
  move(info->end_handle.rect);
  move(info->caret.rect);
  move(info->menu_anchor.rect);
  return info;
}

}  // namespace daxo::quorrel_overlay::runtime
