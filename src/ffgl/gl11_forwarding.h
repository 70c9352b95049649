// OpenGL 1.1 entry points forwarded to a GL library opened at run time.
//
// GLEW loads every entry point beyond OpenGL 1.1 through the platform's
// lookup, but expects the 1.1 functions (glGetString, glEnable, glBindTexture,
// ...) to be linked from the system's GL library. On macOS that is the OpenGL
// framework, which the plug-in does not link (it links libSystem only and is
// cross-built without Apple's SDK). gl11_forwarding.cpp therefore defines each
// 1.1 function the plug-in and GLEW call: it forwards to the same function of
// the library named by FX_GL11_LIBRARY, opened with dlopen on the first call.
// A function the library lacks does nothing and answers zero (glGetString a
// null pointer, so loading the GL entry points fails cleanly).
#pragma once

#include <GL/glew.h>

// X(return type, name, parameter list, argument list) for each forwarded
// function: the 1.1 functions the plug-in's sources call, and those glewInit
// calls directly (glGetString, glGetIntegerv).
#define FX_GL11_FUNCTIONS(X)                                                                   \
  X(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))                   \
  X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                   \
  X(void, glClear, (GLbitfield mask), (mask))                                                  \
  X(void, glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))        \
  X(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))     \
  X(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                \
  X(void, glDisable, (GLenum cap), (cap))                                                      \
  X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))       \
  X(void, glEnable, (GLenum cap), (cap))                                                       \
  X(void, glFlush, (void), ())                                                                 \
  X(void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures))                         \
  X(GLenum, glGetError, (void), ())                                                            \
  X(void, glGetFloatv, (GLenum pname, GLfloat* params), (pname, params))                       \
  X(void, glGetIntegerv, (GLenum pname, GLint* params), (pname, params))                       \
  X(const GLubyte*, glGetString, (GLenum name), (name))                                        \
  X(GLboolean, glIsEnabled, (GLenum cap), (cap))                                               \
  X(GLboolean, glIsTexture, (GLuint texture), (texture))                                       \
  X(void, glPixelStorei, (GLenum pname, GLint param), (pname, param))                          \
  X(void, glPolygonMode, (GLenum face, GLenum mode), (face, mode))                             \
  X(void, glReadPixels,                                                                        \
    (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels), \
    (x, y, width, height, format, type, pixels))                                               \
  X(void, glTexImage2D,                                                                        \
    (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,          \
     GLint border, GLenum format, GLenum type, const void* pixels),                            \
    (target, level, internalformat, width, height, border, format, type, pixels))              \
  X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param)) \
  X(void, glTexSubImage2D,                                                                     \
    (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,  \
     GLenum format, GLenum type, const void* pixels),                                          \
    (target, level, xoffset, yoffset, width, height, format, type, pixels))                    \
  X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

namespace fx {
namespace ffgl {

// How many of the forwarded functions the library provides, out of how many;
// opens the library (once per process) if no call has yet.
struct Gl11Resolution {
  int found = 0;
  int total = 0;
};
Gl11Resolution gl11Resolution();

}  // namespace ffgl
}  // namespace fx
