// Helpers of the time-grid views' tests (day and week): points given in
// widget pixels, the texts of a paint list and its keyed children.
#pragma once

#include <string>
#include <vector>

#include "quorrel_controller/paint_list.hpp"

namespace daxo::quorrel_widgets::calendar::testing_grid {

// Local units of a point given in widget pixels from the top-left of a
// widget filling the surface `v`.
inline quorrel_controller::Vec2 at_px(float x, float y, const quorrel_controller::ViewportMetrics& v) {
  return {-1.0f + 2.0f * x / v.width_px, 1.0f - 2.0f * y / v.height_px};
}

// Every text of the list and its children, in paint order.
inline void collect_texts(const quorrel_controller::PaintList& list, std::vector<std::string>& out) {
  for (const auto& t : list.texts) out.push_back(t.text.str());
  for (const auto& child : list.children) {
    if (child.list) collect_texts(*child.list, out);
    if (child.cached_layer) collect_texts(*child.cached_layer, out);
  }
}

inline std::vector<std::string> paint_texts(const quorrel_controller::PaintList& list) {
  std::vector<std::string> out;
  collect_texts(list, out);
  return out;
}

// The first child (depth first) with `key`.
inline const quorrel_controller::PaintChild* find_keyed(const quorrel_controller::PaintList& list,
                                                        std::uint64_t key) {
  for (const auto& child : list.children) {
    if (child.key == key) return &child;
    if (child.list) {
      if (const auto* found = find_keyed(*child.list, key)) return found;
    }
  }
  return nullptr;
}

}  // namespace daxo::quorrel_widgets::calendar::testing_grid
