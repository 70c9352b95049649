// The headless host's GL context on Windows: a hidden window, a pixel format
// for OpenGL, a throw-away legacy context to reach wglCreateContextAttribsARB,
// then the OpenGL 4.1 core (forward-compatible) context the plug-in gets, as a
// Windows host would create it.
#include "gl_context.h"

#include <GL/glew.h>
#include <windows.h>

namespace fxhost {
namespace {

// From WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextFlags = 0x2094;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
constexpr int kWglContextForwardCompatibleBit = 0x0002;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

const wchar_t kWindowClass[] = L"fxhost-gl";

bool registerWindowClass() {
  WNDCLASSW wc = {};
  // CS_OWNDC gives the window one device context for its whole life, so the HDC kept in display_
  // and the pixel format set on it stay in force.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  // A second GlContext in the same process finds the class already registered, which counts as
  // success.
  return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

GlContext::~GlContext() { destroy(); }

bool GlContext::create(std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    destroy();
    return false;
  };
  if (!registerWindowClass()) return fail("RegisterClass failed");
  HWND window = CreateWindowExW(0, kWindowClass, L"fxhost", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return fail("CreateWindowEx failed (is there a display?)");
  // Each handle goes into its member as soon as it exists, so that fail() can release it through
  // destroy().
  window_ = window;
  HDC dc = GetDC(window);
  if (!dc) return fail("GetDC failed");
  display_ = dc;

  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.cStencilBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(dc, &pfd);
  // Windows lets a window's pixel format be set only once, so the legacy context and the final one
  // both use this choice.
  if (format == 0 || !SetPixelFormat(dc, format, &pfd)) return fail("no OpenGL pixel format");

  HGLRC legacy = wglCreateContext(dc);
  if (!legacy) return fail("wglCreateContext failed");
  // wglGetProcAddress finds extension functions only while a context is current, so the legacy one
  // has to be bound before the lookup below.
  if (!wglMakeCurrent(dc, legacy)) {
    // The legacy context is held only in a local that destroy() does not know, so this exit
    // deletes it itself.
    wglDeleteContext(legacy);
    return fail("wglMakeCurrent failed");
  }
  auto createContextAttribs = reinterpret_cast<CreateContextAttribsFn>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  // Name and value pairs, ended by a single 0.
  const int attribs[] = {kWglContextMajorVersion, 4, kWglContextMinorVersion, 1,
                         kWglContextProfileMask, kWglContextCoreProfileBit,
                         kWglContextFlags, kWglContextForwardCompatibleBit, 0};
  // A missing extension function gives a null context too, so both failures share one exit, placed
  // after the legacy context has been cleaned up.
  HGLRC context = createContextAttribs ? createContextAttribs(dc, nullptr, attribs) : nullptr;
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!context) return fail("cannot create an OpenGL 4.1 core context (wglCreateContextAttribsARB)");
  context_ = context;
  if (!makeCurrent()) return fail("wglMakeCurrent failed");
  // Makes older GLEW versions load entry points even where the extension string, which core
  // profiles dropped, does not announce them.
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK) return fail("glewInit failed");
  if (!glCreateShader || !glGenFramebuffers || !glGenVertexArrays || !glFenceSync)
    return fail("GL entry points missing after glewInit");
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

bool GlContext::makeCurrent() {
  if (!display_ || !context_) return false;
  return wglMakeCurrent(static_cast<HDC>(display_), static_cast<HGLRC>(context_)) == TRUE;
}

// Releases in the reverse order of creation: context, device context, window. The members end up
// null, so a repeated call, such as the destructor after a failed create(), does nothing.
void GlContext::destroy() {
  if (context_) {
    // Unbinds only if this context is the current one, so another context bound on the thread
    // stays bound.
    if (wglGetCurrentContext() == static_cast<HGLRC>(context_)) wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(static_cast<HGLRC>(context_));
  }
  // ReleaseDC needs the window as well as the device context, so it must run before DestroyWindow.
  if (display_ && window_) ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(display_));
  if (window_) DestroyWindow(static_cast<HWND>(window_));
  context_ = nullptr;
  display_ = nullptr;
  window_ = nullptr;
}

}  // namespace fxhost
