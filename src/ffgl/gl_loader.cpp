#include "ffgl/gl_loader.h"

#include <GL/glew.h>

#include <mutex>

namespace fx {
namespace ffgl {
namespace {

enum class LoadState { NotTried, Loaded, Failed };

std::mutex loadMutex;
LoadState loadState = LoadState::NotTried;  // guarded by loadMutex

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
         glBlendEquation;
}

}  // namespace

bool loadGlEntryPoints() {
  std::lock_guard<std::mutex> lock(loadMutex);
  if (loadState == LoadState::NotTried) {
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // A GLEW built for GLX loads every entry point on an EGL context and then
    // reports the missing GLX display; the loaded pointers are good.
    const bool statusAcceptable = status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY;
    loadState = (statusAcceptable && requiredEntryPointsPresent()) ? LoadState::Loaded
                                                                   : LoadState::Failed;
  }
  return loadState == LoadState::Loaded;
}

}  // namespace ffgl
}  // namespace fx
