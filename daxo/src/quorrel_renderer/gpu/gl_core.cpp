/*
 * Manages the lifetime of a context and carries its errors to the device's callbacks. Errors
 * raised inside a Current scope, whether from report(), the debug callback or glGetError, gather
 * in one pending list and reach the handler through deliver() once the scope has dropped the lock.
 * Separate mutexes guard the GL state and the callbacks, and callbacks are copied or moved out
 * first so that they run with neither held here. Window displays are counted across all cores of
 * the process.
 */
#include "quorrel_renderer/gpu/gl_core.hpp"

#include "quorrel_renderer/gpu/gl_strings.hpp"

namespace daxo::gpu::gles {

GlCore::~GlCore() {
  if (context != EGL_NO_CONTEXT) {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (egl.eglMakeCurrent(display, draw_surface, draw_surface, context) == EGL_TRUE) {
        // The names are tested because a core whose setup failed early may have a context but no
        // loaded GL functions.
        if (vertex_array != 0) gl.glDeleteVertexArrays(1, &vertex_array);
        if (read_fbo != 0) gl.glDeleteFramebuffers(1, &read_fbo);
        if (draw_fbo != 0) gl.glDeleteFramebuffers(1, &draw_fbo);
        // Unbinds the context before it is destroyed; EGL would otherwise put off the destruction
        // for as long as it stays current.
        egl.eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
    }
    egl.eglDestroyContext(display, context);
  }
  if (draw_surface != EGL_NO_SURFACE) egl.eglDestroySurface(display, draw_surface);
  // The instance's surfaceless display is not terminated: EGL hands every
  // instance of the process the same display, and terminating it would
  // pull it from under the other instances' contexts. A window display is,
  // once no context uses it, so nothing of it outlives the window's
  // connection.
  if (window_display && release_window_display(display) && egl.eglTerminate != nullptr) {
    egl.eglTerminate(display);
  }
  if (egl.eglReleaseThread != nullptr) egl.eglReleaseThread();
}

void GlCore::retain_window_display(EGLDisplay d) {
  std::lock_guard<std::mutex> lock(window_display_mutex());
  ++window_display_users()[d];
}

bool GlCore::release_window_display(EGLDisplay d) {
  std::lock_guard<std::mutex> lock(window_display_mutex());
  auto& users = window_display_users();
  auto it = users.find(d);
  if (it == users.end()) return false;
  // With two windows on one display the first release goes from 2 to 1 and returns false; the
  // second reaches 0, drops the entry and returns true, so the display is terminated once.
  if (--it->second > 0) return false;
  users.erase(it);
  return true;
}

std::mutex& GlCore::window_display_mutex() {
  static std::mutex m;
  return m;
}

std::map<EGLDisplay, int>& GlCore::window_display_users() {
  // Never freed, so a core destroyed during process exit still finds the map.
  static auto* users = new std::map<EGLDisplay, int>();
  return *users;
}

void GlCore::set_handler(UncapturedErrorHandler handler) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  handler_ = std::move(handler);
}

void GlCore::set_lost_callback(DeviceLostCallback callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  lost_callback_ = std::move(callback);
}

void GlCore::report(ErrorKind kind, std::string message) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // The lock is held here, so a depth above 0 means that this thread itself is inside a scope.
  if (depth_ > 0) {
    pending_.push_back(GpuError{kind, std::move(message)});
    return;
  }
  // Unlocked before delivery, because the handler may call back into the device.
  lock.unlock();
  deliver(GpuError{kind, std::move(message)});
}

// Gives the same message to the handler and to the caller, so a failing create call can report and
// return in one step.
Error GlCore::invalid(std::string message) {
  report(ErrorKind::Validation, message);
  return make_error_owned(std::move(message));
}

void GlCore::report_lost(std::string message) {
  DeviceLostCallback callback;
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    if (lost_) return;
    lost_ = true;
    // Moved out under the lock and called after it, so the callback runs at most once, even if two
    // threads report the loss.
    callback = std::move(lost_callback_);
    lost_callback_ = nullptr;
  }
  if (callback) callback(DeviceLostReason::Unknown, std::move(message));
}

void GL_APIENTRY GlCore::debug_message(GLenum, GLenum type, GLuint, GLenum, GLsizei length,
                                       const GLchar* message, const void* user) {
  if (type != GL_DEBUG_TYPE_ERROR) return;
  auto* core = static_cast<GlCore*>(const_cast<void*>(user));
  // A negative length means that the message is null-terminated.
  std::string text = length >= 0 ? std::string(message, static_cast<std::size_t>(length)) : message;
  bool oom = text.find("GL_OUT_OF_MEMORY") != std::string::npos;
  core->pending_.push_back(GpuError{oom ? ErrorKind::OutOfMemory : ErrorKind::Validation, text});
}

void GlCore::collect_errors() {
  // The bound keeps a context that returns errors without end from hanging the end of a scope.
  for (int i = 0; i < 16; ++i) {
    GLenum code = gl.glGetError();
    if (code == GL_NO_ERROR) break;
    if (code == GL_OUT_OF_MEMORY) {
      pending_.push_back(GpuError{ErrorKind::OutOfMemory, "GL_OUT_OF_MEMORY"});
    } else if (!debug_output) {
      // With debug output on, the same error already came as a message.
      pending_.push_back(GpuError{ErrorKind::Validation, gl_error_name(code)});
    }
  }
  if (gl.glGetGraphicsResetStatus != nullptr) {
    GLenum reset = gl.glGetGraphicsResetStatus();
    if (reset != GL_NO_ERROR) {
      std::string text = reset == GL_GUILTY_CONTEXT_RESET     ? "GL_GUILTY_CONTEXT_RESET"
                         : reset == GL_INNOCENT_CONTEXT_RESET ? "GL_INNOCENT_CONTEXT_RESET"
                                                              : "GL_UNKNOWN_CONTEXT_RESET";
      lost_pending_ = "the GL context was reset: " + text;
    }
  }
}

void GlCore::deliver(GpuError error) {
  UncapturedErrorHandler handler;
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    handler = handler_;
  }
  if (handler) handler(error);
  std::string lost;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The swap empties the stored message, so one caller alone takes it.
    lost.swap(lost_pending_);
  }
  if (!lost.empty()) report_lost(std::move(lost));
}

}  // namespace daxo::gpu::gles
