// Cache tuning values read once per process from the environment, each with a
// built-in default for an unset or unusable variable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace daxo::quorrel_glyph {

// DAXO_TEXT_LAYOUT_CACHE_RETENTION_EPOCHS, default 16.
std::uint64_t text_layout_cache_retention_epochs();
// DAXO_TEXT_LAYOUT_CACHE_QUANTUM_PHYSICAL, default 2.0; finite and above 0.
float text_layout_cache_quantum_physical();
// DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT, default 256.
std::size_t gpu_image_cache_soft_limit();
// DAXO_GPU_IMAGE_CACHE_RETENTION_EPOCHS, default 1200.
std::uint64_t gpu_image_cache_retention_epochs();
// DAXO_RENDER_RESOURCE_DRAIN_POLLS, default 2.
std::uint64_t render_resource_drain_polls();
// DAXO_TEXT_PREPARE_BATCH_LOG_MS, default 10 ms.
std::chrono::milliseconds text_prepare_batch_log_threshold();

// The rule of the quantum: trimmed decimal number, finite and above 0.
std::optional<float> parse_positive_finite_f32(std::string_view text);

}  // namespace daxo::quorrel_glyph
