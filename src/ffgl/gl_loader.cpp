#include "ffgl/gl_loader.h"

#include <GL/glew.h>

#include <mutex>

namespace fx {
namespace ffgl {
namespace {

std::mutex loadMutex;
bool loaded = false;  // guarded by loadMutex

// The entry points the plug-in's GL work relies on; a loader that reports
// success without them is not trusted.
bool requiredEntryPointsPresent() {
  return glCreateShader && glShaderSource && glCompileShader && glCreateProgram &&
         glLinkProgram && glUseProgram && glGetUniformLocation && glUniform1i &&
         glUniform2f && glGenVertexArrays && glBindVertexArray && glDeleteVertexArrays &&
         glGenFramebuffers && glBindFramebuffer && glFramebufferTexture2D &&
         glCheckFramebufferStatus && glDeleteFramebuffers && glGenBuffers && glBindBuffer &&
         glBufferData && glMapBufferRange && glUnmapBuffer && glDeleteBuffers && glFenceSync &&
         glClientWaitSync && glDeleteSync && glActiveTexture && glBlendFuncSeparate &&
         glBlendEquation && glGenSamplers && glBindSampler && glSamplerParameteri &&
         glDeleteSamplers;
}

}  // namespace

bool loadGlEntryPoints() {
  // Without a current context there is nothing to load from, and nothing to
  // build on: GL 1.1's glGetString answers null then.
  if (glGetString(GL_VERSION) == nullptr) return false;
  std::lock_guard<std::mutex> lock(loadMutex);
  if (!loaded) {
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // A GLEW built for GLX loads every entry point on an EGL context and then
    // reports the missing GLX display; the loaded pointers are good.
    const bool statusAcceptable = status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY;
    // A failure is not kept: the next instantiate tries again (a host that
    // instantiates once too early keeps the plug-in).
    loaded = statusAcceptable && requiredEntryPointsPresent();
  }
  return loaded;
}

}  // namespace ffgl
}  // namespace fx
