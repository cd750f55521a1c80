/*
 * Opens OpenGL ES 3 contexts through EGL and fills a GlCore in a fixed order: the EGL table, an
 * initialised display, a config and surface, the context, the GL table, and last the limits and
 * shared objects, which need the context current. open_window_core runs the whole chain for a
 * window. open_context covers only the part from display to context, so load_egl has to come
 * before it and load_gl and set_up after it. A failure returns at once and leaves what the core
 * already holds to the core's destructor.
 */
#include "quorrel_renderer/gpu/gl_context.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "quorrel_base/runtime_library.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/gpu/gl_strings.hpp"

namespace daxo::gpu::gles {

namespace {

// Reads one integer limit. A context that does not know the enum raises a GL error and leaves v at
// 0, and either sign selects the fallback. Reading the error here also clears it, so an
// unsupported query is not reported when the scope ends.
std::uint32_t query(Gl& gl, GLenum what, std::uint32_t fallback) {
  GLint v = 0;
  gl.glGetIntegerv(what, &v);
  if (gl.glGetError() != GL_NO_ERROR || v <= 0) return fallback;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Status load_egl(GlCore& core) {
  // The static initialiser runs once per process, so a failed dlopen is remembered and later calls
  // fail as well. The function table, in contrast, is filled anew for each core.
  static void* library = dlopen(runtime_library_soname(RuntimeLibraryName::egl), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return make_error_static("libEGL.so.1 is not installed");
  core.egl.eglGetProcAddress =
      reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(library, "eglGetProcAddress"));
  if (core.egl.eglGetProcAddress == nullptr) return make_error_static("libEGL.so.1 has no eglGetProcAddress");
// The macro uses one name for both the table field and the exported symbol, and decltype takes the
// pointer type from the field, so the two spellings have to agree.
#define DAXO_EGL_LOAD(name)                                                         \
  core.egl.name = reinterpret_cast<decltype(core.egl.name)>(dlsym(library, #name)); \
  if (core.egl.name == nullptr) return make_error_static("libEGL.so.1 has no " #name);
  // These must be present. The ones loaded as optional further down may stay null, so their users
  // test them first, as open_window_core and the core's destructor do.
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

Status open_context(GlCore& core) {
  auto& egl = core.egl;
  // Without a display this query returns the client extensions, which tell what platforms can be
  // asked for before any display exists.
  const char* client_ext = egl.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (egl.eglGetPlatformDisplay != nullptr && has_word(client_ext, "EGL_MESA_platform_surfaceless")) {
    core.display = egl.eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  // Also reached when the surfaceless platform is advertised but yields no display.
  if (core.display == EGL_NO_DISPLAY) core.display = egl.eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (core.display == EGL_NO_DISPLAY) return make_error_static("no EGL display");
  EGLint major = 0, minor = 0;
  if (egl.eglInitialize(core.display, &major, &minor) != EGL_TRUE) {
    // The error code is read before any other EGL call, because the next call would overwrite it.
    EGLint code = egl.eglGetError();
    core.display = EGL_NO_DISPLAY;
    return make_error_owned("eglInitialize failed: " + egl_error_text(code));
  }
  if (egl.eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return make_error_static("EGL has no OpenGL ES API");
  const char* ext = egl.eglQueryString(core.display, EGL_EXTENSIONS);
  bool surfaceless = has_word(ext, "EGL_KHR_surfaceless_context");
  // A surface type of 0 puts no demand on the config, since a surfaceless context draws to no EGL
  // surface; otherwise the config must support the pbuffer made below.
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
  // create_context reads the config from the core, so it is stored first.
  core.config = config;
  return create_context(core, ext);
}

Status create_context(GlCore& core, const char* display_extensions) {
  auto& egl = core.egl;
  bool robust = has_word(display_extensions, "EGL_EXT_create_context_robustness");
  // Asks for 3.2 first and then 3.0. A driver may answer the second request with a later
  // compatible version, which is why set_up reads the version from the context itself.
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
  // The error text describes the last attempt, the one for 3.0.
  if (core.context == EGL_NO_CONTEXT) {
    return make_error_owned("no OpenGL ES 3 context: " + egl_error_text(egl.eglGetError()));
  }
  return {};
}

Status load_gl(GlCore& core) {
// Expanded once for each entry of the function list; the first missing function ends load_gl with
// its name in the error.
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

Status set_up(GlCore& core) {
  // Makes the context current until set_up returns, at which point it is released again and errors
  // raised meanwhile are delivered.
  GlCore::Current c(core);
  if (!c.ok()) return make_error_owned("eglMakeCurrent failed: " + egl_error_text(core.egl.eglGetError()));
  auto& gl = core.gl;
  // A null string becomes an empty one, so a context that reports no version fails the prefix test
  // below.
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
  // Matches the names of Mesa's software rasterisers in the lowercased renderer string. Hardware
  // is reported as Other, since these strings do not say whether a GPU is integrated or discrete.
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
    // Synchronous output calls debug_message on the thread that made the GL call, inside that
    // call. The callback appends to the pending errors without locking, which holds only because
    // that thread already has the scope's lock.
    gl.glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    gl.glDebugMessageCallback(&GlCore::debug_message, &core);
    core.debug_output = true;
  }
  // Empties the error queue so that the first query below is not blamed for an older error and
  // given its fallback.
  while (gl.glGetError() != GL_NO_ERROR) {
  }
  Limits& l = core.limits;
  std::uint32_t units = query(gl, GL_MAX_TEXTURE_IMAGE_UNITS, 0);
  l.max_texture_dimension_2d = query(gl, GL_MAX_TEXTURE_SIZE, 0);
  // A single limit covers both stages, so the smaller one counts: 14 vertex and 12 fragment blocks
  // give 12.
  std::uint32_t blocks =
      std::min(query(gl, GL_MAX_VERTEX_UNIFORM_BLOCKS, 0), query(gl, GL_MAX_FRAGMENT_UNIFORM_BLOCKS, 0));
  l.max_bind_groups = 4;  // the encoder's bind group slots
  l.max_dynamic_uniform_buffers_per_pipeline_layout = query(gl, GL_MAX_UNIFORM_BUFFER_BINDINGS, 0);
  l.max_sampled_textures_per_shader_stage = units;
  l.max_samplers_per_shader_stage = units;
  l.max_uniform_buffers_per_shader_stage = blocks;
  l.max_uniform_buffer_binding_size = query(gl, GL_MAX_UNIFORM_BLOCK_SIZE, 0);
  // The fallback is a large power of two: an offset aligned to 256 also meets any smaller
  // power-of-two alignment.
  l.min_uniform_buffer_offset_alignment = query(gl, GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, 256);
  // Matches create_render_pipeline, which refuses more than one vertex buffer.
  l.max_vertex_buffers = 1;
  l.max_vertex_attributes = std::min<std::uint32_t>(query(gl, GL_MAX_VERTEX_ATTRIBS, 0), 16);
  l.max_vertex_buffer_array_stride = query(gl, GL_MAX_VERTEX_ATTRIB_STRIDE, 2048);
  l.max_inter_stage_shader_components = query(gl, GL_MAX_VARYING_COMPONENTS, 0);
  l.max_color_attachments = query(gl, GL_MAX_COLOR_ATTACHMENTS, 0);
  // Made while the context is current; the core's destructor deletes them, and a name of 0 tells
  // it that set_up did not get this far.
  gl.glGenVertexArrays(1, &core.vertex_array);
  gl.glGenFramebuffers(1, &core.read_fbo);
  gl.glGenFramebuffers(1, &core.draw_fbo);
  gl.glDisable(GL_DITHER);
  return {};
}

Result<std::shared_ptr<GlCore>> open_window_core(WindowPlatform platform, void* native_display,
                                                 void* native_window, unsigned long visual_id) {
  // Owned from the start, so each early return destroys the core and releases whatever was opened.
  // The address also stays the same after the return, which the debug callback registered in
  // set_up depends on.
  auto owned = std::make_shared<GlCore>();
  GlCore& core = *owned;
  if (auto s = load_egl(core); !s) return std::move(s).error();
  auto& egl = core.egl;
  if (egl.eglGetPlatformDisplay == nullptr || egl.eglCreatePlatformWindowSurface == nullptr ||
      egl.eglGetConfigAttrib == nullptr || egl.eglQuerySurface == nullptr || egl.eglSwapBuffers == nullptr ||
      egl.eglSwapInterval == nullptr) {
    return make_error_static("libEGL.so.1 lacks the EGL 1.5 window entry points");
  }
  const char* client_ext = egl.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  bool x11 = platform == WindowPlatform::X11;
  // Either spelling of the extension will do, as the KHR and EXT versions share their platform
  // values.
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
  // Counted right after initialisation and together with the flag, so that a failure in any later
  // step gives the display back through the destructor.
  GlCore::retain_window_display(core.display);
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
  // At most 64 configs are considered; count is the number written, not the number that match.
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
  // Lower rank wins and the first config keeps a tie. An alpha channel adds 1 and a wrong X11
  // visual adds 10, so a matching visual with alpha (1) beats an opaque config in another visual
  // (10).
  int best = -1, best_rank = 1000;
  for (EGLint i = 0; i < count; ++i) {
    // The sizes asked of eglChooseConfig are minimums, so configs with deeper channels come back
    // too and are dropped here.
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
  // A best rank of 10 or more means that no config had the window's visual. A visual_id of 0
  // switches the requirement off.
  if (x11 && visual_id != 0 && best_rank >= 10) {
    return make_error_static("no EGL configuration renders in the X11 window's visual");
  }
  core.config = configs[static_cast<std::size_t>(best)];
  core.min_swap_interval = attrib(core.config, EGL_MIN_SWAP_INTERVAL);
  core.max_swap_interval = attrib(core.config, EGL_MAX_SWAP_INTERVAL);
  // The window stores encoded bytes; the sRGB colour space tells the
  // compositor so when EGL can say it.
  bool colorspace = has_word(ext, "EGL_KHR_gl_colorspace");
  // With the extension, the sRGB surface is tried first and a plain one if that fails. Without it
  // the first round is already the plain one and either succeeds or returns the error.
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

}  // namespace daxo::gpu::gles
