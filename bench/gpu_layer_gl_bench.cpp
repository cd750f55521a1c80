// The GPU layer on its OpenGL ES back end (llvmpipe here): N rect draws with
// a new dynamic uniform offset per draw recorded and submitted through the
// layer, against the same draws written as raw GL ES calls on a context of
// their own (GPU wait outside the timed region in both; target: the layer at
// most 1.25x the raw CPU time), and renderer creation.
// Run with LP_NUM_THREADS pinned, e.g. LP_NUM_THREADS=1.
#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu_layer_draws.hpp"
#include "quorrel_renderer/gpu/frame_rig.hpp"
#include "quorrel_renderer/gpu/gles.hpp"
#include "quorrel_renderer/gpu/shaders.hpp"

namespace {

using namespace daxo;
using namespace daxo::renderer;

std::shared_ptr<gpu::Instance> instance() {
  static auto* held = new std::shared_ptr<gpu::Instance>([] {
    auto r = gpu::create_gles_instance();
    return r ? r.value() : nullptr;
  }());
  return *held;
}

void BM_GlRecordAndSubmitRectDraws(benchmark::State& state) {
  daxo::bench::record_and_submit_rect_draws(state, instance());
}
BENCHMARK(BM_GlRecordAndSubmitRectDraws)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

// ----- the same sequence written against GL ES directly -------------------------

GLuint compile(GLenum stage, std::string_view source, std::string& log) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.data();
  const auto length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char buf[1024] = {};
    glGetShaderInfoLog(shader, sizeof buf, nullptr, buf);
    log = buf;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

void BM_RawGlRectDraws(benchmark::State& state) {
  const auto draws = static_cast<std::uint32_t>(state.range(0));
  // A surfaceless ES 3 context of its own on the process's EGL display.
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
    state.SkipWithError("no surfaceless EGL display");
    return;
  }
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  eglChooseConfig(display, config_attributes, &config, 1, &configs);
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext context =
      eglCreateContext(display, configs > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attributes);
  if (context == EGL_NO_CONTEXT ||
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    state.SkipWithError("no GL ES 3 context");
    return;
  }

  std::string_view vs_source, fs_source;
  for (const auto& e : shader_program_entries(ShaderProgram::Rect)) {
    if (e.name == "vs_solid") vs_source = e.gles_source;
    if (e.name == "fs_solid") fs_source = e.gles_source;
  }
  std::string log;
  GLuint vs = compile(GL_VERTEX_SHADER, vs_source, log);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fs_source, log);
  if (vs == 0 || fs == 0) {
    state.SkipWithError(("shader compilation failed: " + log).c_str());
    return;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    state.SkipWithError("program link failed");
    return;
  }
  glUniformBlockBinding(program, glGetUniformBlockIndex(program, "MeshTransform"), 0);

  // One 256-byte transform slot per draw, and the instances.
  std::vector<std::uint8_t> slots(256ull * draws);
  MeshTransform t{};
  const float whole[4] = {0, 0, 64, 64};  // as the layer side's full transform
  std::memcpy(t.viewport_clip_rect, whole, sizeof whole);
  std::memcpy(t.viewport_bounds, whole, sizeof whole);
  for (std::uint32_t i = 0; i < draws; ++i) std::memcpy(&slots[256ull * i], &t, sizeof t);
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  glBindBuffer(GL_UNIFORM_BUFFER, buffers[0]);
  glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(slots.size()), slots.data(), GL_STATIC_DRAW);
  std::vector<RectInstance> rects = bench::bench_rects(draws);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(rects.size() * sizeof(RectInstance)), rects.data(),
               GL_STATIC_DRAW);

  GLuint target = 0, fbo = 0, vao = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_SRGB8_ALPHA8, 64, 64);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  for (GLuint a = 0; a < 12; ++a) {
    glEnableVertexAttribArray(a);
    glVertexAttribDivisor(a, 1);
  }

  for (auto _ : state) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glViewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    for (std::uint32_t i = 0; i < draws; ++i) {
      glBindBufferRange(GL_UNIFORM_BUFFER, 0, buffers[0], 256 * static_cast<GLintptr>(i),
                        sizeof(MeshTransform));
      // GL ES 3.0 has no base instance: the instance attributes start at draw i.
      const std::uintptr_t base = sizeof(RectInstance) * i;
      for (GLuint a = 0; a < 12; ++a) {
        glVertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, sizeof(RectInstance),
                              reinterpret_cast<const void*>(base + 16 * a));
      }
      glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, 1);
    }
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    state.PauseTiming();
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(fence);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * draws);
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL reported an error");
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
  glDeleteBuffers(2, buffers);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  // The display stays initialised: the layer's instance shares it.
}
BENCHMARK(BM_RawGlRectDraws)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_GlCreateRenderer(benchmark::State& state) {
  for (auto _ : state) {
    auto rig = FrameRig::create(instance(), {gpu::TextureFormat::Bgra8UnormSrgb}, 800, 600, true);
    if (!rig) {
      state.SkipWithError(rig.error().to_string().c_str());
      return;
    }
  }
}
BENCHMARK(BM_GlCreateRenderer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
