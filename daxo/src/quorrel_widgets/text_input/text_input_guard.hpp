// The text input's re-entry guard, shared by its source files.
#pragma once

#include "quorrel_base/abort.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::quorrel_text_input {

// Marks the widget busy while it calls out; an entry from inside the call
// (a callback reaching back into its own widget) stops the program.
class QuorrelTextInput::Guard {
 public:
  explicit Guard(QuorrelTextInput& w) : w_(w) {
    if (w_.entered_) abort_with("text input: a callback re-entered its own text input");
    w_.entered_ = true;
  }
  ~Guard() { w_.entered_ = false; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  QuorrelTextInput& w_;
};

}  // namespace daxo::quorrel_widgets::quorrel_text_input
