// The texts of the OpenGL ES back end: extension lists, error names and shader logs.
#pragma once

#include <string>

#include "quorrel_renderer/gpu/egl_functions.hpp"
#include "quorrel_renderer/gpu/gl_functions.hpp"

namespace daxo::gpu::gles {

// Whether a space-separated extension list holds `word`.
bool has_word(const char* list, const char* word);
// "EGL error 0x3003" for an EGL error code.
std::string egl_error_text(EGLint code);
// "GL_INVALID_ENUM" (or "GL error 0x…") for a GL error code.
std::string gl_error_name(GLenum code);
// A shader's compile log.
std::string shader_log(Gl& gl, GLuint shader);

}  // namespace daxo::gpu::gles
