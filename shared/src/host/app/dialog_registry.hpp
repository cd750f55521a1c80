// Process-wide lists of open dialogs, held by weak references, that the
// host's work check walks. A walk removes dead entries, then asks the live
// ones with the lock released: a predicate, or the destructor of a dialog
// whose last reference the walk held, may use the registry again. The walk's
// scratch list is kept per thread, so a steady walk allocates nothing.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace daxo_app_shared::host {

// What a registered dialog state tells the host.
class DialogProbe {
 public:
  virtual ~DialogProbe() = default;
  // The dialog has something for the next update (open, an answer waiting,
  // work in progress: each list decides).
  virtual bool has_work() const = 0;
};

template <class T>
class DialogRegistry {
 public:
  void add(const std::shared_ptr<T>& entry) {
    std::lock_guard g(lock_);
    entries_.push_back(entry);
  }
  // Prunes the dead entries and answers whether any live entry satisfies
  // `pred` (asked in order until one does, without the lock).
  template <class Pred>
  bool any_pruned(Pred pred) {
    // Taken from the thread's slot for the walk: a nested walk on this
    // thread (from a predicate or a destructor) gets an empty one of its own.
    std::vector<std::shared_ptr<T>> live = std::move(scratch());
    live.clear();
    {
      std::lock_guard g(lock_);
      auto keep = std::remove_if(entries_.begin(), entries_.end(), [&](const std::weak_ptr<T>& w) {
        std::shared_ptr<T> entry = w.lock();
        if (!entry) return true;
        live.push_back(std::move(entry));
        return false;
      });
      entries_.erase(keep, entries_.end());
    }
    bool any = false;
    for (const std::shared_ptr<T>& entry : live) {
      if (pred(*entry)) {
        any = true;
        break;
      }
    }
    // The last references drop here, with the lock released.
    live.clear();
    std::vector<std::shared_ptr<T>>& slot = scratch();
    if (slot.capacity() < live.capacity()) slot = std::move(live);
    return any;
  }
  std::size_t size() const {
    std::lock_guard g(lock_);
    return entries_.size();
  }

 private:
  static std::vector<std::shared_ptr<T>>& scratch() {
    thread_local std::vector<std::shared_ptr<T>> list;
    return list;
  }

  mutable std::mutex lock_;
  std::vector<std::weak_ptr<T>> entries_;
};

// The lists the host's work check walks, in the order it walks them.
struct DialogRegistries {
  DialogRegistry<DialogProbe> pdf_export;        // live and not closed
  DialogRegistry<DialogProbe> edit_scope;        // an answer not taken
  DialogRegistry<DialogProbe> feedback;          // open
  DialogRegistry<DialogProbe> feature_survey;    // open
  DialogRegistry<DialogProbe> calendar_import;   // work waiting
};
DialogRegistries& dialog_registries();

}  // namespace daxo_app_shared::host
