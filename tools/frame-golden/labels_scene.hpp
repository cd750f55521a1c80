// The translated-labels panel of frame-golden (labels_scene.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "local_settings/local_settings.hpp"
#include "quorrel_controller/composed_scene.hpp"

namespace frame_golden {

inline constexpr std::uint32_t kLabelsW = 840;
inline constexpr std::uint32_t kLabelsH = 640;

// The catalogue texts of fixed room and a long dialog text in `language`.
std::vector<daxo::quorrel_controller::SceneBatch> labels_panel(daxo_app_shared::AppLanguage language);

}  // namespace frame_golden
