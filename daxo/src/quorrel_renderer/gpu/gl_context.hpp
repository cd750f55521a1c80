// Opening OpenGL ES contexts through EGL: loading libEGL and the GL entry
// points, the instance's surfaceless (or pbuffer) context, a window's context
// and surface on its platform display, and setting a context up.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

// Opens libEGL once for the life of the process (the driver's threads and
// atexit handlers may outlive every instance) and fills the core's EGL table.
Status load_egl(GlCore& core);
// Opens the instance's context: on the surfaceless platform when EGL offers
// it, else on the default display (with a 1x1 pbuffer without surfaceless
// contexts).
Status open_context(GlCore& core);
// An OpenGL ES 3.2 (else 3.0) context on the core's display and config, with
// reset notification when EGL offers robustness.
Status create_context(GlCore& core, const char* display_extensions);
// Fills the core's GL table (fails when a required entry point is missing).
Status load_gl(GlCore& core);
// Checks the context is OpenGL ES 3 and reads its adapter info, extensions
// and limits; makes the framebuffers and vertex array every pass uses.
Status set_up(GlCore& core);

// Opens a context on the window's EGL platform display with a config that can
// draw to the window, and the window's EGL surface with it.
enum class WindowPlatform : std::uint8_t { X11, Wayland };
Result<std::shared_ptr<GlCore>> open_window_core(WindowPlatform platform, void* native_display,
                                                 void* native_window, unsigned long visual_id);

}  // namespace daxo::gpu::gles
