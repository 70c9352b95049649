#include "gl/program.h"

#include <GL/glew.h>

#include <cstring>

#include "host/log.h"

namespace fx {
namespace {

// Info logs are read into a zero-filled buffer asking for one character less
// than it holds, so the text is always terminated and a long log is cut.
constexpr GLsizei kInfoLogSize = 4096;

}  // namespace

uint32_t compileShader(uint32_t type, const char* source, const char* passName) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != 0) return shader;
  char info[kInfoLogSize] = {};
  glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, info);
  log("shader '%s' (%s) failed: %s", passName, type == GL_VERTEX_SHADER ? "vs" : "fs", info);
  glDeleteShader(shader);
  return 0;
}

bool Program::build(const char* vertexSource, const char* fragmentSource, const char* passName) {
  release();
  GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, passName);
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, passName);
  if (vs == 0 || fs == 0) {
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    return false;
  }
  id = glCreateProgram();
  glAttachShader(id, vs);
  glAttachShader(id, fs);
  glLinkProgram(id);
  // Flagged for deletion; they go when the program does.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint status = 0;
  glGetProgramiv(id, GL_LINK_STATUS, &status);
  if (status != 0) {
    uniforms.clear();
    return true;
  }
  char info[kInfoLogSize] = {};
  glGetProgramInfoLog(id, kInfoLogSize - 1, nullptr, info);
  log("program '%s' link failed: %s", passName, info);
  glDeleteProgram(id);
  id = 0;
  return false;
}

int32_t Program::location(const char* name) {
  const size_t length = std::strlen(name);
  for (const CachedUniform& entry : uniforms) {
    if (entry.name.size() == length && std::memcmp(entry.name.data(), name, length) == 0)
      return entry.location;
  }
  const int32_t location = id == 0 ? -1 : glGetUniformLocation(id, name);
  uniforms.push_back({std::string(name, length), location});
  return location;
}

void Program::release() {
  if (id != 0) glDeleteProgram(id);
  id = 0;
  uniforms.clear();
}

bool FullscreenPass::create() {
  if (vao == 0) glGenVertexArrays(1, &vao);
  return vao != 0;
}

void FullscreenPass::draw() {
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
}

void FullscreenPass::release() {
  if (vao != 0) glDeleteVertexArrays(1, &vao);
  vao = 0;
}

void resetGlState() {
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int unit = 7; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (GLuint unit = 0; unit < 8; ++unit) glBindSampler(unit, 0);
}

void drainGlErrors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace fx
