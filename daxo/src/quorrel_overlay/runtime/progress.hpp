// The progress dialog body: a spinner and a status message that any thread
// changes through a shared status cell; the body's refresher keeps the
// dialog's contents and height in step with it on every overlay pass.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo::quorrel_overlay::runtime {

// Written by tasks on any thread, read by the refresher on the UI thread.
class ProgressStatus {
 public:
  // Stores the message and busy flag and wakes the UI loop; the values it
  // already holds change nothing and wake nobody.
  void set(std::string message, bool busy);
  std::pair<std::string, bool> get() const;

 private:
  mutable std::mutex m_;
  std::string message_;
  bool busy_ = true;
};

// A status line a task rewrites while a dialog shows it: the text stored
// with the busy flag on; the same text with the flag already on wakes nobody.
inline void status_text_set(ProgressStatus& cell, std::string text) { cell.set(std::move(text), true); }

// Called every pass with the handles and the dialog's id (from inside the
// pass: it posts completion jobs rather than calling the overlay API).
using ProgressHook = std::function<void(const OverlayHandles&, OverlayId)>;

// The body builder of a progress dialog.
DialogBodyBuilder progress_body_builder(std::shared_ptr<ProgressStatus> status, ProgressHook hook = {});

}  // namespace daxo::quorrel_overlay::runtime
