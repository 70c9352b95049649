/*
 * Brackets a plug-in call with a save and restore of the host's GL settings, and provides texture
 * checking and sampler objects for the passes. enter() must run before leave(), since leave()
 * writes back the members that enter() filled. Restoring goes through the shared baseline reset
 * first and then puts the saved settings on top.
 */
#include "gl/gl_state.h"

#include <GL/glew.h>

#include "gl/program.h"

namespace fx {

namespace {
// Matches the units resetGlState clears; a pass using more units would need both raised.
constexpr GLuint kSamplerUnits = 8;
}

void HostGlState::enter() {
  cullFace_ = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
  depthTest_ = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
  stencilTest_ = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
  // Preset to GL's default alignment, which stays in place if the query fails and writes nothing.
  GLint value = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &value);
  packAlignment_ = value;
  value = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
  unpackAlignment_ = value;
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour_);
  value = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
  drawFramebuffer_ = static_cast<uint32_t>(value);
  glGetIntegerv(GL_VIEWPORT, viewport_);

  // Changes start only after the reads above, otherwise the plug-in's own values would be saved as
  // the host's.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  // With a pixel buffer bound, GL takes the pointer given to a read or upload as an offset into
  // that buffer, not as client memory.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  for (GLuint unit = 0; unit < kSamplerUnits; ++unit) glBindSampler(unit, 0);
}

void HostGlState::leave() const {
  resetGlState();
  // Enabling is enough because enter() switched these off; a pass that turns one on must turn it
  // off again itself.
  if (cullFace_) glEnable(GL_CULL_FACE);
  if (depthTest_) glEnable(GL_DEPTH_TEST);
  if (stencilTest_) glEnable(GL_STENCIL_TEST);
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
  glClearColor(clearColour_[0], clearColour_[1], clearColour_[2], clearColour_[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer_);
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
}

bool isTexture2D(uint32_t handle) {
  if (handle == 0 || glIsTexture(handle) != GL_TRUE) return false;
  // An older pending error would otherwise be mistaken for a failure of the trial bind.
  drainGlErrors();
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, handle);
  // Binding a texture of another target raises GL_INVALID_OPERATION, which is the answer sought
  // here.
  const bool bound = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return bound;
}

bool Sampler::create(bool linear) {
  // Drops any earlier sampler, so calling create again does not leak one.
  release();
  glGenSamplers(1, &id);
  if (id == 0) return false;
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  // Without a mipmap filter, a texture that has only its base level is still complete and can be
  // sampled.
  glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, filter);
  glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, filter);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

// Stays in force for whatever texture is later bound to this unit, until it is unbound.
void Sampler::bind(uint32_t unit) const { glBindSampler(unit, id); }

void Sampler::unbind(uint32_t unit) { glBindSampler(unit, 0); }

void Sampler::release() {
  if (id != 0) glDeleteSamplers(1, &id);
  id = 0;
}

}  // namespace fx
