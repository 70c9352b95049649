/*
 * Builds shader programs, reusing driver binaries kept in a process-wide list, and holds the
 * fullscreen draw and the GL state helpers. Program::build first asks the list for a binary under
 * a key made from driver and sources; only when that fails does it compile, link and store the
 * result for the next instance. Uniform locations are cached per program and dropped on release,
 * so a rebuild looks them up afresh. The list is locked because it is shared by all instances,
 * while a Program has no lock of its own.
 */
#include "gl/program.h"

#include <GL/glew.h>

#include <cstring>
#include <mutex>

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
  // Warnings in the log of a successful compile are not reported.
  if (status != 0) return shader;
  char info[kInfoLogSize] = {};
  glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, info);
  log("shader '%s' (%s) failed: %s", passName, type == GL_VERTEX_SHADER ? "vs" : "fs", info);
  glDeleteShader(shader);
  return 0;
}

// The key of a program's binary: the driver, then both sources.
std::string binaryKey(const char* vertexSource, const char* fragmentSource) {
  std::string key;
  for (GLenum name : {GL_RENDERER, GL_VERSION}) {
    const GLubyte* text = glGetString(name);
    // glGetString may return null, for example after an error; the line is then left empty but its
    // newline still separates the fields.
    if (text) key += reinterpret_cast<const char*>(text);
    key += '\n';
  }
  key += vertexSource;
  // A NUL cannot occur inside either source, so the boundary is unambiguous: "ab" with "c" and "a"
  // with "bc" give different keys.
  key += '\0';
  key += fragmentSource;
  return key;
}

bool Program::build(const char* vertexSource, const char* fragmentSource, const char* passName) {
  // Also empties the location cache, since locations from the old program mean nothing in the new
  // one.
  release();
  const std::string key = binaryKey(vertexSource, fragmentSource);
  id = glCreateProgram();
  if (ProgramBinaries::process().load(id, key)) return true;
  // The program that failed to load is discarded, and compiling starts with a fresh name.
  glDeleteProgram(id);
  id = 0;

  GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, passName);
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, passName);
  // Either stage may have failed alone, so the surviving shader has to be deleted here.
  if (vs == 0 || fs == 0) {
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    return false;
  }
  id = glCreateProgram();
  // The hint acts on the next link, so it must be set before glLinkProgram for store() to get a
  // binary.
  glProgramParameteri(id, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  glAttachShader(id, vs);
  glAttachShader(id, fs);
  glLinkProgram(id);
  // Flagged for deletion; they go when the program does.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint status = 0;
  glGetProgramiv(id, GL_LINK_STATUS, &status);
  if (status != 0) {
    // Storing is optional: the build succeeds even if the driver gives no binary.
    ProgramBinaries::process().store(id, key);
    return true;
  }
  char info[kInfoLogSize] = {};
  glGetProgramInfoLog(id, kInfoLogSize - 1, nullptr, info);
  log("program '%s' link failed: %s", passName, info);
  glDeleteProgram(id);
  id = 0;
  return false;
}

ProgramBinaries& ProgramBinaries::process() {
  // Constructed on first use, and the language guarantees that this happens once even when threads
  // race.
  static ProgramBinaries binaries;
  return binaries;
}

bool ProgramBinaries::load(uint32_t program, const std::string& key) {
  // Held across the GL calls because entry refers into the vector, which another thread could
  // otherwise reallocate.
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (entry.key != key) continue;
    // Clears older errors so that the check below sees only what glProgramBinary raised.
    drainGlErrors();
    glProgramBinary(program, entry.format, entry.bytes.data(),
                    static_cast<GLsizei>(entry.bytes.size()));
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (glGetError() == GL_NO_ERROR && status != 0) {
      ++loads_;
      return true;
    }
    // The erase invalidates entry, so the function returns right away; the build that follows can
    // store a new binary under the same key.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));  // refused: compile
    return false;
  }
  return false;
}

void ProgramBinaries::store(uint32_t program, const std::string& key) {
  GLint length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  // Zero means the driver has no binary to give, and nothing is stored.
  if (length <= 0) return;
  Entry entry;
  entry.key = key;
  entry.bytes.resize(static_cast<size_t>(length));
  GLenum format = 0;
  GLsizei written = 0;
  glGetProgramBinary(program, length, &written, &format, entry.bytes.data());
  if (written <= 0) return;
  // Trims the buffer to the bytes written, which may be fewer than the length announced.
  entry.bytes.resize(static_cast<size_t>(written));
  entry.format = format;
  // Locked only now, so the driver's work above does not block other threads. Two instances may
  // have compiled the same sources meanwhile; the first entry is kept and this one dropped.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_)
    if (e.key == key) return;
  entries_.push_back(std::move(entry));
}

uint64_t ProgramBinaries::loads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loads_;
}

int32_t Program::location(const char* name) {
  const size_t length = std::strlen(name);
  for (const CachedUniform& entry : uniforms) {
    // Comparing length and bytes avoids making a std::string for each lookup, which happens many
    // times per frame.
    if (entry.name.size() == length && std::memcmp(entry.name.data(), name, length) == 0)
      return entry.location;
  }
  // With no program the answer -1 is cached too, and stays until release or the next build clears
  // it.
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
  // The core profile refuses to draw without a vertex array bound, even though this one has no
  // attributes.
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
  // Counts down so that the loop ends on unit 0.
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
  // The limit prevents an endless loop where glGetError keeps reporting an error, as it can
  // without a usable context.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace fx
