// The OpenGL ES 3 back end. One EGL context serves the instance; every GL
// call runs inside a `Current` scope that holds the context's lock, makes the
// context current on the calling thread and releases it again, so any thread
// may use the layer. Command encoders record closures that run at submit,
// after the queue's staged writes, which keeps WebGPU's ordering.
//
// Coordinates: vertex shaders negate gl_Position.y, so the top row of the
// picture lands in framebuffer row 0. Textures then hold their rows top row
// first exactly like the Vulkan back end's, gl_FragCoord is already in
// pixels with origin top-left and y down, scissor rectangles pass unchanged,
// and read-back needs no flip.
#include "quorrel_renderer/gpu/gles.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

// Types and constants only: every entry point is fetched through EGL. The
// extension header needs the core one before it.
#define GL_GLES_PROTOTYPES 0
#include <GLES3/gl32.h>
//
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorrel_base/runtime_library.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/gpu/headless_surface.hpp"

namespace daxo::gpu {
namespace {

#define DAXO_GL_FUNCTIONS(X)                                       \
  X(PFNGLGETSTRINGPROC, glGetString)                               \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                           \
  X(PFNGLGETERRORPROC, glGetError)                                 \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                             \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                       \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                             \
  X(PFNGLBUFFERDATAPROC, glBufferData)                             \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                       \
  X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange)                   \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                           \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                     \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                           \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                       \
  X(PFNGLTEXSTORAGE2DPROC, glTexStorage2D)                         \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                       \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                       \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                           \
  X(PFNGLGENSAMPLERSPROC, glGenSamplers)                           \
  X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                     \
  X(PFNGLBINDSAMPLERPROC, glBindSampler)                           \
  X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)               \
  X(PFNGLSAMPLERPARAMETERFPROC, glSamplerParameterf)               \
  X(PFNGLCREATESHADERPROC, glCreateShader)                         \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                         \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                       \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                           \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                 \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                         \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                       \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                         \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                           \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                         \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)               \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                       \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                             \
  X(PFNGLUNIFORMBLOCKBINDINGPROC, glUniformBlockBinding)           \
  X(PFNGLGETUNIFORMBLOCKINDEXPROC, glGetUniformBlockIndex)         \
  X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform)                 \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)             \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                               \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                   \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)             \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                   \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)   \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray) \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)           \
  X(PFNGLVERTEXATTRIBDIVISORPROC, glVertexAttribDivisor)           \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                   \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)             \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                   \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)         \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)     \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                   \
  X(PFNGLVIEWPORTPROC, glViewport)                                 \
  X(PFNGLSCISSORPROC, glScissor)                                   \
  X(PFNGLENABLEPROC, glEnable)                                     \
  X(PFNGLDISABLEPROC, glDisable)                                   \
  X(PFNGLCOLORMASKPROC, glColorMask)                               \
  X(PFNGLCLEARCOLORPROC, glClearColor)                             \
  X(PFNGLCLEARPROC, glClear)                                       \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)               \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)       \
  X(PFNGLDRAWARRAYSINSTANCEDPROC, glDrawArraysInstanced)           \
  X(PFNGLDRAWELEMENTSINSTANCEDPROC, glDrawElementsInstanced)       \
  X(PFNGLREADPIXELSPROC, glReadPixels)                             \
  X(PFNGLFLUSHPROC, glFlush)                                       \
  X(PFNGLFINISHPROC, glFinish)                                     \
  X(PFNGLFENCESYNCPROC, glFenceSync)                               \
  X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                     \
  X(PFNGLDELETESYNCPROC, glDeleteSync)

// Optional entry points (OpenGL ES 3.2 / KHR_debug / robustness).
#define DAXO_GL_OPTIONAL_FUNCTIONS(X)                      \
  X(PFNGLDEBUGMESSAGECALLBACKPROC, glDebugMessageCallback) \
  X(PFNGLGETGRAPHICSRESETSTATUSPROC, glGetGraphicsResetStatus)

struct Gl {
#define DAXO_GL_MEMBER(type, name) type name = nullptr;
  DAXO_GL_FUNCTIONS(DAXO_GL_MEMBER)
  DAXO_GL_OPTIONAL_FUNCTIONS(DAXO_GL_MEMBER)
#undef DAXO_GL_MEMBER
};

struct Egl {
  PFNEGLGETPROCADDRESSPROC eglGetProcAddress = nullptr;
  PFNEGLGETDISPLAYPROC eglGetDisplay = nullptr;
  PFNEGLGETPLATFORMDISPLAYPROC eglGetPlatformDisplay = nullptr;
  PFNEGLINITIALIZEPROC eglInitialize = nullptr;
  PFNEGLBINDAPIPROC eglBindAPI = nullptr;
  PFNEGLCHOOSECONFIGPROC eglChooseConfig = nullptr;
  PFNEGLCREATECONTEXTPROC eglCreateContext = nullptr;
  PFNEGLDESTROYCONTEXTPROC eglDestroyContext = nullptr;
  PFNEGLMAKECURRENTPROC eglMakeCurrent = nullptr;
  PFNEGLGETCURRENTCONTEXTPROC eglGetCurrentContext = nullptr;
  PFNEGLQUERYSTRINGPROC eglQueryString = nullptr;
  PFNEGLCREATEPBUFFERSURFACEPROC eglCreatePbufferSurface = nullptr;
  PFNEGLDESTROYSURFACEPROC eglDestroySurface = nullptr;
  PFNEGLGETERRORPROC eglGetError = nullptr;
  PFNEGLRELEASETHREADPROC eglReleaseThread = nullptr;
  PFNEGLTERMINATEPROC eglTerminate = nullptr;
  // Window surfaces (EGL 1.5).
  PFNEGLCREATEPLATFORMWINDOWSURFACEPROC eglCreatePlatformWindowSurface = nullptr;
  PFNEGLGETCONFIGATTRIBPROC eglGetConfigAttrib = nullptr;
  PFNEGLQUERYSURFACEPROC eglQuerySurface = nullptr;
  PFNEGLSWAPBUFFERSPROC eglSwapBuffers = nullptr;
  PFNEGLSWAPINTERVALPROC eglSwapInterval = nullptr;
};

bool has_word(const char* list, const char* word) {
  if (list == nullptr) return false;
  std::string padded = std::string(" ") + list + " ";
  return padded.find(std::string(" ") + word + " ") != std::string::npos;
}

std::string egl_error_text(EGLint code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "EGL error 0x%04x", static_cast<unsigned>(code));
  return buf;
}

std::string gl_error_name(GLenum code) {
  switch (code) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "GL error 0x%04x", static_cast<unsigned>(code));
      return buf;
    }
  }
}

// The context and everything shared by the objects made on it.
class Core {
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

  ~Core() {
    if (context != EGL_NO_CONTEXT) {
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (egl.eglMakeCurrent(display, draw_surface, draw_surface, context) == EGL_TRUE) {
          if (vertex_array != 0) gl.glDeleteVertexArrays(1, &vertex_array);
          if (read_fbo != 0) gl.glDeleteFramebuffers(1, &read_fbo);
          if (draw_fbo != 0) gl.glDeleteFramebuffers(1, &draw_fbo);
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

  // Counts the window contexts on each EGL display.
  static void retain_window_display(EGLDisplay d) {
    std::lock_guard<std::mutex> lock(window_display_mutex());
    ++window_display_users()[d];
  }
  // True when `d` has no window context left.
  static bool release_window_display(EGLDisplay d) {
    std::lock_guard<std::mutex> lock(window_display_mutex());
    auto& users = window_display_users();
    auto it = users.find(d);
    if (it == users.end()) return false;
    if (--it->second > 0) return false;
    users.erase(it);
    return true;
  }
  static std::mutex& window_display_mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<EGLDisplay, int>& window_display_users() {
    static auto* users = new std::map<EGLDisplay, int>();
    return *users;
  }

  // Holds the lock and the context current for its lifetime; on the way out
  // it collects GL errors and hands them to the device's handler.
  class Current {
   public:
    explicit Current(Core& core) : core_(core), lock_(core.mutex_) {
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
    Core& core_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool ok_ = true;
  };

  void set_handler(UncapturedErrorHandler handler) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    handler_ = std::move(handler);
  }
  void set_lost_callback(DeviceLostCallback callback) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    lost_callback_ = std::move(callback);
  }

  // Queues an error for delivery when the outermost scope ends (or now,
  // outside any scope).
  void report(ErrorKind kind, std::string message) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (depth_ > 0) {
      pending_.push_back(GpuError{kind, std::move(message)});
      return;
    }
    lock.unlock();
    deliver(GpuError{kind, std::move(message)});
  }

  Error invalid(std::string message) {
    report(ErrorKind::Validation, message);
    return make_error_owned(std::move(message));
  }

  void report_lost(std::string message) {
    DeviceLostCallback callback;
    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      if (lost_) return;
      lost_ = true;
      callback = std::move(lost_callback_);
      lost_callback_ = nullptr;
    }
    if (callback) callback(DeviceLostReason::Unknown, std::move(message));
  }

  // KHR_debug messages arrive synchronously inside a scope.
  static void GL_APIENTRY debug_message(GLenum, GLenum type, GLuint, GLenum, GLsizei length,
                                        const GLchar* message, const void* user) {
    if (type != GL_DEBUG_TYPE_ERROR) return;
    auto* core = static_cast<Core*>(const_cast<void*>(user));
    std::string text = length >= 0 ? std::string(message, static_cast<std::size_t>(length)) : message;
    bool oom = text.find("GL_OUT_OF_MEMORY") != std::string::npos;
    core->pending_.push_back(GpuError{oom ? ErrorKind::OutOfMemory : ErrorKind::Validation, text});
  }

 private:
  void collect_errors() {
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

  void deliver(GpuError error) {
    UncapturedErrorHandler handler;
    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      handler = handler_;
    }
    if (handler) handler(error);
    std::string lost;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      lost.swap(lost_pending_);
    }
    if (!lost.empty()) report_lost(std::move(lost));
  }

  std::recursive_mutex mutex_;
  int depth_ = 0;
  std::vector<GpuError> pending_;
  std::string lost_pending_;
  std::mutex callback_mutex_;
  UncapturedErrorHandler handler_;
  DeviceLostCallback lost_callback_;
  bool lost_ = false;
};

struct FormatInfo {
  GLenum internal = 0;
  GLenum format = 0;
  GLenum type = 0;
  bool swizzle_bgra = false;
};

std::optional<FormatInfo> format_info(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm:
      return FormatInfo{GL_R8, GL_RED, GL_UNSIGNED_BYTE, false};
    case TextureFormat::Rgba8Unorm:
      return FormatInfo{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
    case TextureFormat::Rgba8UnormSrgb:
      return FormatInfo{GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
    // OpenGL ES has no BGRA storage in core: kept as RGBA, swizzled on upload.
    case TextureFormat::Bgra8Unorm:
      return FormatInfo{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true};
    case TextureFormat::Bgra8UnormSrgb:
      return FormatInfo{GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, true};
    case TextureFormat::Rgba16Float:
      return FormatInfo{GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false};
    case TextureFormat::Rgb10a2Unorm:
      return FormatInfo{GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, false};
    case TextureFormat::Undefined:
      break;
  }
  return std::nullopt;
}

// ----- objects ------------------------------------------------------------

class GlBuffer final : public Buffer {
 public:
  GlBuffer(std::shared_ptr<Core> core, GLuint id, BufferDescriptor d)
      : core_(std::move(core)), id_(id), d_(std::move(d)) {}
  ~GlBuffer() override {
    Core::Current c(*core_);
    core_->gl.glDeleteBuffers(1, &id_);
  }
  std::uint64_t size() const override { return d_.size; }
  std::uint32_t usage() const override { return d_.usage; }
  const std::string& label() const override { return d_.label; }
  GLuint id() const { return id_; }

 private:
  std::shared_ptr<Core> core_;
  GLuint id_;
  BufferDescriptor d_;
};

class GlTexture final : public Texture, public std::enable_shared_from_this<GlTexture> {
 public:
  GlTexture(std::shared_ptr<Core> core, GLuint id, TextureDescriptor d, FormatInfo storage,
            TextureFormat storage_format)
      : core_(std::move(core)),
        id_(id),
        d_(std::move(d)),
        storage_(storage),
        storage_format_(storage_format) {}
  ~GlTexture() override {
    Core::Current c(*core_);
    core_->gl.glDeleteTextures(1, &id_);
  }
  const TextureDescriptor& descriptor() const override { return d_; }
  Result<std::shared_ptr<TextureView>> create_view(const TextureViewDescriptor& descriptor) override;
  GLuint id() const { return id_; }
  const FormatInfo& storage() const { return storage_; }
  TextureFormat storage_format() const { return storage_format_; }

 private:
  std::shared_ptr<Core> core_;
  GLuint id_;
  TextureDescriptor d_;
  FormatInfo storage_;
  TextureFormat storage_format_;
};

class GlTextureView final : public TextureView {
 public:
  GlTextureView(std::shared_ptr<GlTexture> texture, TextureFormat format)
      : texture_(std::move(texture)), format_(format) {}
  TextureFormat format() const override { return format_; }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  // Whether the stored bytes are read and written as sRGB through this view.
  bool srgb() const { return texture_format_is_srgb(format_); }
  const std::shared_ptr<GlTexture>& gl_texture() const { return texture_; }

 private:
  std::shared_ptr<GlTexture> texture_;
  TextureFormat format_;
};

Result<std::shared_ptr<TextureView>> GlTexture::create_view(const TextureViewDescriptor& descriptor) {
  TextureFormat format = descriptor.format == TextureFormat::Undefined ? d_.format : descriptor.format;
  bool listed = format == d_.format;
  for (auto f : d_.view_formats) listed = listed || f == format;
  if (!listed) {
    return core_->invalid("texture view format " + std::string(texture_format_name(format)) +
                          " is neither the texture's format nor one of its view formats");
  }
  // OpenGL ES has no texture views: the storage was made in the sRGB form
  // when an sRGB view was asked for. A plain view of it needs both sRGB
  // controls; an sRGB view of plain storage is never possible.
  bool srgb_view = texture_format_is_srgb(format);
  bool srgb_storage = texture_format_is_srgb(storage_format_);
  if (srgb_view != srgb_storage && (srgb_view || !core_->srgb_write_control || !core_->srgb_decode_control)) {
    return core_->invalid("the OpenGL ES back end cannot view " +
                          std::string(texture_format_name(storage_format_)) + " storage as " +
                          std::string(texture_format_name(format)));
  }
  return std::shared_ptr<TextureView>(std::make_shared<GlTextureView>(shared_from_this(), format));
}

class GlSampler final : public Sampler {
 public:
  GlSampler(std::shared_ptr<Core> core, GLuint id, SamplerDescriptor d)
      : core_(std::move(core)), id_(id), d_(std::move(d)) {}
  ~GlSampler() override {
    Core::Current c(*core_);
    core_->gl.glDeleteSamplers(1, &id_);
  }
  const SamplerDescriptor& descriptor() const override { return d_; }
  GLuint id() const { return id_; }

 private:
  std::shared_ptr<Core> core_;
  GLuint id_;
  SamplerDescriptor d_;
};

class GlBindGroupLayout final : public BindGroupLayout {
 public:
  explicit GlBindGroupLayout(BindGroupLayoutDescriptor d) : d_(std::move(d)) {}
  const BindGroupLayoutDescriptor& descriptor() const override { return d_; }

 private:
  BindGroupLayoutDescriptor d_;
};

class GlBindGroup final : public BindGroup {
 public:
  explicit GlBindGroup(BindGroupDescriptor d) : d_(std::move(d)) {}
  const std::string& label() const override { return d_.label; }
  const BindGroupDescriptor& descriptor() const { return d_; }
  const BindGroupEntry* entry(std::uint32_t binding) const {
    for (const auto& e : d_.entries)
      if (e.binding == binding) return &e;
    return nullptr;
  }

 private:
  BindGroupDescriptor d_;
};

class GlPipelineLayout final : public PipelineLayout {
 public:
  explicit GlPipelineLayout(PipelineLayoutDescriptor d) : d_(std::move(d)) {}
  const std::string& label() const override { return d_.label; }
  const PipelineLayoutDescriptor& descriptor() const { return d_; }

 private:
  PipelineLayoutDescriptor d_;
};

class GlShaderModule final : public ShaderModule {
 public:
  explicit GlShaderModule(ShaderModuleDescriptor d) : d_(std::move(d)) {
    for (auto& e : d_.entries) sources_.emplace_back(e.gles_source);
  }
  const std::string& label() const override { return d_.label; }
  // The entry's GLSL ES text made ready for this back end, or nothing.
  std::optional<std::string_view> reflection(const std::string& entry, bool vertex) const {
    for (const auto& e : d_.entries) {
      if (e.name == entry && e.vertex == vertex && !e.gles_reflection.empty()) return e.gles_reflection;
    }
    return std::nullopt;
  }
  std::optional<std::string> source(const std::string& entry, bool vertex) const {
    for (std::size_t i = 0; i < d_.entries.size(); ++i) {
      if (d_.entries[i].name != entry || d_.entries[i].vertex != vertex) continue;
      std::string text = sources_[i];
      if (text.empty()) return std::nullopt;
      std::size_t eol = text.find('\n');
      if (eol == std::string::npos) return std::nullopt;
      // The sRGB switch is the program's specialisation constant 0.
      text.insert(eol + 1, std::string("#define SPIRV_CROSS_CONSTANT_ID_0 ") +
                               (d_.output_target_is_srgb ? "true" : "false") + "\n");
      if (vertex) {
        std::size_t at = text.find("void main()");
        if (at == std::string::npos) return std::nullopt;
        text.replace(at, std::strlen("void main()"), "void daxo_entry_main()");
        text += "\nvoid main()\n{\n    daxo_entry_main();\n    gl_Position.y = -gl_Position.y;\n}\n";
      }
      return text;
    }
    return std::nullopt;
  }

 private:
  ShaderModuleDescriptor d_;
  std::vector<std::string> sources_;
};

// Where a pipeline's uniform block and combined sampler come from.
struct BindingRef {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
};
struct UniformSlot {
  BindingRef ref;
  // Which of its group's dynamic offsets applies (they follow binding order).
  std::optional<std::size_t> dynamic_index;
};
struct TextureSlot {
  BindingRef texture;
  BindingRef sampler;
};

class GlRenderPipeline final : public RenderPipeline {
 public:
  GlRenderPipeline(std::shared_ptr<Core> core, GLuint program, RenderPipelineDescriptor d)
      : core_(std::move(core)), program_(program), d_(std::move(d)) {}
  ~GlRenderPipeline() override {
    Core::Current c(*core_);
    core_->gl.glDeleteProgram(program_);
  }
  const RenderPipelineDescriptor& descriptor() const override { return d_; }
  GLuint program() const { return program_; }
  // Uniform block binding point i holds uniforms[i]; texture unit i holds textures[i].
  std::vector<UniformSlot> uniforms;
  std::vector<TextureSlot> textures;

 private:
  std::shared_ptr<Core> core_;
  GLuint program_;
  RenderPipelineDescriptor d_;
};

class GlCommandBuffer final : public CommandBuffer {
 public:
  std::vector<std::function<void(Core&)>> commands;
};

// ----- recording -----------------------------------------------------------

struct BoundGroup {
  std::shared_ptr<GlBindGroup> group;
  std::vector<std::uint32_t> offsets;
};

struct DrawState {
  std::shared_ptr<GlRenderPipeline> pipeline;
  std::array<BoundGroup, 4> groups;
  std::shared_ptr<GlBuffer> vertex_buffer;
  std::uint64_t vertex_offset = 0;
  std::shared_ptr<GlBuffer> index_buffer;
  std::uint64_t index_offset = 0;
};

GLenum blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero:
      return GL_ZERO;
    case BlendFactor::One:
      return GL_ONE;
    case BlendFactor::SrcAlpha:
      return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
  }
  return GL_ONE;
}

// Binds program, resources and vertex attributes for one draw; false (with a
// validation error) when something the pipeline needs is missing.
bool apply_draw_state(Core& core, const DrawState& s, std::uint64_t first_instance,
                      std::int64_t base_vertex) {
  auto& gl = core.gl;
  const auto& d = s.pipeline->descriptor();
  gl.glUseProgram(s.pipeline->program());
  if (d.blend) {
    gl.glEnable(GL_BLEND);
    gl.glBlendFuncSeparate(blend_factor(d.blend->color.src_factor), blend_factor(d.blend->color.dst_factor),
                           blend_factor(d.blend->alpha.src_factor), blend_factor(d.blend->alpha.dst_factor));
    gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  } else {
    gl.glDisable(GL_BLEND);
  }
  for (std::size_t i = 0; i < s.pipeline->uniforms.size(); ++i) {
    const auto& slot = s.pipeline->uniforms[i];
    const auto& bound = s.groups[slot.ref.group];
    const BindGroupEntry* e = bound.group ? bound.group->entry(slot.ref.binding) : nullptr;
    if (e == nullptr || !e->buffer) {
      core.report(ErrorKind::Validation, "draw without the uniform buffer the pipeline needs");
      return false;
    }
    std::uint64_t dynamic = 0;
    if (slot.dynamic_index) {
      if (*slot.dynamic_index >= bound.offsets.size()) {
        core.report(ErrorKind::Validation, "bind group set without its dynamic offset");
        return false;
      }
      dynamic = bound.offsets[*slot.dynamic_index];
    }
    std::uint64_t offset = e->offset + dynamic;
    std::uint64_t size = e->size != 0 ? e->size : e->buffer->size() - e->offset;
    if (offset > e->buffer->size() || size > e->buffer->size() - offset) {
      core.report(ErrorKind::Validation, "uniform binding range lies outside its buffer");
      return false;
    }
    gl.glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), static_cast<GlBuffer&>(*e->buffer).id(),
                         static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
  }
  for (std::size_t i = 0; i < s.pipeline->textures.size(); ++i) {
    const auto& slot = s.pipeline->textures[i];
    const auto& tg = s.groups[slot.texture.group];
    const auto& sg = s.groups[slot.sampler.group];
    const BindGroupEntry* te = tg.group ? tg.group->entry(slot.texture.binding) : nullptr;
    const BindGroupEntry* se = sg.group ? sg.group->entry(slot.sampler.binding) : nullptr;
    if (te == nullptr || !te->texture_view || se == nullptr || !se->sampler) {
      core.report(ErrorKind::Validation, "draw without the texture and sampler the pipeline needs");
      return false;
    }
    const auto& view = static_cast<GlTextureView&>(*te->texture_view);
    gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    gl.glBindTexture(GL_TEXTURE_2D, view.gl_texture()->id());
    if (core.srgb_decode_control && texture_format_is_srgb(view.gl_texture()->storage_format())) {
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT,
                         view.srgb() ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
    }
    gl.glBindSampler(static_cast<GLuint>(i), static_cast<GlSampler&>(*se->sampler).id());
  }
  gl.glBindVertexArray(core.vertex_array);
  for (GLuint i = 0; i < 16; ++i) gl.glDisableVertexAttribArray(i);
  if (!d.buffers.empty()) {
    if (!s.vertex_buffer) {
      core.report(ErrorKind::Validation, "draw without a vertex buffer in slot 0");
      return false;
    }
    const auto& layout = d.buffers[0];
    std::uint64_t base = s.vertex_offset;
    if (layout.step_mode == VertexStepMode::Instance) {
      base += first_instance * layout.array_stride;
    } else {
      base += static_cast<std::uint64_t>(base_vertex) * layout.array_stride;
    }
    gl.glBindBuffer(GL_ARRAY_BUFFER, s.vertex_buffer->id());
    for (const auto& a : layout.attributes) {
      GLint n = a.format == VertexFormat::Float32x2 ? 2 : 4;
      gl.glEnableVertexAttribArray(a.shader_location);
      gl.glVertexAttribPointer(a.shader_location, n, GL_FLOAT, GL_FALSE,
                               static_cast<GLsizei>(layout.array_stride),
                               reinterpret_cast<const void*>(static_cast<std::uintptr_t>(base + a.offset)));
      gl.glVertexAttribDivisor(a.shader_location, layout.step_mode == VertexStepMode::Instance ? 1 : 0);
    }
  }
  return true;
}

GLenum topology(PrimitiveTopology t) {
  return t == PrimitiveTopology::TriangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
}

class GlRenderPass final : public RenderPass {
 public:
  GlRenderPass(std::shared_ptr<Core> core, std::shared_ptr<GlCommandBuffer> out, std::shared_ptr<bool> open)
      : core_(std::move(core)), out_(std::move(out)), open_(std::move(open)) {}
  ~GlRenderPass() override {
    if (!ended_) end();
  }

  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) override {
    state_.pipeline = std::static_pointer_cast<GlRenderPipeline>(pipeline);
  }
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::span<const std::uint32_t> dynamic_offsets) override {
    if (index >= state_.groups.size()) {
      core_->report(ErrorKind::Validation, "bind group index " + std::to_string(index) + " is out of range");
      return;
    }
    state_.groups[index] = {std::static_pointer_cast<GlBindGroup>(group),
                            std::vector<std::uint32_t>(dynamic_offsets.begin(), dynamic_offsets.end())};
  }
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                         std::uint64_t) override {
    if (slot != 0) {
      core_->report(ErrorKind::Validation, "only vertex buffer slot 0 is supported");
      return;
    }
    state_.vertex_buffer = std::static_pointer_cast<GlBuffer>(buffer);
    state_.vertex_offset = offset;
  }
  void set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                            std::uint64_t) override {
    state_.index_buffer = std::static_pointer_cast<GlBuffer>(buffer);
    state_.index_offset = offset;
  }
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                        std::uint32_t height) override {
    out_->commands.push_back([x, y, width, height](Core& core) {
      core.gl.glScissor(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height));
    });
  }
  void clear_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                  const Color& c) override {
    if (width == 0 || height == 0) return;
    out_->commands.push_back([x, y, width, height, c](Core& core) {
      auto& gl = core.gl;
      // The scissor test is on inside a pass; a clear honours it.
      gl.glScissor(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                   static_cast<GLsizei>(height));
      gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      gl.glClearColor(static_cast<GLfloat>(c.r), static_cast<GLfloat>(c.g), static_cast<GLfloat>(c.b),
                      static_cast<GLfloat>(c.a));
      gl.glClear(GL_COLOR_BUFFER_BIT);
    });
  }
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
            std::uint32_t first_instance) override {
    if (!state_.pipeline) {
      core_->report(ErrorKind::Validation, "draw without a pipeline");
      return;
    }
    out_->commands.push_back(
        [s = state_, vertex_count, instance_count, first_vertex, first_instance](Core& core) {
          if (!apply_draw_state(core, s, first_instance, 0)) return;
          core.gl.glDrawArraysInstanced(topology(s.pipeline->descriptor().topology),
                                        static_cast<GLint>(first_vertex), static_cast<GLsizei>(vertex_count),
                                        static_cast<GLsizei>(instance_count));
        });
  }
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                    std::int32_t base_vertex, std::uint32_t first_instance) override {
    if (!state_.pipeline || !state_.index_buffer) {
      core_->report(ErrorKind::Validation, "indexed draw without a pipeline or an index buffer");
      return;
    }
    if (base_vertex < 0) {
      core_->report(ErrorKind::Validation, "a negative base vertex is not supported");
      return;
    }
    out_->commands.push_back(
        [s = state_, index_count, instance_count, first_index, base_vertex, first_instance](Core& core) {
          if (!apply_draw_state(core, s, first_instance, base_vertex)) return;
          core.gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.index_buffer->id());
          std::uint64_t at = s.index_offset + std::uint64_t{first_index} * 2;
          core.gl.glDrawElementsInstanced(topology(s.pipeline->descriptor().topology),
                                          static_cast<GLsizei>(index_count), GL_UNSIGNED_SHORT,
                                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)),
                                          static_cast<GLsizei>(instance_count));
        });
  }
  void end() override {
    ended_ = true;
    *open_ = false;
  }

 private:
  std::shared_ptr<Core> core_;
  // Shared with the encoder, so a pass outliving it records into nothing freed.
  std::shared_ptr<GlCommandBuffer> out_;
  std::shared_ptr<bool> open_;
  bool ended_ = false;
  DrawState state_;
};

// Attaches `texture` to the core's draw (or read) framebuffer.
bool attach(Core& core, GLenum target, const GlTexture& texture) {
  GLuint fbo = target == GL_READ_FRAMEBUFFER ? core.read_fbo : core.draw_fbo;
  core.gl.glBindFramebuffer(target, fbo);
  core.gl.glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id(), 0);
  return core.gl.glCheckFramebufferStatus(target) == GL_FRAMEBUFFER_COMPLETE;
}

class GlCommandEncoder final : public CommandEncoder {
 public:
  explicit GlCommandEncoder(std::shared_ptr<Core> core)
      : core_(std::move(core)), buffer_(std::make_shared<GlCommandBuffer>()) {}

  std::unique_ptr<RenderPass> begin_render_pass(const std::string& label,
                                                const RenderPassColorAttachment& color) override {
    if (*pass_open_)
      core_->report(ErrorKind::Validation, "render pass \"" + label + "\" begun inside another");
    pass_open_ = std::make_shared<bool>(true);
    auto view = std::static_pointer_cast<GlTextureView>(color.view);
    buffer_->commands.push_back([view, clear = color.clear, label](Core& core) {
      auto& gl = core.gl;
      const auto& texture = *view->gl_texture();
      if (!attach(core, GL_DRAW_FRAMEBUFFER, texture)) {
        core.report(ErrorKind::Validation, "render pass \"" + label + "\": its target is not renderable");
        return;
      }
      const auto& size = texture.descriptor().size;
      gl.glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
      if (core.srgb_write_control) {
        if (view->srgb()) {
          gl.glEnable(GL_FRAMEBUFFER_SRGB_EXT);
        } else {
          gl.glDisable(GL_FRAMEBUFFER_SRGB_EXT);
        }
      }
      gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      gl.glDisable(GL_SCISSOR_TEST);
      if (clear) {
        gl.glClearColor(static_cast<GLfloat>(clear->r), static_cast<GLfloat>(clear->g),
                        static_cast<GLfloat>(clear->b), static_cast<GLfloat>(clear->a));
        gl.glClear(GL_COLOR_BUFFER_BIT);
      }
      gl.glEnable(GL_SCISSOR_TEST);
      gl.glScissor(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
    });
    return std::make_unique<GlRenderPass>(core_, buffer_, pass_open_);
  }

  void copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                               const std::shared_ptr<Texture>& destination, Extent3d size) override {
    auto src = std::static_pointer_cast<GlTexture>(source);
    auto dst = std::static_pointer_cast<GlTexture>(destination);
    if ((src->descriptor().usage & texture_usage::COPY_SRC) == 0 ||
        (dst->descriptor().usage & texture_usage::COPY_DST) == 0) {
      core_->report(ErrorKind::Validation,
                    "texture copy needs COPY_SRC on the source and COPY_DST on the target");
      return;
    }
    buffer_->commands.push_back([src, dst, size](Core& core) {
      if (!attach(core, GL_READ_FRAMEBUFFER, *src) || !attach(core, GL_DRAW_FRAMEBUFFER, *dst)) {
        core.report(ErrorKind::Validation, "texture copy between formats GL cannot attach");
        return;
      }
      core.gl.glDisable(GL_SCISSOR_TEST);
      GLint w = static_cast<GLint>(size.width), h = static_cast<GLint>(size.height);
      core.gl.glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    });
  }

  std::shared_ptr<CommandBuffer> finish() override {
    if (*pass_open_) core_->report(ErrorKind::Validation, "command encoder finished inside a render pass");
    return std::exchange(buffer_, std::make_shared<GlCommandBuffer>());
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<GlCommandBuffer> buffer_;
  std::shared_ptr<bool> pass_open_ = std::make_shared<bool>(false);
};

// ----- queue and device ----------------------------------------------------

class GlQueue final : public Queue {
 public:
  explicit GlQueue(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                    std::span<const std::uint8_t> data) override {
    if ((buffer->usage() & buffer_usage::COPY_DST) == 0) {
      core_->report(ErrorKind::Validation, "write_buffer into \"" + buffer->label() + "\" without COPY_DST");
      return;
    }
    if (offset > buffer->size() || data.size() > buffer->size() - offset) {
      core_->report(ErrorKind::Validation, "write_buffer past the end of \"" + buffer->label() + "\"");
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    staged_.push_back([b = std::static_pointer_cast<GlBuffer>(buffer), offset,
                       bytes = std::vector<std::uint8_t>(data.begin(), data.end())](Core& core) {
      core.gl.glBindBuffer(GL_COPY_WRITE_BUFFER, b->id());
      core.gl.glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset),
                              static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    });
  }

  void write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x, std::uint32_t y,
                     std::span<const std::uint8_t> data, std::uint32_t bytes_per_row,
                     Extent3d size) override {
    auto t = std::static_pointer_cast<GlTexture>(texture);
    const auto& d = t->descriptor();
    std::uint32_t bpp = texture_format_bytes_per_texel(d.format);
    if ((d.usage & texture_usage::COPY_DST) == 0) {
      core_->report(ErrorKind::Validation, "write_texture into \"" + d.label + "\" without COPY_DST");
      return;
    }
    if (std::uint64_t{x} + size.width > d.size.width || std::uint64_t{y} + size.height > d.size.height ||
        bpp == 0 || bytes_per_row < std::uint64_t{size.width} * bpp || bytes_per_row % bpp != 0 ||
        data.size() < std::uint64_t{bytes_per_row} * size.height) {
      core_->report(ErrorKind::Validation, "write_texture outside \"" + d.label + "\" or short of data");
      return;
    }
    std::vector<std::uint8_t> bytes(data.begin(), data.begin() + std::uint64_t{bytes_per_row} * size.height);
    if (t->storage().swizzle_bgra) {
      for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    staged_.push_back(
        [t, x, y, size, row_texels = bytes_per_row / bpp, bytes = std::move(bytes)](Core& core) {
          auto& gl = core.gl;
          gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
          gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_texels));
          gl.glActiveTexture(GL_TEXTURE0);
          gl.glBindTexture(GL_TEXTURE_2D, t->id());
          gl.glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y),
                             static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height),
                             t->storage().format, t->storage().type, bytes.data());
          gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        });
  }

  SubmissionIndex submit(std::vector<std::shared_ptr<CommandBuffer>> buffers) override {
    std::vector<std::function<void(Core&)>> staged;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      staged.swap(staged_);
    }
    Core::Current c(*core_);
    if (!c.ok()) {
      core_->report(ErrorKind::Internal, "the GL context could not be made current");
      return ++last_;
    }
    for (auto& s : staged) s(*core_);
    for (auto& b : buffers) {
      if (!b) continue;
      for (auto& cmd : static_cast<GlCommandBuffer&>(*b).commands) cmd(*core_);
    }
    core_->gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    SubmissionIndex index = ++last_;
    // The fences of what finished since are let go now, not at the next
    // poll: the window loop polls only when resources changed.
    release_finished();
    GLsync fence = core_->gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    core_->gl.glFlush();
    fences_.push_back({index, fence});
    return index;
  }

  // Frees finished fences; true when nothing is still running.
  bool poll() {
    Core::Current c(*core_);
    return release_finished();
  }

  // The submissions whose fences are still held.
  std::size_t held_fences() {
    Core::Current c(*core_);
    return fences_.size();
  }

  Status wait(std::optional<SubmissionIndex> submission) {
    Core::Current c(*core_);
    if (!c.ok()) return make_error_static("the GL context could not be made current");
    while (!fences_.empty() && (!submission || fences_.front().first <= *submission)) {
      GLenum r =
          core_->gl.glClientWaitSync(fences_.front().second, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
      if (r == GL_WAIT_FAILED) return make_error_static("waiting for a GL submission failed");
      core_->gl.glDeleteSync(fences_.front().second);
      fences_.erase(fences_.begin());
    }
    return {};
  }

  ~GlQueue() override {
    Core::Current c(*core_);
    for (auto& f : fences_) core_->gl.glDeleteSync(f.second);
  }

 private:
  // Frees the fences of finished submissions, oldest first (the context is
  // current); true when none is still running.
  bool release_finished() {
    while (!fences_.empty()) {
      GLenum r = core_->gl.glClientWaitSync(fences_.front().second, 0, 0);
      if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) return false;
      core_->gl.glDeleteSync(fences_.front().second);
      fences_.erase(fences_.begin());
    }
    return true;
  }

  std::shared_ptr<Core> core_;
  std::mutex mutex_;
  std::vector<std::function<void(Core&)>> staged_;
  std::vector<std::pair<SubmissionIndex, GLsync>> fences_;  // guarded by the core's lock
  SubmissionIndex last_ = 0;
};

std::string shader_log(Gl& gl, GLuint shader) {
  GLint length = 0;
  gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  gl.glGetShaderInfoLog(shader, length, nullptr, log.data());
  return log.c_str();
}

class GlDevice final : public Device {
 public:
  GlDevice(std::shared_ptr<Core> core, Limits limits)
      : core_(std::move(core)), limits_(limits), queue_(std::make_shared<GlQueue>(core_)) {}

  const Limits& limits() const override { return limits_; }
  std::shared_ptr<Queue> queue() override { return queue_; }
  const std::shared_ptr<Core>& core() const { return core_; }

  Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& d) override {
    if (d.size > limits_.max_buffer_size) {
      return core_->invalid("buffer \"" + d.label + "\" of " + std::to_string(d.size) +
                            " bytes exceeds the device's limit");
    }
    Core::Current c(*core_);
    GLuint id = 0;
    core_->gl.glGenBuffers(1, &id);
    core_->gl.glBindBuffer(GL_COPY_WRITE_BUFFER, id);
    core_->gl.glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(d.size), nullptr, GL_DYNAMIC_DRAW);
    return std::shared_ptr<Buffer>(std::make_shared<GlBuffer>(core_, id, d));
  }

  Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& d) override {
    if (d.size.width == 0 || d.size.height == 0 || d.size.depth_or_array_layers != 1 ||
        d.size.width > limits_.max_texture_dimension_2d || d.size.height > limits_.max_texture_dimension_2d) {
      return core_->invalid("texture \"" + d.label + "\" has an unsupported size");
    }
    if (d.mip_level_count != 1 || d.sample_count != 1) {
      return core_->invalid("texture \"" + d.label + "\": only one mip level and one sample are supported");
    }
    // Storage in the sRGB form when the texture or one of its views is sRGB.
    TextureFormat storage_format = d.format;
    for (auto f : d.view_formats) {
      if (texture_format_is_srgb(f) && texture_format_srgb_form(d.format) == f) storage_format = f;
    }
    auto info = format_info(storage_format);
    if (!info) return core_->invalid("texture \"" + d.label + "\" has no format");
    Core::Current c(*core_);
    auto& gl = core_->gl;
    GLuint id = 0;
    gl.glGenTextures(1, &id);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, id);
    gl.glTexStorage2D(GL_TEXTURE_2D, 1, info->internal, static_cast<GLsizei>(d.size.width),
                      static_cast<GLsizei>(d.size.height));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return std::shared_ptr<Texture>(std::make_shared<GlTexture>(core_, id, d, *info, storage_format));
  }

  Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& d) override {
    auto wrap = [](AddressMode m) -> GLint {
      switch (m) {
        case AddressMode::Repeat:
          return GL_REPEAT;
        case AddressMode::MirrorRepeat:
          return GL_MIRRORED_REPEAT;
        case AddressMode::ClampToEdge:
          break;
      }
      return GL_CLAMP_TO_EDGE;
    };
    GLint mag = d.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST;
    GLint min =
        d.min_filter == FilterMode::Linear
            ? (d.mipmap_filter == FilterMode::Linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
            : (d.mipmap_filter == FilterMode::Linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    Core::Current c(*core_);
    auto& gl = core_->gl;
    GLuint id = 0;
    gl.glGenSamplers(1, &id);
    gl.glSamplerParameteri(id, GL_TEXTURE_WRAP_S, wrap(d.address_mode_u));
    gl.glSamplerParameteri(id, GL_TEXTURE_WRAP_T, wrap(d.address_mode_v));
    gl.glSamplerParameteri(id, GL_TEXTURE_WRAP_R, wrap(d.address_mode_w));
    gl.glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, mag);
    gl.glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, min);
    gl.glSamplerParameterf(id, GL_TEXTURE_MIN_LOD, d.lod_min_clamp);
    gl.glSamplerParameterf(id, GL_TEXTURE_MAX_LOD, d.lod_max_clamp);
    return std::shared_ptr<Sampler>(std::make_shared<GlSampler>(core_, id, d));
  }

  Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(
      const BindGroupLayoutDescriptor& d) override {
    return std::shared_ptr<BindGroupLayout>(std::make_shared<GlBindGroupLayout>(d));
  }

  Result<std::shared_ptr<BindGroup>> create_bind_group(const BindGroupDescriptor& d) override {
    if (!d.layout) return core_->invalid("bind group \"" + d.label + "\" has no layout");
    for (const auto& le : d.layout->descriptor().entries) {
      const BindGroupEntry* found = nullptr;
      for (const auto& e : d.entries)
        if (e.binding == le.binding) found = &e;
      bool ok = found != nullptr &&
                (le.kind == BindingKind::UniformBuffer    ? static_cast<bool>(found->buffer)
                 : le.kind == BindingKind::SampledTexture ? static_cast<bool>(found->texture_view)
                                                          : static_cast<bool>(found->sampler));
      if (!ok) {
        return core_->invalid("bind group \"" + d.label + "\" lacks a matching resource for binding " +
                              std::to_string(le.binding));
      }
      if (le.kind == BindingKind::UniformBuffer && (found->buffer->usage() & buffer_usage::UNIFORM) == 0) {
        return core_->invalid("bind group \"" + d.label + "\": buffer without UNIFORM usage");
      }
    }
    return std::shared_ptr<BindGroup>(std::make_shared<GlBindGroup>(d));
  }

  Result<std::shared_ptr<PipelineLayout>> create_pipeline_layout(const PipelineLayoutDescriptor& d) override {
    if (d.bind_group_layouts.size() > 4) return core_->invalid("more than four bind groups");
    return std::shared_ptr<PipelineLayout>(std::make_shared<GlPipelineLayout>(d));
  }

  Result<std::shared_ptr<ShaderModule>> create_shader_module(const ShaderModuleDescriptor& d) override {
    for (const auto& e : d.entries) {
      if (e.gles_source.empty() || e.gles_reflection.empty()) {
        return core_->invalid("shader entry " + e.name + " has no GLSL ES text or binding reflection");
      }
    }
    return std::shared_ptr<ShaderModule>(std::make_shared<GlShaderModule>(d));
  }

  Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(const RenderPipelineDescriptor& d) override;

  std::unique_ptr<CommandEncoder> create_command_encoder(const std::string&) override {
    return std::make_unique<GlCommandEncoder>(core_);
  }

  void set_uncaptured_error_handler(UncapturedErrorHandler handler) override {
    core_->set_handler(std::move(handler));
  }
  void set_device_lost_callback(DeviceLostCallback callback) override {
    core_->set_lost_callback(std::move(callback));
  }

  PollResult poll() override { return {queue_->poll() ? PollStatus::QueueEmpty : PollStatus::WorkPending}; }
  Status wait(std::optional<SubmissionIndex> submission) override { return queue_->wait(submission); }
  std::size_t held_fences() { return queue_->held_fences(); }

  Result<std::vector<std::uint8_t>> read_texture_rgba8(const std::shared_ptr<Texture>& texture) override {
    auto t = std::static_pointer_cast<GlTexture>(texture);
    const auto& d = t->descriptor();
    if (t->storage().type != GL_UNSIGNED_BYTE) {
      return core_->invalid("read-back of " + std::string(texture_format_name(d.format)) +
                            " is not supported");
    }
    Core::Current c(*core_);
    if (!c.ok()) return make_error_static("the GL context could not be made current");
    if (!attach(*core_, GL_READ_FRAMEBUFFER, *t)) {
      return core_->invalid("texture \"" + d.label + "\" cannot be read back");
    }
    std::vector<std::uint8_t> pixels(std::size_t{d.size.width} * d.size.height * 4);
    core_->gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    core_->gl.glReadPixels(0, 0, static_cast<GLsizei>(d.size.width), static_cast<GLsizei>(d.size.height),
                           GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    core_->gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixels;
  }

 private:
  std::shared_ptr<Core> core_;
  Limits limits_;
  std::shared_ptr<GlQueue> queue_;
};

struct Reflected {
  std::string name;
  BindingRef ref;
};
struct Reflection {
  std::vector<Reflected> ubos, images, samplers;
};

// Reads spirv-cross's reflection of both entries into one list per kind
// (a block both stages use appears once).
Result<Reflection> reflected_bindings(const GlShaderModule& vs_module, const std::string& vs_entry,
                                      const GlShaderModule& fs_module, const std::string& fs_entry) {
  Reflection out;
  for (auto [module, entry, vertex] :
       {std::tuple{&vs_module, &vs_entry, true}, std::tuple{&fs_module, &fs_entry, false}}) {
    auto text = module->reflection(*entry, vertex);
    if (!text) return make_error_owned("entry " + *entry + " has no binding reflection");
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      return make_error_owned("entry " + *entry + ": unreadable reflection");
    auto read = [&](const char* key, std::vector<Reflected>& list) -> Status {
      auto it = doc.find(key);
      if (it == doc.end()) return {};
      if (!it->is_array()) return make_error_owned(std::string("reflection field ") + key + " is not a list");
      for (const auto& item : *it) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
            !item.contains("set") || !item["set"].is_number_unsigned() || !item.contains("binding") ||
            !item["binding"].is_number_unsigned()) {
          return make_error_owned(std::string("reflection field ") + key + " has an incomplete item");
        }
        Reflected r{item["name"].get<std::string>(),
                    {item["set"].get<std::uint32_t>(), item["binding"].get<std::uint32_t>()}};
        bool known = false;
        for (const auto& have : list) known = known || have.name == r.name;
        if (!known) list.push_back(std::move(r));
      }
      return {};
    };
    for (auto [key, list] : {std::pair{"ubos", &out.ubos}, std::pair{"separate_images", &out.images},
                             std::pair{"separate_samplers", &out.samplers}}) {
      if (auto s = read(key, *list); !s) return std::move(s).error();
    }
    if (doc.contains("textures")) return make_error_static("combined image samplers are not supported");
  }
  return out;
}

Result<GLuint> compile(Core& core, GLenum stage, const std::string& text, const std::string& what) {
  auto& gl = core.gl;
  GLuint shader = gl.glCreateShader(stage);
  const char* src = text.c_str();
  gl.glShaderSource(shader, 1, &src, nullptr);
  gl.glCompileShader(shader);
  GLint ok = GL_FALSE;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::string log = shader_log(gl, shader);
    gl.glDeleteShader(shader);
    return make_error_owned(what + " does not compile: " + log);
  }
  return shader;
}

Result<std::shared_ptr<RenderPipeline>> GlDevice::create_render_pipeline(const RenderPipelineDescriptor& d) {
  if (!d.vertex_module || !d.fragment_module || !d.layout) {
    return core_->invalid("render pipeline \"" + d.label + "\" lacks a module or its layout");
  }
  if (d.buffers.size() > 1)
    return core_->invalid("render pipeline \"" + d.label + "\" uses more than one vertex buffer");
  auto vs_text = static_cast<GlShaderModule&>(*d.vertex_module).source(d.vertex_entry, true);
  auto fs_text = static_cast<GlShaderModule&>(*d.fragment_module).source(d.fragment_entry, false);
  if (!vs_text || !fs_text) {
    return core_->invalid("render pipeline \"" + d.label + "\": entry " + d.vertex_entry + " or " +
                          d.fragment_entry + " is not in its module");
  }
  Core::Current c(*core_);
  if (!c.ok()) return make_error_static("the GL context could not be made current");
  auto& gl = core_->gl;
  auto vs = compile(*core_, GL_VERTEX_SHADER, *vs_text, "vertex entry " + d.vertex_entry);
  if (!vs) return core_->invalid(vs.error().to_string());
  auto fs = compile(*core_, GL_FRAGMENT_SHADER, *fs_text, "fragment entry " + d.fragment_entry);
  if (!fs) {
    gl.glDeleteShader(*vs);
    return core_->invalid(fs.error().to_string());
  }
  GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, *vs);
  gl.glAttachShader(program, *fs);
  gl.glLinkProgram(program);
  gl.glDeleteShader(*vs);
  gl.glDeleteShader(*fs);
  auto pipeline = std::make_shared<GlRenderPipeline>(core_, program, d);
  GLint linked = GL_FALSE;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    GLint length = 0;
    gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl.glGetProgramInfoLog(program, length, nullptr, log.data());
    return core_->invalid("render pipeline \"" + d.label + "\" does not link: " + std::string(log.c_str()));
  }
  // The reflection names each uniform block, texture and sampler with its
  // (set, binding): blocks get binding points and each texture with its
  // sampler (one combined sampler in GLSL ES) a texture unit, in order.
  auto reflection = reflected_bindings(static_cast<GlShaderModule&>(*d.vertex_module), d.vertex_entry,
                                       static_cast<GlShaderModule&>(*d.fragment_module), d.fragment_entry);
  if (!reflection)
    return core_->invalid("render pipeline \"" + d.label + "\": " + reflection.error().to_string());
  const auto& groups = static_cast<GlPipelineLayout&>(*d.layout).descriptor().bind_group_layouts;
  auto layout_entry = [&](const Reflected& r, BindingKind kind) -> const BindGroupLayoutEntry* {
    if (r.ref.group >= groups.size() || !groups[r.ref.group]) return nullptr;
    for (const auto& e : groups[r.ref.group]->descriptor().entries) {
      if (e.binding == r.ref.binding && e.kind == kind) return &e;
    }
    return nullptr;
  };
  auto missing = [&](const Reflected& r) {
    return core_->invalid("render pipeline \"" + d.label + "\": its layout has no fitting binding " +
                          std::to_string(r.ref.binding) + " in group " + std::to_string(r.ref.group) +
                          " for " + r.name);
  };
  for (const auto& ubo : reflection->ubos) {
    const BindGroupLayoutEntry* entry = layout_entry(ubo, BindingKind::UniformBuffer);
    if (entry == nullptr) return missing(ubo);
    GLuint index = gl.glGetUniformBlockIndex(program, ubo.name.c_str());
    if (index == GL_INVALID_INDEX) continue;  // not used by the linked program
    UniformSlot slot{ubo.ref, std::nullopt};
    if (entry->has_dynamic_offset) {
      std::size_t before = 0;
      for (const auto& e : groups[ubo.ref.group]->descriptor().entries) {
        if (e.has_dynamic_offset && e.binding < entry->binding) ++before;
      }
      slot.dynamic_index = before;
    }
    gl.glUniformBlockBinding(program, index, static_cast<GLuint>(pipeline->uniforms.size()));
    pipeline->uniforms.push_back(slot);
  }
  gl.glUseProgram(program);
  for (const auto& image : reflection->images) {
    if (layout_entry(image, BindingKind::SampledTexture) == nullptr) return missing(image);
    for (const auto& sampler : reflection->samplers) {
      if (layout_entry(sampler, BindingKind::FilteringSampler) == nullptr) return missing(sampler);
      std::string combined = "SPIRV_Cross_Combined" + image.name + sampler.name;
      GLint location = gl.glGetUniformLocation(program, combined.c_str());
      if (location < 0) continue;
      gl.glUniform1i(location, static_cast<GLint>(pipeline->textures.size()));
      pipeline->textures.push_back({image.ref, sampler.ref});
    }
  }
  gl.glUseProgram(0);
  // Every sampler the program uses must have been given a unit.
  GLint active = 0;
  gl.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
  std::size_t sampler_uniforms = 0;
  for (GLint i = 0; i < active; ++i) {
    char name[256];
    GLsizei length = 0;
    GLint count = 0;
    GLenum type = 0;
    gl.glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &count, &type, name);
    if (type == GL_SAMPLER_2D) ++sampler_uniforms;
  }
  if (sampler_uniforms != pipeline->textures.size()) {
    return core_->invalid("render pipeline \"" + d.label + "\": " + std::to_string(sampler_uniforms) +
                          " samplers in the program, " + std::to_string(pipeline->textures.size()) +
                          " found through its reflection");
  }
  return std::shared_ptr<RenderPipeline>(pipeline);
}

// ----- window surfaces ---------------------------------------------------------

// The texture formats a window surface offers: the picture is rendered into
// an RGBA8 texture and copied to the window at present.
const std::vector<TextureFormat>& window_formats() {
  static const std::vector<TextureFormat> formats = {TextureFormat::Rgba8UnormSrgb,
                                                     TextureFormat::Rgba8Unorm};
  return formats;
}

}  // namespace

std::optional<std::size_t> gles_held_submissions(Device& device) {
  auto* gl = dynamic_cast<GlDevice*>(&device);
  if (gl == nullptr) return std::nullopt;
  return gl->held_fences();
}

std::optional<int> gl_swap_interval(PresentMode mode, int min_interval, int max_interval) {
  int wanted = 1;
  switch (mode) {
    case PresentMode::Fifo:
    case PresentMode::AutoVsync:
      wanted = 1;
      break;
    case PresentMode::Immediate:
      wanted = 0;
      break;
    case PresentMode::AutoNoVsync:
      // Without vsync when the surface allows it, else with.
      wanted = min_interval <= 0 ? 0 : 1;
      break;
    case PresentMode::Mailbox:
    case PresentMode::FifoRelaxed:
      // EGL has no way to ask for either.
      return std::nullopt;
  }
  if (wanted < min_interval || wanted > max_interval) return std::nullopt;
  return wanted;
}

namespace {

class GlWindowSurface;

class GlWindowTexture final : public SurfaceTexture {
 public:
  GlWindowTexture(std::shared_ptr<GlWindowSurface> owner, std::uint64_t generation,
                  std::shared_ptr<Texture> texture, bool suboptimal)
      : owner_(std::move(owner)),
        generation_(generation),
        texture_(std::move(texture)),
        suboptimal_(suboptimal) {}
  ~GlWindowTexture() override { drop_unpresented(); }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  bool suboptimal() const override { return suboptimal_; }
  void present() override;
  void drop_unpresented() override;

 private:
  std::shared_ptr<GlWindowSurface> owner_;
  std::uint64_t generation_;
  std::shared_ptr<Texture> texture_;
  bool suboptimal_;
  bool done_ = false;
};

// A window surface on its own context: EGL contexts belong to one display, and
// the window's display (X11 or Wayland) is not the instance's surfaceless one,
// so the surface brings the context its adapter and device are made on.
// Frames are rendered top row first into an offscreen texture like every
// other target; present copies it to the window's back buffer upside down
// (GL's default framebuffer has its origin at the bottom-left) and swaps.
//
// The EGL surface's size comes from the window system in two ways:
// - X11: EGL asks the server for the window's geometry, so the surface size
//   is the window's. The next back buffer is sized right after each swap.
// - Wayland: EGL takes the `wl_egl_window`'s size (which the UI thread
//   changes) only while it holds no back buffer. It allocates one whenever
//   the surface is made current after a swap (every GL call scope does), and
//   keeps that buffer's size until the next swap releases it. So a window
//   resized between frames usually finds a buffer of the old size held, and
//   only a present can release it: acquire answers Suboptimal, the frame is
//   drawn at the configured size and copied into the held buffer (top-left,
//   clipped), and the swap frees it; the next acquire has the new size.
//   Answering Outdated there would ask for the new size again and again
//   while nothing ever released the buffer.
class GlWindowSurface final : public Surface, public std::enable_shared_from_this<GlWindowSurface> {
 public:
  GlWindowSurface(std::shared_ptr<Core> core, bool wayland) : core_(std::move(core)), wayland_(wayland) {
    if (wayland_) return;
    Core::Current c(*core_);
    if (c.ok()) size_back_buffer();
  }

  const std::shared_ptr<Core>& core() const { return core_; }

  SurfaceCapabilities capabilities(const Adapter&) const override {
    SurfaceCapabilities out;
    out.formats = window_formats();
    if (core_->max_swap_interval >= 1) out.present_modes.push_back(PresentMode::Fifo);
    if (core_->min_swap_interval <= 0) out.present_modes.push_back(PresentMode::Immediate);
    out.alpha_modes = {CompositeAlphaMode::Opaque};
    out.usages = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC | texture_usage::COPY_DST |
                 texture_usage::TEXTURE_BINDING;
    return out;
  }

  Status configure(Device& device, const SurfaceConfiguration& c) override {
    auto* gl_device = dynamic_cast<GlDevice*>(&device);
    if (gl_device == nullptr || gl_device->core() != core_) {
      return make_error_static("the surface was configured with a device of another adapter");
    }
    const auto& formats = window_formats();
    if (std::find(formats.begin(), formats.end(), c.format) == formats.end()) {
      return core_->invalid("surface format " + std::string(texture_format_name(c.format)) +
                            " is not offered by this window");
    }
    for (auto f : c.view_formats) {
      if (f != c.format && f != texture_format_srgb_form(c.format)) {
        return core_->invalid("surface view format " + std::string(texture_format_name(f)) +
                              " does not fit " + std::string(texture_format_name(c.format)));
      }
    }
    if (c.alpha_mode != CompositeAlphaMode::Opaque && c.alpha_mode != CompositeAlphaMode::Auto) {
      return core_->invalid("alpha mode " + std::string(alpha_mode_name(c.alpha_mode)) +
                            " is not offered by this window");
    }
    auto interval = gl_swap_interval(c.present_mode, core_->min_swap_interval, core_->max_swap_interval);
    if (!interval) {
      return core_->invalid("present mode " + std::string(present_mode_name(c.present_mode)) +
                            " is not offered by this window");
    }
    if (c.width == 0 || c.height == 0) return make_error_static("the window has no area to present to");
    TextureDescriptor d;
    d.label = "daxo window image";
    d.size = {c.width, c.height, 1};
    d.format = c.format;
    d.usage = c.usage | texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
    d.view_formats = c.view_formats;
    auto texture = device.create_texture(d);
    if (!texture) return make_error_with_context("creating the window image", std::move(texture).error());
    if (auto s = apply_swap_interval(*interval); !s) return s;
    std::lock_guard<std::mutex> lock(mutex_);
    texture_ = std::move(texture).value();
    configuration_ = c;
    // An image acquired under the old configuration is neither shown nor
    // counted any more.
    ++generation_;
    acquired_ = false;
    return {};
  }

  const std::optional<SurfaceConfiguration>& configuration() const override { return configuration_; }

  Status set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) override {
    auto* gl_device = dynamic_cast<GlDevice*>(&device);
    if (gl_device == nullptr || gl_device->core() != core_) {
      return make_error_static("the surface was configured with a device of another adapter");
    }
    if (!configuration_) return make_error_static("surface is not configured");
    auto interval = gl_swap_interval(mode, core_->min_swap_interval, core_->max_swap_interval);
    if (!interval) {
      return core_->invalid("present mode " + std::string(present_mode_name(mode)) +
                            " is not offered by this window");
    }
    if (auto s = apply_swap_interval(*interval); !s) return s;
    std::lock_guard<std::mutex> lock(mutex_);
    // EGL has no frame-latency control; the value is kept for the record.
    configuration_->present_mode = mode;
    configuration_->desired_maximum_frame_latency = frame_latency;
    return {};
  }

  // Success with the window's image; Timeout while the previous image is
  // held; Outdated before configuration and, on X11, whenever the window's
  // size no longer matches the configuration (the dispatch reconfigures to
  // the new size, like a Vulkan swapchain that is out of date); Lost once
  // the window surface failed. On Wayland a size that differs is presented
  // through once, Suboptimal (see above): the dispatch reconfigures after
  // it, and the swap lets EGL take the window's size.
  AcquireResult acquire() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lost_) return {AcquireStatus::Lost, nullptr};
    if (!configuration_ || !texture_) return {AcquireStatus::Outdated, nullptr};
    if (acquired_) return {AcquireStatus::Timeout, nullptr};
    AcquireStatus status = AcquireStatus::Success;
    if (!surface_matches_configuration()) {
      if (!wayland_) return {AcquireStatus::Outdated, nullptr};
      status = AcquireStatus::Suboptimal;
    }
    acquired_ = true;
    return {status, std::make_shared<GlWindowTexture>(shared_from_this(), generation_, texture_,
                                                      status == AcquireStatus::Suboptimal)};
  }

  void finish(std::uint64_t generation, bool show) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_) return;
    acquired_ = false;
    if (show) present_locked();
  }

 private:
  Status apply_swap_interval(int interval) {
    Core::Current c(*core_);
    if (!c.ok()) return make_error_static("the GL context could not be made current");
    if (core_->egl.eglSwapInterval(core_->display, interval) != EGL_TRUE) {
      return make_error_owned("eglSwapInterval failed: " + egl_error_text(core_->egl.eglGetError()));
    }
    return {};
  }

  // Makes EGL size the next back buffer now (a one-pixel clear of it, which
  // the next present overwrites) and records the height it got. Inside a
  // scope with the context current.
  void size_back_buffer() {
    auto& gl = core_->gl;
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(0, 0, 1, 1);
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glDisable(GL_SCISSOR_TEST);
    buffer_height_ = window_size().second;
  }

  std::pair<EGLint, EGLint> window_size() const {
    EGLint w = 0, h = 0;
    core_->egl.eglQuerySurface(core_->display, core_->draw_surface, EGL_WIDTH, &w);
    core_->egl.eglQuerySurface(core_->display, core_->draw_surface, EGL_HEIGHT, &h);
    return {w, h};
  }

  bool surface_matches_configuration() const {
    auto [w, h] = window_size();
    return w == static_cast<EGLint>(configuration_->width) && h == static_cast<EGLint>(configuration_->height);
  }

  void present_locked() {
    Core::Current c(*core_);
    if (!c.ok()) {
      core_->report(ErrorKind::Internal, "the GL context could not be made current for present");
      return;
    }
    auto& gl = core_->gl;
    const auto& t = static_cast<const GlTexture&>(*texture_);
    if (!attach(*core_, GL_READ_FRAMEBUFFER, t)) {
      core_->report(ErrorKind::Validation, "the window image cannot be read for present");
      return;
    }
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    // The texture already holds the encoded bytes: with sRGB writes off, the
    // copy moves them unchanged (no decode on read, no encode on write).
    if (core_->srgb_write_control) gl.glDisable(GL_FRAMEBUFFER_SRGB_EXT);
    GLint w = static_cast<GLint>(t.descriptor().size.width);
    GLint h = static_cast<GLint>(t.descriptor().size.height);
    // EGL sizes the back buffer when it is first used after a swap (or after
    // the surface was made), so after a resize it may still have the old
    // size: buffer_height_ is the window's height when that happened (on
    // Wayland the buffer is sized here, and the surface keeps its size while
    // it is held). Texture row 0 is the top row and the window's top row is
    // GL row buffer_h - 1, so destination y running from buffer_h down to
    // buffer_h - h flips the copy and keeps the picture at the window's
    // top-left whichever size the buffer has.
    if (wayland_) size_back_buffer();
    GLint buffer_h = buffer_height_;
    gl.glBlitFramebuffer(0, 0, w, h, 0, buffer_h, w, buffer_h - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (core_->egl.eglSwapBuffers(core_->display, core_->draw_surface) == EGL_TRUE) {
      // On Wayland the buffer is sized (and its height read) at the next
      // present, so a resize until then is taken when EGL allows it.
      if (!wayland_) size_back_buffer();
      return;
    }
    EGLint code = core_->egl.eglGetError();
    std::string text = "eglSwapBuffers failed: " + egl_error_text(code);
    if (code == EGL_CONTEXT_LOST) {
      core_->report_lost(std::move(text));
    } else if (code == EGL_BAD_SURFACE || code == EGL_BAD_NATIVE_WINDOW) {
      lost_ = true;
    } else {
      core_->report(ErrorKind::Internal, std::move(text));
    }
  }

  std::shared_ptr<Core> core_;
  const bool wayland_;
  std::mutex mutex_;
  std::optional<SurfaceConfiguration> configuration_;
  std::shared_ptr<Texture> texture_;
  std::uint64_t generation_ = 0;
  bool acquired_ = false;
  bool lost_ = false;
  // The height of the back buffer the next present copies into.
  EGLint buffer_height_ = 0;
};

void GlWindowTexture::present() {
  if (done_) return;
  done_ = true;
  owner_->finish(generation_, true);
}

void GlWindowTexture::drop_unpresented() {
  if (done_) return;
  done_ = true;
  owner_->finish(generation_, false);
}

// Opens a context on the window's EGL platform display with a config that can
// draw to the window, and the window's EGL surface with it.
enum class WindowPlatform : std::uint8_t { X11, Wayland };
Result<std::shared_ptr<Core>> open_window_core(WindowPlatform platform, void* native_display,
                                               void* native_window, unsigned long visual_id);

// ----- adapter and instance --------------------------------------------------

class GlAdapter final : public Adapter {
 public:
  explicit GlAdapter(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  const AdapterInfo& info() const override { return core_->info; }
  const Limits& limits() const override { return core_->limits; }
  bool is_surface_supported(const Surface& surface) const override {
    if (dynamic_cast<const HeadlessSurface*>(&surface) != nullptr) return true;
    const auto* window = dynamic_cast<const GlWindowSurface*>(&surface);
    return window != nullptr && window->core() == core_;
  }
  std::unique_ptr<Request<std::shared_ptr<Device>>> request_device(
      const DeviceDescriptor& descriptor) override {
    auto missing = limits_shortfall(core_->limits, descriptor.required_limits);
    if (!missing.empty()) {
      std::string text = "adapter \"" + core_->info.name + "\" does not meet the required limits:";
      for (const auto& m : missing) text += " " + m;
      return std::make_unique<ReadyRequest<std::shared_ptr<Device>>>(make_error_owned(std::move(text)));
    }
    return std::make_unique<ReadyRequest<std::shared_ptr<Device>>>(
        std::shared_ptr<Device>(std::make_shared<GlDevice>(core_, descriptor.required_limits)));
  }

 private:
  std::shared_ptr<Core> core_;
};

class GlInstance final : public Instance {
 public:
  explicit GlInstance(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  Backend backend() const override { return Backend::Gl; }
  std::unique_ptr<Request<std::shared_ptr<Adapter>>> request_adapter(
      const RequestAdapterOptions& options) override {
    using R = ReadyRequest<std::shared_ptr<Adapter>>;
    // A window surface brings its own context: the adapter is that context's.
    std::shared_ptr<Core> core = core_;
    if (options.compatible_surface != nullptr) {
      if (const auto* window = dynamic_cast<const GlWindowSurface*>(options.compatible_surface)) {
        core = window->core();
      } else if (dynamic_cast<const HeadlessSurface*>(options.compatible_surface) == nullptr) {
        return std::make_unique<R>(make_error_static("the surface belongs to another GPU back end"));
      }
    }
    if (options.force_fallback_adapter && core->info.device_type != DeviceType::Cpu) {
      return std::make_unique<R>(
          make_error_owned("no software GL adapter: the context runs on \"" + core->info.name + "\""));
    }
    if (options.adapter_filter && !options.adapter_filter(core->info)) {
      return std::make_unique<R>(make_error_static("no OpenGL ES adapter fits the request"));
    }
    return std::make_unique<R>(std::shared_ptr<Adapter>(std::make_shared<GlAdapter>(core)));
  }
  Result<std::shared_ptr<Surface>> create_headless_surface(std::vector<TextureFormat> formats) override {
    return std::shared_ptr<Surface>(std::make_shared<HeadlessSurface>(std::move(formats)));
  }
  Result<std::shared_ptr<Surface>> create_x11_surface(const X11WindowHandle& handle) override {
    if (handle.display == nullptr || handle.window == 0) return make_error_static("no X11 window to draw to");
    // EGL's X11 platform takes a pointer to the window's XID.
    unsigned long window = handle.window;
    auto core = open_window_core(WindowPlatform::X11, handle.display, &window, handle.visual_id);
    if (!core)
      return make_error_with_context("creating an OpenGL ES surface for the X11 window", core.error());
    return std::shared_ptr<Surface>(std::make_shared<GlWindowSurface>(std::move(core).value(), false));
  }
  Result<std::shared_ptr<Surface>> create_wayland_surface(const WaylandWindowHandle& handle) override {
    if (handle.display == nullptr || handle.egl_window == nullptr) {
      return make_error_static("no Wayland EGL window to draw to");
    }
    auto core = open_window_core(WindowPlatform::Wayland, handle.display, handle.egl_window, 0);
    if (!core) {
      return make_error_with_context("creating an OpenGL ES surface for the Wayland window", core.error());
    }
    return std::shared_ptr<Surface>(std::make_shared<GlWindowSurface>(std::move(core).value(), true));
  }

 private:
  std::shared_ptr<Core> core_;
};

std::uint32_t query(Gl& gl, GLenum what, std::uint32_t fallback) {
  GLint v = 0;
  gl.glGetIntegerv(what, &v);
  if (gl.glGetError() != GL_NO_ERROR || v <= 0) return fallback;
  return static_cast<std::uint32_t>(v);
}

Status create_context(Core& core, const char* display_extensions);

Status open_context(Core& core) {
  auto& egl = core.egl;
  const char* client_ext = egl.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (egl.eglGetPlatformDisplay != nullptr && has_word(client_ext, "EGL_MESA_platform_surfaceless")) {
    core.display = egl.eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (core.display == EGL_NO_DISPLAY) core.display = egl.eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (core.display == EGL_NO_DISPLAY) return make_error_static("no EGL display");
  EGLint major = 0, minor = 0;
  if (egl.eglInitialize(core.display, &major, &minor) != EGL_TRUE) {
    EGLint code = egl.eglGetError();
    core.display = EGL_NO_DISPLAY;
    return make_error_owned("eglInitialize failed: " + egl_error_text(code));
  }
  if (egl.eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return make_error_static("EGL has no OpenGL ES API");
  const char* ext = egl.eglQueryString(core.display, EGL_EXTENSIONS);
  bool surfaceless = has_word(ext, "EGL_KHR_surfaceless_context");
  EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                             surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (egl.eglChooseConfig(core.display, config_attribs, &config, 1, &count) != EGL_TRUE || count == 0) {
    return make_error_static("no EGL configuration offers OpenGL ES 3");
  }
  if (!surfaceless) {
    EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    core.draw_surface = egl.eglCreatePbufferSurface(core.display, config, pbuffer_attribs);
    if (core.draw_surface == EGL_NO_SURFACE) {
      return make_error_owned("eglCreatePbufferSurface failed: " + egl_error_text(egl.eglGetError()));
    }
  }
  core.config = config;
  return create_context(core, ext);
}

// An OpenGL ES 3.2 (else 3.0) context on the core's display and config, with
// reset notification when EGL offers robustness.
Status create_context(Core& core, const char* display_extensions) {
  auto& egl = core.egl;
  bool robust = has_word(display_extensions, "EGL_EXT_create_context_robustness");
  for (EGLint minor_version : {2, 0}) {
    std::vector<EGLint> attribs = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, minor_version};
    if (robust) {
      attribs.insert(attribs.end(),
                     {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, EGL_LOSE_CONTEXT_ON_RESET_EXT});
    }
    attribs.push_back(EGL_NONE);
    core.context = egl.eglCreateContext(core.display, core.config, EGL_NO_CONTEXT, attribs.data());
    if (core.context != EGL_NO_CONTEXT) break;
  }
  if (core.context == EGL_NO_CONTEXT) {
    return make_error_owned("no OpenGL ES 3 context: " + egl_error_text(egl.eglGetError()));
  }
  return {};
}

Status load_gl(Core& core) {
#define DAXO_GL_LOAD(type, name)                                            \
  core.gl.name = reinterpret_cast<type>(core.egl.eglGetProcAddress(#name)); \
  if (core.gl.name == nullptr) return make_error_static("OpenGL ES entry point " #name " is missing");
  DAXO_GL_FUNCTIONS(DAXO_GL_LOAD)
#undef DAXO_GL_LOAD
#define DAXO_GL_LOAD_OPTIONAL(type, name) \
  core.gl.name = reinterpret_cast<type>(core.egl.eglGetProcAddress(#name));
  DAXO_GL_OPTIONAL_FUNCTIONS(DAXO_GL_LOAD_OPTIONAL)
#undef DAXO_GL_LOAD_OPTIONAL
  return {};
}

Status set_up(Core& core) {
  Core::Current c(core);
  if (!c.ok()) return make_error_owned("eglMakeCurrent failed: " + egl_error_text(core.egl.eglGetError()));
  auto& gl = core.gl;
  auto text = [&](GLenum what) {
    const GLubyte* s = gl.glGetString(what);
    return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
  };
  std::string version = text(GL_VERSION);
  if (version.rfind("OpenGL ES 3", 0) != 0) return make_error_owned("not an OpenGL ES 3 context: " + version);
  core.info.backend = Backend::Gl;
  core.info.name = text(GL_RENDERER);
  core.info.driver = text(GL_VENDOR);
  core.info.driver_info = version;
  std::string lower = ascii_lowercase(core.info.name);
  core.info.device_type =
      (lower.find("llvmpipe") != std::string::npos || lower.find("softpipe") != std::string::npos ||
       lower.find("swrast") != std::string::npos)
          ? DeviceType::Cpu
          : DeviceType::Other;
  std::string extensions = text(GL_EXTENSIONS);
  core.srgb_write_control = has_word(extensions.c_str(), "GL_EXT_sRGB_write_control");
  core.srgb_decode_control = has_word(extensions.c_str(), "GL_EXT_texture_sRGB_decode");
  // The core 3.2 entry point; KHR_debug alone names it with a suffix.
  bool debug = version.rfind("OpenGL ES 3.2", 0) == 0;
  if (debug && gl.glDebugMessageCallback != nullptr) {
    gl.glEnable(GL_DEBUG_OUTPUT);
    gl.glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    gl.glDebugMessageCallback(&Core::debug_message, &core);
    core.debug_output = true;
  }
  while (gl.glGetError() != GL_NO_ERROR) {
  }
  Limits& l = core.limits;
  std::uint32_t units = query(gl, GL_MAX_TEXTURE_IMAGE_UNITS, 0);
  l.max_texture_dimension_2d = query(gl, GL_MAX_TEXTURE_SIZE, 0);
  std::uint32_t blocks =
      std::min(query(gl, GL_MAX_VERTEX_UNIFORM_BLOCKS, 0), query(gl, GL_MAX_FRAGMENT_UNIFORM_BLOCKS, 0));
  l.max_bind_groups = 4;  // the encoder's bind group slots
  l.max_dynamic_uniform_buffers_per_pipeline_layout = query(gl, GL_MAX_UNIFORM_BUFFER_BINDINGS, 0);
  l.max_sampled_textures_per_shader_stage = units;
  l.max_samplers_per_shader_stage = units;
  l.max_uniform_buffers_per_shader_stage = blocks;
  l.max_uniform_buffer_binding_size = query(gl, GL_MAX_UNIFORM_BLOCK_SIZE, 0);
  l.min_uniform_buffer_offset_alignment = query(gl, GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, 256);
  l.max_vertex_buffers = 1;
  l.max_vertex_attributes = std::min<std::uint32_t>(query(gl, GL_MAX_VERTEX_ATTRIBS, 0), 16);
  l.max_vertex_buffer_array_stride = query(gl, GL_MAX_VERTEX_ATTRIB_STRIDE, 2048);
  l.max_inter_stage_shader_components = query(gl, GL_MAX_VARYING_COMPONENTS, 0);
  l.max_color_attachments = query(gl, GL_MAX_COLOR_ATTACHMENTS, 0);
  gl.glGenVertexArrays(1, &core.vertex_array);
  gl.glGenFramebuffers(1, &core.read_fbo);
  gl.glGenFramebuffers(1, &core.draw_fbo);
  gl.glDisable(GL_DITHER);
  return {};
}

// Opens libEGL once for the life of the process (the driver's threads and
// atexit handlers may outlive every instance) and fills the core's EGL table.
Status load_egl(Core& core) {
  static void* library = dlopen(runtime_library_soname(RuntimeLibraryName::egl), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return make_error_static("libEGL.so.1 is not installed");
  core.egl.eglGetProcAddress =
      reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(library, "eglGetProcAddress"));
  if (core.egl.eglGetProcAddress == nullptr) return make_error_static("libEGL.so.1 has no eglGetProcAddress");
#define DAXO_EGL_LOAD(name)                                                         \
  core.egl.name = reinterpret_cast<decltype(core.egl.name)>(dlsym(library, #name)); \
  if (core.egl.name == nullptr) return make_error_static("libEGL.so.1 has no " #name);
  DAXO_EGL_LOAD(eglGetDisplay)
  DAXO_EGL_LOAD(eglInitialize)
  DAXO_EGL_LOAD(eglBindAPI)
  DAXO_EGL_LOAD(eglChooseConfig)
  DAXO_EGL_LOAD(eglCreateContext)
  DAXO_EGL_LOAD(eglDestroyContext)
  DAXO_EGL_LOAD(eglMakeCurrent)
  DAXO_EGL_LOAD(eglGetCurrentContext)
  DAXO_EGL_LOAD(eglQueryString)
  DAXO_EGL_LOAD(eglCreatePbufferSurface)
  DAXO_EGL_LOAD(eglDestroySurface)
  DAXO_EGL_LOAD(eglGetError)
#undef DAXO_EGL_LOAD
#define DAXO_EGL_LOAD_OPTIONAL(name) \
  core.egl.name = reinterpret_cast<decltype(core.egl.name)>(dlsym(library, #name));
  DAXO_EGL_LOAD_OPTIONAL(eglGetPlatformDisplay)
  DAXO_EGL_LOAD_OPTIONAL(eglReleaseThread)
  DAXO_EGL_LOAD_OPTIONAL(eglTerminate)
  DAXO_EGL_LOAD_OPTIONAL(eglCreatePlatformWindowSurface)
  DAXO_EGL_LOAD_OPTIONAL(eglGetConfigAttrib)
  DAXO_EGL_LOAD_OPTIONAL(eglQuerySurface)
  DAXO_EGL_LOAD_OPTIONAL(eglSwapBuffers)
  DAXO_EGL_LOAD_OPTIONAL(eglSwapInterval)
#undef DAXO_EGL_LOAD_OPTIONAL
  return {};
}

Result<std::shared_ptr<Core>> open_window_core(WindowPlatform platform, void* native_display,
                                               void* native_window, unsigned long visual_id) {
  auto owned = std::make_shared<Core>();
  Core& core = *owned;
  if (auto s = load_egl(core); !s) return std::move(s).error();
  auto& egl = core.egl;
  if (egl.eglGetPlatformDisplay == nullptr || egl.eglCreatePlatformWindowSurface == nullptr ||
      egl.eglGetConfigAttrib == nullptr || egl.eglQuerySurface == nullptr || egl.eglSwapBuffers == nullptr ||
      egl.eglSwapInterval == nullptr) {
    return make_error_static("libEGL.so.1 lacks the EGL 1.5 window entry points");
  }
  const char* client_ext = egl.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  bool x11 = platform == WindowPlatform::X11;
  if (!has_word(client_ext, x11 ? "EGL_KHR_platform_x11" : "EGL_KHR_platform_wayland") &&
      !has_word(client_ext, x11 ? "EGL_EXT_platform_x11" : "EGL_EXT_platform_wayland")) {
    return make_error_owned(std::string("EGL has no ") + (x11 ? "X11" : "Wayland") + " platform");
  }
  core.display = egl.eglGetPlatformDisplay(x11 ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_WAYLAND_KHR,
                                           native_display, nullptr);
  if (core.display == EGL_NO_DISPLAY)
    return make_error_owned("no EGL display: " + egl_error_text(egl.eglGetError()));
  EGLint major = 0, minor = 0;
  if (egl.eglInitialize(core.display, &major, &minor) != EGL_TRUE) {
    EGLint code = egl.eglGetError();
    core.display = EGL_NO_DISPLAY;
    return make_error_owned("eglInitialize failed: " + egl_error_text(code));
  }
  Core::retain_window_display(core.display);
  core.window_display = true;
  if (egl.eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return make_error_static("EGL has no OpenGL ES API");
  const char* ext = egl.eglQueryString(core.display, EGL_EXTENSIONS);
  EGLint config_attribs[] = {EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_ES3_BIT,
                             EGL_SURFACE_TYPE,
                             EGL_WINDOW_BIT,
                             EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_NONE};
  std::array<EGLConfig, 64> configs{};
  EGLint count = 0;
  if (egl.eglChooseConfig(core.display, config_attribs, configs.data(), static_cast<EGLint>(configs.size()),
                          &count) != EGL_TRUE ||
      count == 0) {
    return make_error_static("no EGL configuration draws OpenGL ES 3 into windows");
  }
  // On X11 the config must render in the window's own visual; otherwise (and
  // on Wayland) an opaque 8-bit config is preferred.
  auto attrib = [&](EGLConfig c, EGLint what) {
    EGLint v = 0;
    egl.eglGetConfigAttrib(core.display, c, what, &v);
    return v;
  };
  int best = -1, best_rank = 1000;
  for (EGLint i = 0; i < count; ++i) {
    if (attrib(configs[i], EGL_RED_SIZE) != 8 || attrib(configs[i], EGL_GREEN_SIZE) != 8 ||
        attrib(configs[i], EGL_BLUE_SIZE) != 8) {
      continue;
    }
    int rank = attrib(configs[i], EGL_ALPHA_SIZE) == 0 ? 0 : 1;
    if (x11 && visual_id != 0 &&
        static_cast<unsigned long>(attrib(configs[i], EGL_NATIVE_VISUAL_ID)) != visual_id) {
      rank += 10;
    }
    if (rank < best_rank) {
      best_rank = rank;
      best = i;
    }
  }
  if (best < 0) return make_error_static("no 8-bit EGL configuration draws into windows");
  if (x11 && visual_id != 0 && best_rank >= 10) {
    return make_error_static("no EGL configuration renders in the X11 window's visual");
  }
  core.config = configs[static_cast<std::size_t>(best)];
  core.min_swap_interval = attrib(core.config, EGL_MIN_SWAP_INTERVAL);
  core.max_swap_interval = attrib(core.config, EGL_MAX_SWAP_INTERVAL);
  // The window stores encoded bytes; the sRGB colour space tells the
  // compositor so when EGL can say it.
  bool colorspace = has_word(ext, "EGL_KHR_gl_colorspace");
  for (bool srgb : {colorspace, false}) {
    std::vector<EGLAttrib> attribs;
    if (srgb) attribs = {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR};
    attribs.push_back(EGL_NONE);
    core.draw_surface =
        egl.eglCreatePlatformWindowSurface(core.display, core.config, native_window, attribs.data());
    if (core.draw_surface != EGL_NO_SURFACE) {
      break;
    }
    if (!srgb) {
      return make_error_owned("eglCreatePlatformWindowSurface failed: " + egl_error_text(egl.eglGetError()));
    }
  }
  if (auto s = create_context(core, ext); !s) return std::move(s).error();
  if (auto s = load_gl(core); !s) return std::move(s).error();
  if (auto s = set_up(core); !s) return make_error_with_context("setting up OpenGL ES", std::move(s).error());
  return owned;
}

}  // namespace

Result<std::shared_ptr<Instance>> create_gles_instance() {
  auto core = std::make_shared<Core>();
  if (auto s = load_egl(*core); !s) return std::move(s).error();
  if (auto s = open_context(*core); !s)
    return make_error_with_context("opening OpenGL ES through EGL", std::move(s).error());
  if (auto s = load_gl(*core); !s) return std::move(s).error();
  if (auto s = set_up(*core); !s)
    return make_error_with_context("setting up OpenGL ES", std::move(s).error());
  return std::shared_ptr<Instance>(std::make_shared<GlInstance>(std::move(core)));
}

}  // namespace daxo::gpu
