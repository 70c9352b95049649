/*
 * Allocates 2D textures and wraps them in framebuffers that passes can draw into. A render target
 * owns its texture: creating one releases the old pair, allocates the texture, attaches it and
 * checks completeness. Callers that may see a new size go through ensure, which compares the
 * stored size and format and rebuilds only on a difference. The objects hold bare GL names, so
 * release must run with the context current before they go away.
 */
#include "gl/texture.h"

#include <GL/glew.h>

#include "gl/gl_state.h"
#include "gl/program.h"
#include "host/log.h"

namespace fx {
namespace {

struct UploadFormat {
  GLenum format;
  GLenum type;
};

// Pairs an internal format with the client format and type handed to glTexImage2D, which GL
// validates even when no pixels are given. Formats not listed are treated as four 8-bit channels.
UploadFormat uploadFormatFor(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_R8: return {GL_RED, GL_UNSIGNED_BYTE};
    case GL_RG8: return {GL_RG, GL_UNSIGNED_BYTE};
    case GL_R16F: return {GL_RED, GL_HALF_FLOAT};
    case GL_R32F: return {GL_RED, GL_FLOAT};
    case GL_RG16F: return {GL_RG, GL_HALF_FLOAT};
    case GL_RGBA16F: return {GL_RGBA, GL_HALF_FLOAT};
    default: return {GL_RGBA, GL_UNSIGNED_BYTE};
  }
}

}  // namespace

bool Texture::create(int32_t w, int32_t h, uint32_t format, bool linear, bool repeat,
                     const void* pixels, uint32_t pixelFormat, uint32_t pixelType) {
  release();
  if (w <= 0) w = 1;
  if (h <= 0) h = 1;
  // Sizes beyond the driver's limit are refused here rather than handed on:
  // GL would only flag them, but some drivers fault on them first (Mesa's
  // software driver overran its own stack on a 1 x 715827882 texture).
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // With a limit of 16384, a 20000 x 10 request stops here, before a name is generated, so id
  // stays 0.
  if (maxSize > 0 && (w > maxSize || h > maxSize)) return false;
  UploadFormat upload = uploadFormatFor(format);
  if (pixelFormat != 0) upload.format = pixelFormat;
  if (pixelType != 0) upload.type = pixelType;
  // Errors left by earlier calls would otherwise make the glGetError at the end report a failure
  // that is not this texture's.
  drainGlErrors();
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  // Rows tightly packed, whatever the caller's pixel-store settings; without
  // pixels nothing is read and the settings do not matter.
  PixelStoreScope store;
  if (pixels != nullptr) store.begin(PixelStoreScope::Direction::Unpack);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, upload.format, upload.type,
               pixels);
  if (pixels != nullptr) store.end();
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glBindTexture(GL_TEXTURE_2D, 0);
  width = w;
  height = h;
  internalFormat = format;
  return glGetError() == GL_NO_ERROR;
}

void Texture::release() {
  if (id != 0) glDeleteTextures(1, &id);
  id = 0;
  width = 0;
  height = 0;
  internalFormat = 0;
}

bool RenderTarget::create(int32_t w, int32_t h, uint32_t format, bool linear, bool repeat) {
  release();
  if (!texture.create(w, h, format, linear, repeat)) return false;
  glGenFramebuffers(1, &framebuffer);
  GLint previous = 0;
  // Read after release(), because deleting a bound framebuffer resets the binding to 0; the name
  // put back below is therefore never the one just deleted.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // glClearBuffer leaves the context's clear colour (the host's) alone.
    const GLfloat transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The clear obeys the scissor test and colour mask, so it covers the whole texture only with
    // the state HostGlState::enter sets.
    glClearBufferfv(GL_COLOR, 0, transparent);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return true;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  log("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, w, h, format);
  release();
  return false;
}

bool RenderTarget::ensure(int32_t w, int32_t h, uint32_t format, bool linear, bool repeat) {
  // The same clamp as in Texture::create, which stores the clamped size: a 0 x 720 request is kept
  // as 1 x 720 and must match it on the next call instead of rebuilding.
  if (w <= 0) w = 1;
  if (h <= 0) h = 1;
  if (framebuffer != 0 && texture.id != 0 && texture.width == w && texture.height == h &&
      texture.internalFormat == format)
    return true;
  return create(w, h, format, linear, repeat);
}

void RenderTarget::bind(uint32_t fallbackFramebuffer) const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer != 0 ? framebuffer : fallbackFramebuffer);
}

// Zeroed names make a second call harmless and make the next ensure build anew.
void RenderTarget::release() {
  if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
  framebuffer = 0;
  texture.release();
}

}  // namespace fx
