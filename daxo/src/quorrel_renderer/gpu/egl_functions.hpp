// The EGL entry points the back end calls, taken from libEGL.so.1 at run time.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace daxo::gpu::gles {

// Table of function pointers that stay null until a loader fills them in, so a default-made Egl
// must not be called through. Members carry the EGL function names, which keeps call sites close
// to ordinary EGL code.
struct Egl {
  PFNEGLGETPROCADDRESSPROC eglGetProcAddress = nullptr;
  PFNEGLGETDISPLAYPROC eglGetDisplay = nullptr;
  // This and eglCreatePlatformWindowSurface have the core EGL 1.5 signatures, whose attribute
  // lists are EGLAttrib; an EGLint list has the wrong element size on 64-bit platforms.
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

}  // namespace daxo::gpu::gles
