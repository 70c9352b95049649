// A desktop OpenGL 4.1 core context without a display: EGL on Mesa's
// surfaceless platform (gl_context.cpp), or on Windows WGL on a hidden window
// (gl_context_wgl.cpp). Used by the headless host, the tests and the tools.
#pragma once

#include <string>

namespace fxhost {

class GlContext {
 public:
  GlContext() = default;
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Creates the context, makes it current on the calling thread and loads the
  // GL entry points. On failure returns false with a reason in *error.
  bool create(std::string* error);
  bool makeCurrent();
  // Leaves the calling thread with no current context, as a host may be when
  // it calls in too early.
  static void releaseCurrent();
  void destroy();
  bool valid() const { return context_ != nullptr; }

 private:
  void* display_ = nullptr;  // EGLDisplay, or the window's HDC
  void* context_ = nullptr;  // EGLContext, or HGLRC
#if defined(_WIN32)
  void* window_ = nullptr;   // the hidden window (HWND) the WGL context draws to
#endif
};

}  // namespace fxhost
