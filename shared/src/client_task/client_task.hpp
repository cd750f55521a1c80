// Client tasks: every piece of background work of the application logic (a
// service request, a load, a save) is a job started against a
// `ClientTaskSlot`. The job runs on the task runtime (the native services'
// executor, or the client async runtime while no native services are
// installed) and its outcome comes back through the slot; the UI thread never
// waits for it, it looks into the slot and takes what has arrived.
//
// A slot's generation counts the tasks started in it. A finished task stores
// its outcome only while the slot's generation still equals its own, so the
// outcome of an abandoned or superseded task can never overwrite a newer one
// or clear the newer task's in-flight flag. Every stored (or dropped) outcome
// is followed by one UI wake-up, sent after the slot's lock is released. An
// outcome that is replaced, reset or dropped as stale is released outside the
// slot's lock and before that wake-up, so what it holds (a store's change
// ticket) is gone when the UI looks.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared {

inline constexpr TextId kTaskAlreadyInProgress{13, 30};  // "task already in progress"

// A job's error: its display text and, for an error of a distinct type, that
// type (the outermost one along the error's chain), which callers test
// instead of the text, since the text may be in any language.
struct ClientTaskError {
  std::string text;
  const daxo::ErrorKind* kind = nullptr;
  bool is(const daxo::ErrorKind& k) const noexcept { return kind == &k; }
  friend bool operator==(const ClientTaskError&, const ClientTaskError&) = default;
};

// The error of a failed job as the slot keeps it.
ClientTaskError client_task_error(const daxo::Error& error);

// The outcome of a finished job: its value or its error text.
template <class T>
using ClientTaskOutcome = std::variant<T, ClientTaskError>;

struct ClientTaskStatusSnapshot {
  std::string status;
  std::optional<float> progress;
  bool in_flight = false;
};

template <class T>
class ClientTaskSlot {
 public:
  struct Completed {
    ClientTaskOutcome<T> outcome;
    std::uint64_t generation = 0;
  };

  // Everything below is read and written under `lock`.
  mutable std::mutex lock;
  std::string status;
  std::optional<float> progress;
  std::uint64_t generation = 0;
  bool in_flight = false;
  std::optional<Completed> completed;

  // Owner operations (each takes the lock itself).

  // Takes the finished outcome out of the slot, leaving it idle.
  std::optional<ClientTaskOutcome<T>> take_outcome() {
    std::lock_guard guard(lock);
    if (!completed) return std::nullopt;
    ClientTaskOutcome<T> out = std::move(completed->outcome);
    completed.reset();
    return out;
  }
  // No task in flight.
  bool is_idle() const {
    std::lock_guard guard(lock);
    return !in_flight;
  }
  // A task in flight or an outcome not yet taken.
  bool busy() const {
    std::lock_guard guard(lock);
    return in_flight || completed.has_value();
  }
  bool has_outcome() const {
    std::lock_guard guard(lock);
    return completed.has_value();
  }
  std::uint64_t current_generation() const {
    std::lock_guard guard(lock);
    return generation;
  }
  bool generation_differs(std::uint64_t remembered) const { return current_generation() != remembered; }
};

template <class T>
using ClientTaskSlotHandle = std::shared_ptr<ClientTaskSlot<T>>;

template <class T>
ClientTaskSlotHandle<T> make_client_task_slot() {
  return std::make_shared<ClientTaskSlot<T>>();
}

namespace detail {

inline std::uint64_t saturating_increment(std::uint64_t v) noexcept {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

// Wakes the UI (native waker, else the runtime's wake-up).
void client_task_wake_ui();
// Spawns a finished-on-its-own task: on the native runtime when native
// services are installed, else, detached, on the client async runtime.
void client_task_spawn(daxo::async::Task<void> task);

template <class T>
daxo::async::Task<void> run_client_task(ClientTaskSlotHandle<T> slot, daxo::async::Task<daxo::Result<T>> job,
                                        std::uint64_t generation) {
  std::optional<ClientTaskOutcome<T>> outcome;
  try {
    daxo::Result<T> result = co_await std::move(job);
    if (result.ok()) {
      outcome.emplace(std::in_place_index<0>, std::move(result).value());
    } else {
      outcome.emplace(std::in_place_index<1>, client_task_error(result.error()));
    }
  } catch (const std::exception& e) {
    outcome.emplace(std::in_place_index<1>, ClientTaskError{std::string("client task failed: ") + e.what()});
  } catch (...) {
    outcome.emplace(std::in_place_index<1>, ClientTaskError{"client task failed"});
  }
  // The job's frame (and whatever it still holds) goes before the slot is touched.
  job.reset();
  // The outcome this one replaces; released after the lock, since what it
  // holds (a store's change ticket) may take locks of its own.
  std::optional<typename ClientTaskSlot<T>::Completed> replaced;
  {
    std::lock_guard guard(slot->lock);
    if (slot->generation == generation) {
      slot->in_flight = false;
      replaced = std::move(slot->completed);
      slot->completed.emplace(typename ClientTaskSlot<T>::Completed{std::move(*outcome), generation});
      outcome.reset();
    }
  }
  // A stale outcome is dropped before the wake-up too: the UI that wakes
  // must find what it held (a change ticket) released.
  replaced.reset();
  outcome.reset();
  client_task_wake_ui();
}

}  // namespace detail

// Starts `job` in `slot` with the status text `status`. Refused with "task
// already in progress" while a task of the slot is in flight; the job is then
// dropped without ever running and the slot is unchanged.
template <class T>
daxo::Status spawn_client_task(const ClientTaskSlotHandle<T>& slot, std::string status,
                               daxo::async::Task<daxo::Result<T>> job) {
  std::uint64_t generation = 0;
  std::optional<typename ClientTaskSlot<T>::Completed> untaken;  // released after the lock
  {
    std::lock_guard guard(slot->lock);
    if (slot->in_flight) return daxo::make_error_owned(std::string(ui_text(kTaskAlreadyInProgress)));
    slot->in_flight = true;
    slot->status = std::move(status);
    slot->progress.reset();
    untaken = std::move(slot->completed);
    slot->completed.reset();
    slot->generation = detail::saturating_increment(slot->generation);
    generation = slot->generation;
  }
  untaken.reset();
  detail::client_task_wake_ui();
  detail::client_task_spawn(detail::run_client_task<T>(slot, std::move(job), generation));
  return daxo::ok_status();
}

// The generation an owner last applied from a slot, in a cell of its own.
struct ClientTaskGenerationMark {
  mutable std::mutex lock;
  std::uint64_t value = 0;
};

// Whether the slot moved past the generation kept in `mark`. The mark and
// the slot are locked one after the other, never together.
template <class T>
bool client_task_slot_generation_differs(const ClientTaskSlot<T>& slot, const ClientTaskGenerationMark& mark) {
  std::uint64_t applied = 0;
  {
    std::lock_guard guard(mark.lock);
    applied = mark.value;
  }
  return slot.generation_differs(applied);
}

// A copy of the slot's status, progress and in-flight flag.
template <class T>
ClientTaskStatusSnapshot shared_status_snapshot(const ClientTaskSlot<T>& slot) {
  std::lock_guard guard(slot.lock);
  return ClientTaskStatusSnapshot{slot.status, slot.progress, slot.in_flight};
}

// Abandons the slot's task and outcome: nothing happens for an idle, empty
// slot; otherwise the generation advances (so a running task's outcome is
// dropped when it arrives), the in-flight flag and the outcome are cleared, and
// the UI is woken.
template <class T>
void client_task_slot_reset(ClientTaskSlot<T>& slot) {
  std::optional<typename ClientTaskSlot<T>::Completed> dropped;  // released after the lock
  {
    std::lock_guard guard(slot.lock);
    if (!slot.in_flight && !slot.completed) return;
    slot.generation = detail::saturating_increment(slot.generation);
    slot.in_flight = false;
    dropped = std::move(slot.completed);
    slot.completed.reset();
  }
  dropped.reset();
  detail::client_task_wake_ui();
}

}  // namespace daxo_app_shared
