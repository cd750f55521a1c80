/*
 * Turns navigation codes into focus moves and activations, and finds the overlay that takes them.
 * overlay_focus_navigate works on a copied list of ids and looks each entry up again under the
 * lock, because a handler may change the stack. A handler from overlay_focus_handler keeps its
 * position between keys, and returning false passes the key on to the next overlay down.
 */
#include "quorrel_overlay/runtime/focus.hpp"

#include <atomic>

#include "quorrel_controller/input.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace {
std::atomic<TextInputPredicate> g_text_input{nullptr};
}

void set_text_input_predicate(TextInputPredicate predicate) { g_text_input.store(predicate); }

bool overlay_widget_is_text_input(const qc::QuorrelWidget& w) {
  // Loaded once, so the null check and the call use the same pointer even if another is installed
  // meanwhile.
  const TextInputPredicate p = g_text_input.load();
  return p != nullptr && p(w);
}

bool overlay_activate_widget(qc::Controller& c, WidgetId id) {
  // Layout comes first because the activation point is taken from the widget's frame.
  if (c.needs_layout) qc::controller_flush_layout(c);
  const std::optional<LayoutRect> frame = qc::controller_widget_frame(c, id);
  if (!frame) return false;
  return qc::controller_activate_widget_at(c, id, frame->center);
}

OverlayKeyHandler overlay_focus_handler(OverlayFocusState state, bool popup) {
  return [st = std::move(state), popup](qc::Controller& c, std::uint8_t code) mutable -> bool {
    const std::size_t m = st.focusables.size();
    // With nothing to focus every code is refused, Enter included, even when a default widget is
    // set.
    if (m == 0) return false;
    if (popup && (code == kNavLeft || code == kNavRight)) return false;
    if (code == kNavActivate) {
      const qc::QuorrelWidget* focused = c.focused ? c.widget(*c.focused) : nullptr;
      if (!focused) {
        if (st.enter_activates_default) return overlay_activate_widget(c, st.default_widget);
        if (st.current) return overlay_activate_widget(c, st.focusables[*st.current]);
        return false;
      }
      // Enter in a text input goes to the default widget only while that one has a frame;
      // otherwise the current entry is activated.
      if (overlay_widget_is_text_input(*focused) && st.enter_activates_default &&
          qc::controller_widget_frame(c, st.default_widget)) {
        return overlay_activate_widget(c, st.default_widget);
      }
      if (st.current) return overlay_activate_widget(c, st.focusables[*st.current]);
      return false;
    }
    std::size_t next = 0;
    if (st.current && *st.current < m) {
      // Moves wrap around: among three widgets, next from index 2 gives 0 and previous from 0
      // gives 2. Unknown codes return before the focus is touched.
      const std::size_t u = *st.current;
      switch (code) {
        case kNavNext:
        case kNavRight: next = (u + 1) % m; break;
        case kNavFirst: next = 0; break;
        case kNavLast: next = m - 1; break;
        case kNavPrevious:
        case kNavLeft: next = u == 0 ? m - 1 : u - 1; break;
        default: return false;
      }
      qc::controller_set_focused(c, st.focusables[u], false);
    } else {
      switch (code) {
        case kNavNext:
        case kNavRight:
        case kNavFirst: next = 0; break;
        case kNavPrevious:
        case kNavLeft:
        case kNavLast: next = m - 1; break;
        default: return false;
      }
    }
    st.current = next;
    qc::controller_focus_widget(c, st.focusables[next]);
    return true;
  };
}

bool overlay_focus_navigate(const OverlayHandles& h, qc::Controller& c, std::uint8_t key) {
  detail::check_not_in_pass(h, "overlay_focus_navigate");
  std::vector<OverlayId> ids;
  {
    RankedLockGuard g(h.runtime->m, kRuntimeLockRank);
    const auto& stack = h.runtime->rt.stack;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) ids.push_back(it->id);
  }
  // Call it with the lock held, and do not keep the pointer after release: the stack may change.
  auto find = [&](OverlayId id) -> OverlayEntry* {
    for (OverlayEntry& e : h.runtime->rt.stack) {
      if (e.id == id) return &e;
    }
    return nullptr;
  };
  for (OverlayId id : ids) {
    OverlayKeyHandler handler;
    {
      RankedLockGuard g(h.runtime->m, kRuntimeLockRank);
      OverlayEntry* e = find(id);
      if (!e) continue;
      handler = std::move(e->key_handler);
      // Cleared explicitly, so a nested navigation during the call finds no handler here and moves
      // on.
      e->key_handler = nullptr;
    }
    if (!handler) continue;
    const bool taken = detail::guarded_call("an overlay key handler", [&] { return handler(c, key); });
    // Declared outside the locked block, so a handler that is no longer needed is destroyed after
    // the lock is released.
    OverlayKeyHandler dropped;
    {
      RankedLockGuard g(h.runtime->m, kRuntimeLockRank);
      if (OverlayEntry* e = find(id)) {
        dropped = std::move(e->key_handler);
        e->key_handler = std::move(handler);
      } else {
        dropped = std::move(handler);
      }
    }
    if (taken) return true;
  }
  return false;
}

}  // namespace daxo::quorrel_overlay::runtime
