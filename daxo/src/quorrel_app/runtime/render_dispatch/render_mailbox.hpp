// The meeting point of the UI thread and one window's render worker. The UI
// thread puts the newest frame and lifecycle transitions (release or bind a
// surface) in; the worker takes them (a transition before a frame), renders
// or applies them and puts its completion, its transition acknowledgements
// and, when it leaves, its exit status back. Each side wakes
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
#include <memory>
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

inline constexpr const char* kStoppedBeforeAck = "render worker stopped before acknowledgment";

// The answer to one lifecycle transition: sent once by the worker (an empty
// text is success), or "render worker stopped before acknowledgment" when it
// left without answering. Either side may drop its handle first.
class TransitionAck {
 public:
  void send(std::string error) {
    {
      std::lock_guard lock(mutex_);
      if (answer_) return;
      answer_ = std::move(error);
    }
    cv_.notify_all();
  }
  // The answer, waiting at most `bound`; nothing when none came in time.
  std::optional<std::string> wait_for(std::chrono::nanoseconds bound) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, bound, [&] { return answer_.has_value(); })) return std::nullopt;
    return answer_;
  }
  // The answer if it came already (never blocks).
  std::optional<std::string> answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> answer_;
};

// A mailbox whose worker takes no transitions.
struct NoTransition {};

template <class Frame, class Completion, class Transition = NoTransition>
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

  // Posts a lifecycle transition and returns its acknowledgement. Refused
  // (nothing returned, `transition` left with the caller) while another is
  // pending, once a stop was requested or the worker left. A completion
  // holding the worker back is released, so the worker takes it at once.
  std::shared_ptr<TransitionAck> post_transition(Transition& transition) {
    auto ack = std::make_shared<TransitionAck>();
    std::optional<Completion> released;
    {
      std::lock_guard lock(mutex_);
      if (transition_pending_ || stop_requested_ || !exit_.running()) return nullptr;
      transition_pending_ = true;
      transition_.emplace(std::move(transition), ack);
      if (awaiting_consumption_) {
        released = std::move(completion_);
        completion_.reset();
        awaiting_consumption_ = false;
      }
    }
    released.reset();
    worker_cv_.notify_one();
    return ack;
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

  // Asks the worker to leave; takes out what it has not started (a waiting
  // transition is answered as never acknowledged).
  void request_stop() {
    std::optional<Frame> frame;
    std::optional<Completion> completion;
    std::optional<std::pair<Transition, std::shared_ptr<TransitionAck>>> transition;
    {
      std::lock_guard lock(mutex_);
      stop_requested_ = true;
      frame = std::move(frame_);
      frame_.reset();
      transition = std::move(transition_);
      transition_.reset();
      if (awaiting_consumption_) {
        completion = std::move(completion_);
        completion_.reset();
        awaiting_consumption_ = false;
      }
    }
    if (transition) transition->second->send(kStoppedBeforeAck);
    transition.reset();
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

  // What waits in the mailbox (diagnostics): an untaken frame, an undrained
  // completion, a posted wake-up, a completion held for consumption.
  std::string describe() const {
    std::lock_guard lock(mutex_);
    return std::string("frame=") + (frame_ ? "1" : "0") + " completion=" + (completion_ ? "1" : "0") +
           " wake_posted=" + (wake_posted_ ? "1" : "0") + " held=" + (awaiting_consumption_ ? "1" : "0") +
           " accepting=" + (accepting_ ? "1" : "0");
  }

  WorkerExitStatus exit_status() const {
    std::lock_guard lock(mutex_);
    return exit_;
  }

  // ----- worker side -------------------------------------------------------------

  // One piece of work: a transition with its acknowledgement, or a frame.
  struct Work {
    std::optional<Frame> frame;
    std::optional<Transition> transition;
    std::shared_ptr<TransitionAck> ack;
  };

  // Blocks until there is work (returned; a transition before a frame) or
  // the worker is to leave (nothing). While a completion with a presentation
  // awaits consumption the worker takes no new work.
  std::optional<Work> worker_take() {
    std::unique_lock lock(mutex_);
    worker_cv_.wait(lock, [&] {
      return stop_requested_ || (!awaiting_consumption_ && (transition_.has_value() || frame_.has_value()));
    });
    if (stop_requested_) return std::nullopt;
    Work out;
    if (transition_) {
      out.transition = std::move(transition_->first);
      out.ack = std::move(transition_->second);
      transition_.reset();
      return out;
    }
    out.frame = std::move(frame_);
    frame_.reset();
    return out;
  }

  // Answers a transition: the pending flag clears before the answer goes out.
  void worker_ack(const std::shared_ptr<TransitionAck>& ack, std::string error) {
    {
      std::lock_guard lock(mutex_);
      transition_pending_ = false;
    }
    ack->send(std::move(error));
  }

  // Publishes a completion; `holds_presentation` keeps the worker from new
  // work until the UI thread consumed it. While stopping or while a
  // transition is pending, such a completion is released unpublished.
  void worker_publish(Completion completion, bool holds_presentation) {
    std::optional<Completion> replaced;
    bool notify = false;
    {
      std::lock_guard lock(mutex_);
      if (holds_presentation && (stop_requested_ || transition_pending_)) return;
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
    std::optional<std::pair<Transition, std::shared_ptr<TransitionAck>>> transition;
    bool notify = false;
    {
      std::lock_guard lock(mutex_);
      if (exit_.running()) exit_ = std::move(status);
      transition_pending_ = false;
      frame = std::move(frame_);
      frame_.reset();
      transition = std::move(transition_);
      transition_.reset();
      notify = !wake_posted_;
      wake_posted_ = true;
    }
    frame.reset();
    if (transition) transition->second->send(kStoppedBeforeAck);
    transition.reset();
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
  std::optional<std::pair<Transition, std::shared_ptr<TransitionAck>>> transition_;
  WorkerExitStatus exit_;
  bool transition_pending_ = false;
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
// worker; `apply` applies a transition (an error text is acknowledged, then
// ends the worker with the same text); `release` drops the render state
// before the exit status is written, so the UI side sees a stopped worker
// only after its GPU objects are gone.
template <class Frame, class Completion, class State, class Transition = NoTransition>
void run_render_worker(RenderMailbox<Frame, Completion, Transition>& mailbox,
                       const std::function<std::optional<State>(std::string& error)>& init,
                       const std::function<bool(State&, Frame&, Completion& out, bool& holds_presentation,
                                                std::string& error)>& render,
                       const std::function<void(State&)>& release,
                       const std::function<bool(State&, Transition&, std::string& error)>& apply = {}) {
  std::string error;
  std::optional<State> state = init(error);
  if (!state) {
    mailbox.worker_exit({WorkerState::StoppedWithError, "render worker initialization: " + error});
    return;
  }
  WorkerExitStatus exit{WorkerState::StoppedOnRequest, {}};
  while (auto work = mailbox.worker_take()) {
    if (work->transition) {
      if (!apply) error = "render worker takes no lifecycle transitions";
      if (!apply || !apply(*state, *work->transition, error)) {
        if (error.empty()) error = "lifecycle transition failed";
        mailbox.worker_ack(work->ack, error);
        exit = {WorkerState::StoppedWithError, error};
        break;
      }
      work->transition.reset();
      mailbox.worker_ack(work->ack, {});
      continue;
    }
    Completion completion{};
    bool holds = false;
    if (!render(*state, *work->frame, completion, holds, error)) {
      exit = {WorkerState::StoppedWithError, error};
      break;
    }
    work.reset();
    mailbox.worker_publish(std::move(completion), holds);
  }
  release(*state);
  state.reset();
  mailbox.worker_exit(std::move(exit));
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
