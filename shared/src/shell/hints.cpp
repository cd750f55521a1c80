/*
 * Keeps one anchored hint popup per slot in step with the shell, and decides from stored per-user
 * progress whether the first-event hint should show. Progress passes from secure storage through a
 * mutex-guarded process-wide cache, which remembers good values and, for a while, failures.
 * Loading and the forward-only save both hold that mutex while they call storage, so a user's read
 * and the decision based on it can't interleave with another caller's. The forward-only save then
 * raises an atomic flag and wakes the UI thread, and the flag is cleared by whoever takes the
 * request.
 */
#include "shell/hints.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <unordered_map>

#include "async_runtime/ui_wake.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/hint_bubble.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace {

// A failure at 100 s is answered from memory up to just before 130 s; at 130 s the `now <` test
// fails and storage is read again.
constexpr std::uint64_t kFailureMemoryNanos = 30'000'000'000;

struct ProgressCache {
  std::mutex lock;
  std::unordered_map<std::string, FirstEventProgress> values;
  // A failed read per user: the error and until when it stands.
  std::unordered_map<std::string, std::pair<std::string, Instant>> failures;
  // Counts read attempts, including failed ones, from both the load and the hint save. Clearing
  // the cache leaves it running.
  std::uint64_t reads = 0;
};

ProgressCache& cache() {
  static ProgressCache c;
  return c;
}

// The popup's content: the bubble, placed over the popup each frame and
// hidden while its anchor has no frame.
ov::PopupContentBuilder bubble_builder(std::string text, qc::WidgetId anchor, std::array<float, 4> m) {
  return [text = std::move(text), anchor, m](ov::PopupBuildContext& ctx) -> ov::OverlayFrameHook {
    qc::Controller& c = ctx.controller;
    // Pending layout is flushed first, because the bubble is built from the anchor's frame and
    // would otherwise point at an outdated position.
    if (c.needs_layout) qc::controller_flush_layout(c);
    const qc::LayoutRect frame = qc::controller_widget_frame(c, anchor).value_or(qc::LayoutRect{});
    ov::Edges margins{std::max(m[0], 12.0f), std::max(m[1], 12.0f), std::max(m[2], 12.0f), std::max(m[3], 12.0f)};
    const qc::WidgetId bubble = qc::controller_add_child_widget(
        c, ctx.content, {{0, 0}, ctx.content_frame.size}, {},
        std::make_unique<ov::QuorrelHintBubble>(text, frame, margins));
    return [bubble, anchor](qc::Controller& c2, const ov::OverlayFrameContext& f) {
      place_widget_in_rect(c2, bubble, {{0, 0}, f.content_frame.size});
      qc::controller_set_visible(c2, bubble, qc::controller_widget_frame(c2, anchor).has_value());
    };
  };
}

}  // namespace

bool panels_at_rest(const ShellState& s) {
  // The open flags alone don't suffice: a drawer with both flags false but drawer_progress at 0.4
  // still counts as moving.
  return !s.drawer_open && !s.drawer_visible && !s.search_open && !s.search_visible && !(s.drawer_progress > 0) &&
         !(s.search_progress > 0);
}

void sync_hint_bubble(HintBubbleSlot& slot, const ov::OverlayHandles* overlay, std::optional<qc::WidgetId> anchor,
                      bool show, Insets bounds, std::string_view text) {
  const std::array<float, 4> margins{bounds.left + 12, bounds.right + 12, bounds.top + 12, bounds.bottom + 12};
  // Held through close, open and the record update, so two callers can't both find the slot empty
  // and open two popups.
  std::lock_guard g(slot.lock);
  if (slot.bubble) {
    const OpenHintBubble& b = *slot.bubble;
    const bool same = show && anchor && b.anchor == *anchor && b.text == text && b.margins == margins;
    if (same && overlay && ov::overlay_is_open(*overlay, b.overlay)) return;
    // A popup that matches but is no longer open skips this close; its record is dropped below and
    // a new popup is opened.
    if (!same && overlay) ov::overlay_close(*overlay, b.overlay);
    slot.bubble.reset();
  }
  if (!show || !anchor || !overlay) return;
  ov::OverlaySpec spec;
  spec.placement.mode = ov::kPlaceInset;
  spec.surface_layout_flag = 0;  // taps pass through to the window
  spec.z_base = 800;
  const ov::OverlayId id = ov::overlay_open_popup(*overlay, spec, bubble_builder(std::string(text), *anchor, margins));
  wake_ui_thread();
  slot.bubble = OpenHintBubble{std::string(text), id, *anchor, margins};
}

std::string first_event_storage_key(std::string_view user_key) {
  return "tovracal.first_event." + std::string(user_key);
}

daxo::Result<FirstEventProgress> parse_first_event_progress(std::string_view text) {
  // The last argument turns exceptions off, so malformed text gives a discarded value that becomes
  // an error result.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return daxo::make_error_static("first-event progress is not JSON");
  std::string name;
  if (j.is_string()) {
    name = j.get<std::string>();
  } else if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
    name = j.begin().key();
  } else {
    return daxo::make_error_static("first-event progress has an unknown form");
  }
  // Matching is exact and case-sensitive; another spelling is an error rather than NotStarted, so
  // damaged data doesn't restart the hint.
  if (name == "NotStarted") return FirstEventProgress::NotStarted;
  if (name == "AwaitingEvent") return FirstEventProgress::AwaitingEvent;
  if (name == "Complete") return FirstEventProgress::Complete;
  return daxo::make_error_static("first-event progress names no known state");
}

daxo::Result<FirstEventProgress> load_first_event_progress(std::string_view user_key, const SecureRead& read,
                                                           Instant now) {
  ProgressCache& c = cache();
  // The mutex is not recursive and stays held during `read`, so the reader must not call back into
  // the functions that use this cache.
  std::lock_guard g(c.lock);
  const std::string key(user_key);
  if (auto it = c.values.find(key); it != c.values.end()) return it->second;
  if (auto it = c.failures.find(key); it != c.failures.end()) {
    if (now < it->second.second) return daxo::make_error_owned(it->second.first);
    c.failures.erase(it);
  }
  ++c.reads;
  daxo::Result<std::optional<std::string>> stored = read(first_event_storage_key(user_key));
  // A successful read that finds no entry keeps this NotStarted, which is then cached like a
  // stored value.
  daxo::Result<FirstEventProgress> progress = FirstEventProgress::NotStarted;
  if (!stored.ok()) {
    progress = stored.error();
  } else if (stored.value()) {
    progress = parse_first_event_progress(*stored.value());
  }
  if (!progress.ok()) {
    c.failures[key] = {progress.error().to_string(), qc::instant_add_nanos(now, kFailureMemoryNanos)};
    return progress;
  }
  c.values[key] = progress.value();
  return progress;
}

daxo::Status save_first_event_progress(std::string_view user_key, FirstEventProgress progress,
                                       const SecureWrite& write) {
  // Indexed by the enum's numeric value, so the order must follow 0, 1, 2. The inner quotes make
  // each entry a JSON string that parse_first_event_progress accepts.
  static constexpr const char* kNames[] = {"\"NotStarted\"", "\"AwaitingEvent\"", "\"Complete\""};
  daxo::Status written = write(first_event_storage_key(user_key), kNames[static_cast<std::size_t>(progress)]);
  // A failed write returns before the cache is touched, so the cache never runs ahead of storage
  // here.
  if (!written.ok()) return written;
  ProgressCache& c = cache();
  std::lock_guard g(c.lock);
  c.values[std::string(user_key)] = progress;
  c.failures.erase(std::string(user_key));
  return daxo::ok_status();
}

namespace {
// Several saves before the next take collapse into a single request.
std::atomic<bool> g_first_event_update{false};
}  // namespace

void save_first_event_hint_progress(std::string_view user_key, bool complete, const SecureRead& read,
                                    const SecureWrite& write) {
  if (user_key.empty()) return;
  if (read && write) {
    ProgressCache& c = cache();
    std::lock_guard g(c.lock);
    const std::string key(user_key);
    daxo::Result<FirstEventProgress> current = FirstEventProgress::NotStarted;
    // Only good values are consulted here: a remembered failure doesn't stop a save from trying
    // storage again.
    if (auto it = c.values.find(key); it != c.values.end()) {
      current = it->second;
    } else {
      ++c.reads;
      daxo::Result<std::optional<std::string>> stored = read(first_event_storage_key(user_key));
      if (!stored.ok()) {
        current = stored.error();
      } else if (stored.value()) {
        current = parse_first_event_progress(*stored.value());
      }
    }
    if (!current.ok()) {
      DAXO_LOG(Warn, "daxo_app_shared::event_onboarding",
               "Could not save first-event hint progress: " + current.error().to_string());
    } else {
      // NotStarted with `complete` false gives AwaitingEvent; Complete with `complete` false stays
      // Complete, equals the current value and causes no write.
      const FirstEventProgress target = complete || current.value() == FirstEventProgress::Complete
                                            ? FirstEventProgress::Complete
                                            : FirstEventProgress::AwaitingEvent;
      if (target != current.value()) {
        const char* text = target == FirstEventProgress::Complete ? "\"Complete\"" : "\"AwaitingEvent\"";
        if (daxo::Status st = write(first_event_storage_key(user_key), text); !st) {
          DAXO_LOG(Warn, "daxo_app_shared::event_onboarding",
                   "Could not save first-event hint progress: " + st.error().to_string());
        } else {
          c.values[key] = target;
          c.failures.erase(key);
        }
      }
    }
  }
  // Set before the wake so the woken thread finds it. This also runs when nothing changed or the
  // storage step failed.
  g_first_event_update.store(true);
  wake_ui_thread();
}

void save_first_event_hint_progress(std::string_view user_key, bool complete) {
  std::shared_ptr<const daxo::quorrel_app::native_services::NativeServices> services = native_services();
  SecureRead read;
  SecureWrite write;
  // Without storage both functions stay empty, which the overload below detects and skips.
  // Otherwise each lambda captures its own copy of the storage handle.
  if (services && services->secure_storage) {
    read = [storage = services->secure_storage](std::string_view key) { return storage->read(key); };
    write = [storage = services->secure_storage](std::string_view key, std::string_view value) {
      return storage->write(key, value);
    };
  }
  save_first_event_hint_progress(user_key, complete, read, write);
}

// Reading and clearing are one atomic step, so a request raised in between can't be lost and only
// one caller receives it.
bool take_first_event_update_request() { return g_first_event_update.exchange(false); }

void first_event_progress_cache_clear() {
  ProgressCache& c = cache();
  std::lock_guard g(c.lock);
  c.values.clear();
  c.failures.clear();
}

std::uint64_t first_event_storage_reads() {
  ProgressCache& c = cache();
  std::lock_guard g(c.lock);
  return c.reads;
}

bool first_event_hint_wanted(const ShellState& s, const FirstEventHintInputs& in) {
  bool awaiting = false;
  if (in.ready_user_key && in.read) {
    // Runs before the page and panel checks, so progress is loaded and cached even while the hint
    // can't show. A load error counts as not awaiting.
    daxo::Result<FirstEventProgress> p = load_first_event_progress(*in.ready_user_key, in.read, in.now);
    awaiting = p.ok() && p.value() == FirstEventProgress::AwaitingEvent && !in.no_calendars;
  }
  return in.chrome_shown && is_calendar_page(s.page) && awaiting && panels_at_rest(s);
}

}  // namespace daxo_app_shared::shell
