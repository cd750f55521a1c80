// The EGL context of an OpenGL ES instance or window surface and what the
// objects made on it share: the entry points, the display and config, the
// framebuffers every pass and copy uses, the adapter's limits, and the error
// and context-loss reporting. GL calls run inside a `GlCore::Current` scope.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/egl_functions.hpp"
#include "quorrel_renderer/gpu/gl_functions.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

// The context and everything shared by the objects made on it.
class GlCore {
 public:
  Egl egl;
  Gl gl;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  // The surface made current with the context: none for a surfaceless
  // context, a 1x1 pbuffer when surfaceless contexts are not offered, or the
  // window's surface for a window context (its default framebuffer is only
  // drawn by the present blit; every pass renders into textures).
  EGLSurface draw_surface = EGL_NO_SURFACE;
  EGLConfig config = nullptr;
  // A window context's display belongs to the window's native display
  // connection, which the window shell closes later: it is terminated when
  // the last context on it goes (see window_display_users).
  bool window_display = false;
  EGLint min_swap_interval = 1;
  EGLint max_swap_interval = 1;
  bool debug_output = false;
  // EXT_sRGB_write_control and EXT_texture_sRGB_decode: a plain view of sRGB
  // storage renders and samples the stored bytes unchanged.
  bool srgb_write_control = false;
  bool srgb_decode_control = false;
  GLuint vertex_array = 0;
  GLuint read_fbo = 0;
  GLuint draw_fbo = 0;
  Limits limits;
  AdapterInfo info;

  ~GlCore();

  // Counts the window contexts on each EGL display.
  static void retain_window_display(EGLDisplay d);
  // True when `d` has no window context left.
  static bool release_window_display(EGLDisplay d);
  static std::mutex& window_display_mutex();
  static std::map<EGLDisplay, int>& window_display_users();

  // Holds the lock and the context current for its lifetime; on the way out
  // it collects GL errors and hands them to the device's handler.
  class Current {
   public:
    explicit Current(GlCore& core) : core_(core), lock_(core.mutex_) {
      if (core_.depth_++ == 0 && core_.egl.eglGetCurrentContext() != core_.context) {
        if (core_.egl.eglMakeCurrent(core_.display, core_.draw_surface, core_.draw_surface, core_.context) !=
            EGL_TRUE) {
          ok_ = false;
        }
      }
    }
    ~Current() {
      std::vector<GpuError> errors;
      if (--core_.depth_ == 0) {
        if (ok_) core_.collect_errors();
        errors.swap(core_.pending_);
        core_.egl.eglMakeCurrent(core_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      lock_.unlock();
      for (auto& e : errors) core_.deliver(std::move(e));
    }
    bool ok() const { return ok_; }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

   private:
    GlCore& core_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool ok_ = true;
  };

  void set_handler(UncapturedErrorHandler handler);
  void set_lost_callback(DeviceLostCallback callback);

  // Queues an error for delivery when the outermost scope ends (or now,
  // outside any scope).
  void report(ErrorKind kind, std::string message);

  Error invalid(std::string message);

  void report_lost(std::string message);

  // KHR_debug messages arrive synchronously inside a scope.
  static void GL_APIENTRY debug_message(GLenum, GLenum type, GLuint, GLenum, GLsizei length,
                                        const GLchar* message, const void* user);

 private:
  void collect_errors();

  void deliver(GpuError error);

  std::recursive_mutex mutex_;
  int depth_ = 0;
  std::vector<GpuError> pending_;
  std::string lost_pending_;
  std::mutex callback_mutex_;
  UncapturedErrorHandler handler_;
  DeviceLostCallback lost_callback_;
  bool lost_ = false;
};

}  // namespace daxo::gpu::gles
