#include "gl/gl_state.h"

#include <GL/glew.h>

#include "gl/program.h"

namespace fx {

namespace {
constexpr GLuint kSamplerUnits = 8;
}

void HostGlState::enter() {
  cullFace_ = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
  depthTest_ = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
  stencilTest_ = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
  rasterizerDiscard_ = glIsEnabled(GL_RASTERIZER_DISCARD) == GL_TRUE;
  // Some drivers answer with the front and back modes, some with one value.
  GLint polygonMode[2] = {GL_FILL, GL_FILL};
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  polygonMode_ = polygonMode[0];
  // Binding GL_FRAMEBUFFER, as the passes do, also replaces the read binding.
  GLint readFramebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  readFramebuffer_ = static_cast<uint32_t>(readFramebuffer);
  GLint drawFramebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  drawFramebuffer_ = static_cast<uint32_t>(drawFramebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport_);

  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (cullFace_) glDisable(GL_CULL_FACE);
  if (depthTest_) glDisable(GL_DEPTH_TEST);
  if (stencilTest_) glDisable(GL_STENCIL_TEST);
  if (rasterizerDiscard_) glDisable(GL_RASTERIZER_DISCARD);
  if (polygonMode_ != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (GLuint unit = 0; unit < kSamplerUnits; ++unit) glBindSampler(unit, 0);
}

void HostGlState::leave() const {
  resetGlState();
  if (cullFace_) glEnable(GL_CULL_FACE);
  if (depthTest_) glEnable(GL_DEPTH_TEST);
  if (stencilTest_) glEnable(GL_STENCIL_TEST);
  if (rasterizerDiscard_) glEnable(GL_RASTERIZER_DISCARD);
  if (polygonMode_ != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode_));
  // The draw binding first: the read binding is the host's own and may differ.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
}

namespace {

struct PixelSetting {
  GLenum pack;
  GLenum unpack;
  GLint wanted;
};

// Alignment 1: the plug-in's rows are tightly packed, whatever their length.
// Every other setting at GL's default.
constexpr PixelSetting kPixelSettings[PixelStoreScope::kSettings] = {
    {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT, 1},
    {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH, 0},
    {GL_PACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS, 0},
    {GL_PACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS, 0},
    {GL_PACK_IMAGE_HEIGHT, GL_UNPACK_IMAGE_HEIGHT, 0},
    {GL_PACK_SKIP_IMAGES, GL_UNPACK_SKIP_IMAGES, 0},
    {GL_PACK_SWAP_BYTES, GL_UNPACK_SWAP_BYTES, GL_FALSE},
    {GL_PACK_LSB_FIRST, GL_UNPACK_LSB_FIRST, GL_FALSE},
};

GLenum settingName(const PixelSetting& setting, PixelStoreScope::Direction direction) {
  return direction == PixelStoreScope::Direction::Pack ? setting.pack : setting.unpack;
}

}  // namespace

void PixelStoreScope::begin(Direction direction) {
  direction_ = direction;
  changed_ = 0;
  for (int i = 0; i < kSettings; ++i) {
    const PixelSetting& setting = kPixelSettings[i];
    GLint value = setting.wanted;
    glGetIntegerv(settingName(setting, direction), &value);
    host_[i] = value;
    if (value == setting.wanted) continue;
    glPixelStorei(settingName(setting, direction), setting.wanted);
    changed_ |= 1u << i;
  }
}

void PixelStoreScope::end() const {
  for (int i = 0; i < kSettings; ++i)
    if (changed_ & (1u << i)) glPixelStorei(settingName(kPixelSettings[i], direction_), host_[i]);
}

bool isTexture2D(uint32_t handle) {
  if (handle == 0 || glIsTexture(handle) != GL_TRUE) return false;
  drainGlErrors();
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, handle);
  const bool bound = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return bound;
}

bool Sampler::create(bool linear) {
  release();
  glGenSamplers(1, &id);
  if (id == 0) return false;
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, filter);
  glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, filter);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

void Sampler::bind(uint32_t unit) const { glBindSampler(unit, id); }

void Sampler::unbind(uint32_t unit) { glBindSampler(unit, 0); }

void Sampler::release() {
  if (id != 0) glDeleteSamplers(1, &id);
  id = 0;
}

}  // namespace fx
