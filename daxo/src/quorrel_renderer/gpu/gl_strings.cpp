/*
 * Turns EGL and GL codes, lists and logs into strings the caller owns.
 */
#include "quorrel_renderer/gpu/gl_strings.hpp"

#include <algorithm>
#include <cstdio>

namespace daxo::gpu::gles {

// Padding both sides with spaces makes only whole words match: "GL_EXT_foo" is not found in
// "GL_EXT_foobar". A null list holds nothing.
bool has_word(const char* list, const char* word) {
  if (list == nullptr) return false;
  std::string padded = std::string(" ") + list + " ";
  return padded.find(std::string(" ") + word + " ") != std::string::npos;
}

std::string egl_error_text(EGLint code) {
  // The longest text is 12 characters plus 8 hex digits and the terminator, 21 bytes in all.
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

std::string shader_log(Gl& gl, GLuint shader) {
  GLint length = 0;
  gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminator and is 0 when there is no log; at least one zero
  // byte keeps the result a valid empty string.
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  gl.glGetShaderInfoLog(shader, length, nullptr, log.data());
  // Going through c_str() stops at the first zero byte, which drops the terminator from the
  // returned string.
  return log.c_str();
}

}  // namespace daxo::gpu::gles
