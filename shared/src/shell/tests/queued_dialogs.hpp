// Test support: the dialogs queued on an overlay runtime and not yet opened
// by a pass, as title and text (empty for a content builder's body); taking
// them empties the whole command queue.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::shell::test_support {

inline std::vector<std::pair<std::string, std::string>> take_queued_dialogs(
    const daxo::quorrel_overlay::runtime::OverlayHandles& h) {
  namespace ovr = daxo::quorrel_overlay::runtime;
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard g(h.runtime->m);
  for (ovr::OverlayCommand& c : h.runtime->rt.commands)
    if (auto* open = std::get_if<std::unique_ptr<ovr::OpenCommand>>(&c)) {
      const auto* text = std::get_if<std::string>(&(*open)->options.content);
      out.emplace_back((*open)->options.title, text ? *text : "");
    }
  h.runtime->rt.commands.clear();
  return out;
}

}  // namespace daxo_app_shared::shell::test_support
