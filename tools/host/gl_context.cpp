/*
 * Builds an OpenGL context with no window or surface, in stages: find the surfaceless platform,
 * initialise its display, choose a config, create and bind the context, then load the GL entry
 * points. The display and the context go into members as soon as they are usable, so the failure
 * path can hand whatever exists so far to destroy(). makeCurrent() can later bind the stored pair
 * on the calling thread, which must happen before that thread uses GL.
 */
#include "gl_context.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace fxhost {

GlContext::~GlContext() { destroy(); }

bool GlContext::create(std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    destroy();
    return false;
  };
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless"))
    return fail("EGL has no surfaceless platform (install libegl-mesa0)");
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return fail("eglGetPlatformDisplayEXT missing");
  EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (dpy == EGL_NO_DISPLAY) return fail("no surfaceless EGL display");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(dpy, &major, &minor)) return fail("eglInitialize failed");
  // Stored only once eglInitialize has succeeded, so destroy() has no uninitialised display to
  // terminate.
  display_ = dpy;
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("eglBindAPI(EGL_OPENGL_API) failed");
  // A surface type of 0 asks for no surface support. Left out, it would default to EGL_WINDOW_BIT
  // and could rule out every config of a platform without windows.
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0,
                                  EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                                  EGL_ALPHA_SIZE, 8, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // No matching config is not fatal: the context is then requested with a null config, and a
  // driver that refuses that fails at the next step.
  if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1) config = nullptr;
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, contextAttribs);
  if (ctx == EGL_NO_CONTEXT) return fail("cannot create an OpenGL 4.1 core context");
  context_ = ctx;
  if (!makeCurrent()) return fail("eglMakeCurrent failed");
  glewExperimental = GL_TRUE;
  GLenum status = glewInit();
  // Debian's GLEW is built for GLX: on an EGL context it loads every entry
  // point and then reports the missing GLX display (4). The pointers work.
  if (status != GLEW_OK && status != 4) return fail("glewInit failed");
  if (!glCreateShader || !glGenFramebuffers || !glGenVertexArrays || !glFenceSync)
    return fail("GL entry points missing after glewInit");
  // Drains errors raised during loading, so a caller's first glGetError reports the caller's own.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

bool GlContext::makeCurrent() {
  if (!display_ || !context_) return false;
  return eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(context_)) == EGL_TRUE;
}

void GlContext::releaseCurrent() {
  // Takes the display from the thread rather than from a member, so the method can be static and
  // work whichever object made the context.
  EGLDisplay dpy = eglGetCurrentDisplay();
  if (dpy != EGL_NO_DISPLAY) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GlContext::destroy() {
  EGLDisplay dpy = static_cast<EGLDisplay>(display_);
  if (dpy) {
    // EGL only defers the deletion of a context that is still current, so it is unbound first.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(dpy, static_cast<EGLContext>(context_));
#ifndef FX_SANITIZER_BUILD
    // The unloaded driver leaves a small leak report under the sanitizers.
    eglTerminate(dpy);
#endif
  }
  context_ = nullptr;
  display_ = nullptr;
}

}  // namespace fxhost
