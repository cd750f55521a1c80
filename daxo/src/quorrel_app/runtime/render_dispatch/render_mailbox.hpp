// The meeting point of the UI thread and one window's render worker. The UI
// thread puts the newest frame in; the worker takes it, renders it and puts
// its completion and, when it leaves, its exit status back. Each side wakes
// the other: the worker through its condition variable, the UI thread through
// the notifier (a render wake-up event for the window), which is posted only
// while no earlier one is outstanding.
//
// Every field sits under the one mutex. Notifiers run, and frames and
// completions are released, after unlocking.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

enum class WorkerState : std::uint8_t { Running = 0, StoppedOnRequest = 1, StoppedWithError = 2 };

struct WorkerExitStatus {
  WorkerState state = WorkerState::Running;
  std::string error;
  bool running() const { return state == WorkerState::Running; }
};

template <class Frame, class Completion>
class RenderMailbox {
 public:
  using Notifier = std::function<void()>;

  explicit RenderMailbox(Notifier notifier) : notifier_(std::move(notifier)) {}

  // ----- UI side -----------------------------------------------------------------

  // Puts the newest frame in, replacing one the worker has not taken yet.
  // False (and the frame dropped) once the worker stopped, a stop was
  // requested or the mailbox does not accept frames (window not ready).
  bool put_frame(Frame frame) {
    std::optional<Frame> replaced;
    {
      std::lock_guard lock(mutex_);
      if (stop_requested_ || !exit_.running() || !accepting_) return false;
      if (frame_) replaced = std::move(frame_);
      frame_ = std::move(frame);
    }
    worker_cv_.notify_one();
    return true;
  }

  struct Drained {
    std::optional<Completion> completion;
    WorkerExitStatus exit;
  };

  // The completion drain: clears the wake-posted flag, takes the newest
  // completion and reads the exit status. A completion that held the worker
  // back is released by `release_consumed_completion`.
  Drained drain() {
    Drained out;
    std::lock_guard lock(mutex_);
    wake_posted_ = false;
    out.completion = std::move(completion_);
    completion_.reset();
    out.exit = exit_;
    return out;
  }

  void release_consumed_completion() {
    {
      std::lock_guard lock(mutex_);
      awaiting_consumption_ = false;
    }
    worker_cv_.notify_one();
  }

  // Takes the executor's generations after they changed: they never go back
  // (the program stops otherwise). The untaken frame belongs to older
  // generations and is dropped (after unlocking).
  void sync_generations(std::uint64_t surface, std::uint64_t viewport, bool accepting) {
    std::optional<Frame> taken;
    {
      std::lock_guard lock(mutex_);
      if (surface < accepted_surface_) abort_with("surface generations must be monotonic");
      if (surface == accepted_surface_ && viewport < accepted_viewport_)
        abort_with("viewport generations must be monotonic within a surface");
      accepted_surface_ = surface;
      accepted_viewport_ = viewport;
      accepting_ = accepting;
      taken = std::move(frame_);
      frame_.reset();
    }
  }

  // Asks the worker to leave; takes out what it has not started.
  void request_stop() {
    std::optional<Frame> frame;
    std::optional<Completion> completion;
    {
      std::lock_guard lock(mutex_);
      stop_requested_ = true;
      frame = std::move(frame_);
      frame_.reset();
      if (awaiting_consumption_) {
        completion = std::move(completion_);
        completion_.reset();
        awaiting_consumption_ = false;
      }
    }
    worker_cv_.notify_one();
    ui_cv_.notify_all();
  }

  // Waits until the worker has left its loop, at most `bound`. False on
  // expiry (the worker is stuck inside a frame).
  bool wait_exited(std::chrono::nanoseconds bound) {
    std::unique_lock lock(mutex_);
    return ui_cv_.wait_for(lock, bound, [&] { return !exit_.running(); });
  }

  // Waits until a completion is waiting or the worker left, at most `bound`.
  bool wait_completion(std::chrono::nanoseconds bound) {
    std::unique_lock lock(mutex_);
    return ui_cv_.wait_for(lock, bound, [&] { return completion_.has_value() || !exit_.running(); });
  }

  WorkerExitStatus exit_status() const {
    std::lock_guard lock(mutex_);
    return exit_;
  }

  // ----- worker side -------------------------------------------------------------

  // Blocks until there is a frame to render (returned) or the worker is to
  // leave (nothing). While a completion with a presentation awaits
  // consumption the worker takes no new work.
  std::optional<Frame> worker_take() {
    std::unique_lock lock(mutex_);
    worker_cv_.wait(lock, [&] { return stop_requested_ || (!awaiting_consumption_ && frame_.has_value()); });
    if (stop_requested_) return std::nullopt;
    std::optional<Frame> out = std::move(frame_);
    frame_.reset();
    return out;
  }

  // Publishes a completion; `holds_presentation` keeps the worker from new
  // work until the UI thread consumed it. While stopping, such a completion
  // is released unpublished.
  void worker_publish(Completion completion, bool holds_presentation) {
    std::optional<Completion> replaced;
    bool notify = false;
    {
      std::lock_guard lock(mutex_);
      if (holds_presentation && stop_requested_) return;
      if (completion_) replaced = std::move(completion_);
      completion_ = std::move(completion);
      if (holds_presentation) awaiting_consumption_ = true;
      notify = !wake_posted_;
      wake_posted_ = true;
    }
    replaced.reset();
    ui_cv_.notify_one();
    if (notify && notifier_) notifier_();
  }

  // Writes the exit status once, as the worker leaves, and wakes both sides.
  void worker_exit(WorkerExitStatus status) {
    std::optional<Frame> frame;
    bool notify = false;
    {
      std::lock_guard lock(mutex_);
      if (exit_.running()) exit_ = std::move(status);
      frame = std::move(frame_);
      frame_.reset();
      notify = !wake_posted_;
      wake_posted_ = true;
    }
    frame.reset();
    worker_cv_.notify_all();
    ui_cv_.notify_all();
    if (notify && notifier_) notifier_();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable worker_cv_;
  std::condition_variable ui_cv_;
  Notifier notifier_;
  std::optional<Frame> frame_;
  std::optional<Completion> completion_;
  WorkerExitStatus exit_;
  bool awaiting_consumption_ = false;
  bool wake_posted_ = false;
  bool stop_requested_ = false;
  bool accepting_ = true;
  std::uint64_t accepted_surface_ = 0;
  std::uint64_t accepted_viewport_ = 0;
};

// The worker's body over a mailbox: `init` builds the render state (an error
// text ends the worker with "render worker initialization: " and the text);
// `render` turns a frame into a completion or an error text, which ends the
// worker; `release` drops the render state before the exit status is
// written, so the UI side sees a stopped worker only after its GPU objects
// are gone.
template <class Frame, class Completion, class State>
void run_render_worker(RenderMailbox<Frame, Completion>& mailbox,
                       const std::function<std::optional<State>(std::string& error)>& init,
                       const std::function<bool(State&, Frame&, Completion& out, bool& holds_presentation,
                                                std::string& error)>& render,
                       const std::function<void(State&)>& release) {
  std::string error;
  std::optional<State> state = init(error);
  if (!state) {
    mailbox.worker_exit({WorkerState::StoppedWithError, "render worker initialization: " + error});
    return;
  }
  WorkerExitStatus exit{WorkerState::StoppedOnRequest, {}};
  while (auto frame = mailbox.worker_take()) {
    Completion completion{};
    bool holds = false;
    if (!render(*state, *frame, completion, holds, error)) {
      exit = {WorkerState::StoppedWithError, error};
      break;
    }
    frame.reset();
    mailbox.worker_publish(std::move(completion), holds);
  }
  release(*state);
  state.reset();
  mailbox.worker_exit(std::move(exit));
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
