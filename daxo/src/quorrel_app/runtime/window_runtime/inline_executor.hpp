// The program's render executor until the render dispatch lands: frames run
// inline on the UI thread over the frame renderer (publish the controller's
// scene, sync, plan, encode, present). It reads the executor mode and the
// frame-rate cap as the dispatch will, so bad values fail the start as they
// will then; both modes render inline here.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"

namespace daxo::quorrel_app::runtime {

enum class RenderExecutorMode : std::uint8_t { Inline = 0, Threaded = 1 };

// DAXO_RENDER_EXECUTOR: unset is threaded; exactly "inline" or "threaded";
// anything else fails.
Result<RenderExecutorMode> render_executor_mode(const std::optional<std::string>& value);
// DAXO_MAX_FPS: unset or "display" means no cap (zero); otherwise a number
// from 1 to 10000 whose reciprocal is the cap interval.
Result<std::chrono::nanoseconds> max_fps_interval(const std::optional<std::string>& value);

// Creates the executor for a shell window: the GPU surface, the renderer and
// the frame renderer.
Result<std::unique_ptr<RenderExecutor>> create_inline_executor(const std::shared_ptr<RuntimeWindow>& window,
                                                               qc::Controller& controller);

}  // namespace daxo::quorrel_app::runtime
