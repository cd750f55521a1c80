// Runtime events: what other threads post to the UI thread's window event
// loop, and the process-wide proxy slot through which they post.
//
// The loop's channel is loop-agnostic: a queue plus a "signal the loop"
// function injected by whoever runs the loop (the window shell pushes its own
// wake-up event; tests pass a condition-variable notifier).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::runtime {

struct NativeWindowRequest;  // quorrel_events/window_request.hpp

enum class RuntimeUserEventKind : std::uint8_t {
  Wake = 0,
  RenderContext = 1,
  RenderCompletion = 2,
  FrameClockTick = 3,
  WindowRequest = 4,
};

struct RuntimeUserEvent {
  RuntimeUserEventKind kind = RuntimeUserEventKind::Wake;
  // RenderContext: 1 the context's renderer was created, 0 its device health changed.
  std::uint8_t flag = 0;
  // RenderContext: the render context id; RenderCompletion: the executor id.
  std::uint64_t id = 0;
  // WindowRequest only.
  std::shared_ptr<const NativeWindowRequest> window_request;

  static RuntimeUserEvent wake() { return {}; }
  static RuntimeUserEvent render_context(bool created, std::uint64_t context_id) {
    return {RuntimeUserEventKind::RenderContext, static_cast<std::uint8_t>(created ? 1 : 0), context_id, nullptr};
  }
  static RuntimeUserEvent render_completion(std::uint64_t executor_id) {
    return {RuntimeUserEventKind::RenderCompletion, 0, executor_id, nullptr};
  }
  static RuntimeUserEvent frame_clock_tick() { return {RuntimeUserEventKind::FrameClockTick, 0, 0, nullptr}; }
  static RuntimeUserEvent window(std::shared_ptr<const NativeWindowRequest> request) {
    return {RuntimeUserEventKind::WindowRequest, 0, 0, std::move(request)};
  }
};

namespace detail {
struct EventChannelState;
}

// A cloneable handle that puts events into the loop's channel and then
// signals the loop. Copying clones it; the last copy gone disconnects.
class RuntimeEventSender {
 public:
  RuntimeEventSender() = default;
  RuntimeEventSender(const RuntimeEventSender& other);
  RuntimeEventSender& operator=(const RuntimeEventSender& other);
  RuntimeEventSender(RuntimeEventSender&& other) noexcept;
  RuntimeEventSender& operator=(RuntimeEventSender&& other) noexcept;
  ~RuntimeEventSender();

  explicit operator bool() const noexcept { return state_ != nullptr; }
  // Fails when the loop's receiving end is gone.
  Status send(RuntimeUserEvent event) const;

 private:
  friend struct EventChannelAccess;
  explicit RuntimeEventSender(std::shared_ptr<detail::EventChannelState> state);
  void release() noexcept;
  std::shared_ptr<detail::EventChannelState> state_;
};

// The loop's end of the channel. Dropping it makes every send fail.
class RuntimeEventReceiver {
 public:
  RuntimeEventReceiver(RuntimeEventReceiver&&) noexcept = default;
  RuntimeEventReceiver& operator=(RuntimeEventReceiver&&) noexcept = default;
  ~RuntimeEventReceiver();

  std::optional<RuntimeUserEvent> try_recv();
  // True once every sender is gone and the queue is empty.
  bool disconnected() const;

 private:
  friend struct EventChannelAccess;
  explicit RuntimeEventReceiver(std::shared_ptr<detail::EventChannelState> state);
  std::shared_ptr<detail::EventChannelState> state_;
};

// A new channel whose sends call `signal_loop` after queueing the event.
std::pair<RuntimeEventSender, RuntimeEventReceiver> make_runtime_event_channel(std::function<void()> signal_loop);

// ----- the process-wide proxy slot --------------------------------------

// Creates the slot (a mutex and an optional sender), empty; later calls do nothing.
void runtime_event_proxy_init_once();
// Stores the loop's sender (at event loop creation) or clears it (at shutdown).
void runtime_event_proxy_install(std::optional<RuntimeEventSender> sender);
// A clone of the registered sender, or nothing. The slot's lock is held only
// for the clone.
std::optional<RuntimeEventSender> runtime_event_sender_clone();
Status runtime_event_send(const RuntimeEventSender& sender, RuntimeUserEvent event);
void runtime_event_sender_release(RuntimeEventSender& sender);

// Wakes the UI loop from any thread. Coalesced: while one Wake is in flight
// (sent and not yet taken by the loop) further requests send nothing.
void request_ui_wake();
// Posts a RenderContext event; never coalesced; a failed send is ignored.
void post_runtime_event(std::uint64_t context_id, bool flag);
// Posts any event through the slot; false when no loop takes it.
bool post_runtime_user_event(RuntimeUserEvent event);

// The loop's side of a Wake: clears the wake-pending flag before it runs the
// queued work, so a request made during that work sends a new Wake.
void clear_wake_pending();
bool wake_pending();

// Diagnostics: how many wake requests the UI waker made.
std::uint64_t wake_request_counter();
void count_wake_request();

}  // namespace daxo::quorrel_app::runtime
