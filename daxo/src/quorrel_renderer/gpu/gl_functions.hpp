// The OpenGL ES entry points the back end calls, fetched through EGL at run
// time (no GL library is linked): the list of required and optional
// functions, and the table they are loaded into.
#pragma once

#include <EGL/egl.h>

// Types and constants only: every entry point is fetched through EGL. The
// extension header needs the core one before it.
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <GLES3/gl32.h>
//
#include <GLES2/gl2ext.h>

// The list takes a macro X and expands it once per function with the pointer type and the name, so
// one list can serve several uses. With DAXO_GL_MEMBER, the glFlush entry becomes "PFNGLFLUSHPROC
// glFlush = nullptr;". Entries carry no commas or semicolons, so X has to supply whatever
// separator it needs. Each line except the last must end in a backslash. A line comment inside the
// list would swallow the entries after it, because lines are joined before comments are removed.
// Names must match GL's spelling exactly for a lookup by string to find them.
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

namespace daxo::gpu::gles {

// One function pointer per listed entry point, called through an instance, as in gl.glFlush().
// Each pointer starts out null and calling a null one is undefined, so the table has to be filled
// before the first GL call. The optional entries may stay null on a driver that lacks them, so
// callers must test those before use. The pointer types come from the GL headers and carry the
// platform's calling convention, which a hand-written signature could get wrong. The struct owns
// nothing: copying it copies plain pointers.
struct Gl {
// Supplies the semicolon that the lists leave out, and the null default that makes an unloaded
// function detectable. It is undefined again after the two expansions, because macros ignore
// namespaces and it would otherwise leak into each file that includes this header.
#define DAXO_GL_MEMBER(type, name) type name = nullptr;
  // Passing the macro's bare name lets the list apply it to each entry. Adding a function to
  // either list therefore adds its member here with no further edit, and removing one makes
  // remaining calls through the table fail to compile.
  DAXO_GL_FUNCTIONS(DAXO_GL_MEMBER)
  DAXO_GL_OPTIONAL_FUNCTIONS(DAXO_GL_MEMBER)
#undef DAXO_GL_MEMBER
};

}  // namespace daxo::gpu::gles
