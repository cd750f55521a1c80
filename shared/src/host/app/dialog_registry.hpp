// Process-wide lists of open dialogs, held by weak references, that the
// host's work check walks. A walk visits the whole list and removes dead
// entries in place (no allocation), even when an earlier entry answered.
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
  // Walks every entry, prunes the dead ones and answers whether any live
  // entry satisfies `pred`.
  template <class Pred>
  bool any_pruned(Pred pred) {
    std::lock_guard g(lock_);
    bool any = false;
    auto keep = std::remove_if(entries_.begin(), entries_.end(), [&](const std::weak_ptr<T>& w) {
      std::shared_ptr<T> live = w.lock();
      if (!live) return true;
      if (!any && pred(*live)) any = true;
      return false;
    });
    entries_.erase(keep, entries_.end());
    return any;
  }
  std::size_t size() const {
    std::lock_guard g(lock_);
    return entries_.size();
  }

 private:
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
