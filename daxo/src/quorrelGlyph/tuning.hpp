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
// DAXO_TEXT_LAYOUT_CACHE_QUANTUM_PHYSICAL, default 2.0; finite and above 0,
// and never below 0.25. The one reader of the variable: text layout keys, the
// renderer's painted-item widths and the editor's wrap widths all use it, so
// they round widths alike.
float text_layout_cache_quantum_physical();
// The quantum rule for a variable's text (none: unset).
float text_layout_quantum_from_text(std::optional<std::string_view> text);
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
