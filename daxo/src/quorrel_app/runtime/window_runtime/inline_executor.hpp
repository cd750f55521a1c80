// The inline render executor: frames run on the UI thread over the frame
// renderer (publish the controller's scene, sync, plan, encode, present).
// The threaded executor is the render dispatch's; `create_render_executor`
// chooses between them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_app/runtime/render_dispatch/executor_config.hpp"
#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"

namespace daxo::quorrel_app::runtime {

using RenderExecutorMode = render_dispatch::RenderExecutorMode;

// DAXO_RENDER_EXECUTOR: unset is threaded; exactly "inline" or "threaded";
// anything else fails.
Result<RenderExecutorMode> render_executor_mode(const std::optional<std::string>& value);
// DAXO_MAX_FPS: unset or "display" means no cap (zero); otherwise a number
// from 1 to 10000 whose reciprocal is the cap interval.
Result<std::chrono::nanoseconds> max_fps_interval(const std::optional<std::string>& value);

// Creates the inline executor for a shell window: the GPU surface, the
// renderer and the frame renderer, all on the UI thread.
Result<std::unique_ptr<RenderExecutor>> create_inline_executor(const std::shared_ptr<RuntimeWindow>& window,
                                                               qc::Controller& controller);

// The runtime's executor factory: reads DAXO_RENDER_EXECUTOR and
// DAXO_MAX_FPS and creates the inline executor or the threaded one (a render
// worker per window).
Result<std::unique_ptr<RenderExecutor>> create_render_executor(const std::shared_ptr<RuntimeWindow>& window,
                                                               qc::Controller& controller);

}  // namespace daxo::quorrel_app::runtime
