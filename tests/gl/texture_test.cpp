/*
 * Exercises fx::Texture and fx::RenderTarget against a live GL context, comparing the fields they
 * report with what GL itself says about the same objects. GlTest gives each test a fresh context
 * and an empty log, so GL names, bindings and log lines do not carry over between tests. The query
 * helpers below leave GL_TEXTURE_2D unbound, while reading a target back through readPixels
 * changes the framebuffer binding, so binding checks have to come before it. What a test creates
 * it releases itself, while the context is still current.
 */
#include "gl_test_support.h"

namespace {

using fxtest::GlTest;
using fxtest::logLines;

// The -1 survives if GL rejects the query, because a failed glGet writes nothing, so a bad name
// shows up as a mismatch.
GLint texParameter(GLuint tex, GLenum name) {
  GLint v = -1;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v;
}

// Reads whichever level 0 parameter is passed, not just the width: the size test also calls it
// with GL_TEXTURE_HEIGHT.
GLint levelWidth(GLuint tex, GLenum name) {
  GLint v = -1;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &v);
  glBindTexture(GL_TEXTURE_2D, 0);
  return v;
}

GLint boundFramebuffer() {
  GLint v = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &v);
  return v;
}

using TextureTest = GlTest;

TEST_F(TextureTest, SizesBelowOneBecomeOne) {
  struct Case {
    int w, h, wantW, wantH;
  };
  // Each side is clamped on its own: {3, 0} keeps its width and becomes 3x1.
  const Case cases[] = {{0, -5, 1, 1}, {-1, 7, 1, 7}, {3, 0, 3, 1}};
  for (const Case& c : cases) {
    fx::Texture tex;
    EXPECT_TRUE(tex.create(c.w, c.h, GL_R8, false, false));
    EXPECT_EQ(tex.width, c.wantW);
    EXPECT_EQ(tex.height, c.wantH);
    EXPECT_EQ(tex.internalFormat, static_cast<uint32_t>(GL_R8));
    EXPECT_EQ(levelWidth(tex.id, GL_TEXTURE_WIDTH), c.wantW);
    EXPECT_EQ(levelWidth(tex.id, GL_TEXTURE_HEIGHT), c.wantH);
    tex.release();
  }
}

TEST_F(TextureTest, SizesBeyondTheDriversLimitAreRefused) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  ASSERT_GT(maxSize, 0);
  // The product of the last pair is 2147483646, which still fits a 32-bit int, so a check for an
  // overflowing product would not catch it; the side itself has to be compared with the limit.
  const int sizes[][2] = {{1, maxSize + 1}, {maxSize + 1, 1}, {3, 715827882}};
  for (const auto& size : sizes) {
    fx::RenderTarget target;
    EXPECT_FALSE(target.create(size[0], size[1], GL_R8, true, false)) << size[0] << "x" << size[1];
    EXPECT_EQ(target.texture.id, 0u);
    EXPECT_EQ(target.framebuffer, 0u);
  }
  fx::Texture edge;
  EXPECT_TRUE(edge.create(1, maxSize, GL_R8, false, false));
  edge.release();
  // Neither the refusals nor the texture of exactly the maximum height may leave an error pending.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureTest, FilterAndWrapFollowTheFlags) {
  struct Case {
    bool linear, repeat;
    GLint filter, wrap;
  };
  // The flags are opposite in both cases, so mixing up the two arguments would fail each of them.
  const Case cases[] = {{true, false, GL_LINEAR, GL_CLAMP_TO_EDGE},
                        {false, true, GL_NEAREST, GL_REPEAT}};
  for (const Case& c : cases) {
    fx::Texture tex;
    ASSERT_TRUE(tex.create(2, 2, GL_RGBA8, c.linear, c.repeat));
    EXPECT_EQ(texParameter(tex.id, GL_TEXTURE_MIN_FILTER), c.filter);
    EXPECT_EQ(texParameter(tex.id, GL_TEXTURE_MAG_FILTER), c.filter);
    EXPECT_EQ(texParameter(tex.id, GL_TEXTURE_WRAP_S), c.wrap);
    EXPECT_EQ(texParameter(tex.id, GL_TEXTURE_WRAP_T), c.wrap);
    tex.release();
  }
}

TEST_F(TextureTest, CreateReplacesTheTextureItHeld) {
  fx::Texture tex;
  ASSERT_TRUE(tex.create(4, 4, GL_RGBA8, true, false));
  // Kept because create overwrites tex.id; the old name must no longer be a texture once the
  // second create returns.
  const GLuint first = tex.id;
  ASSERT_TRUE(tex.create(2, 2, GL_R8, true, false));
  EXPECT_FALSE(glIsTexture(first));
  EXPECT_TRUE(glIsTexture(tex.id));
  tex.release();
  EXPECT_EQ(tex.id, 0u);
  EXPECT_EQ(tex.width, 0);
  EXPECT_EQ(tex.height, 0);
  EXPECT_EQ(tex.internalFormat, 0u);
  tex.release();  // releasing an empty texture does nothing
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureTest, NarrowR8UploadReadsTightlyPackedRows) {
  // Rows of 3 bytes: with the default 4-byte alignment the second row would
  // start one byte late.
  const uint8_t pixels[] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  fx::Texture tex;
  ASSERT_TRUE(tex.create(3, 3, GL_R8, false, false, pixels));
  uint8_t back[9] = {};
  glBindTexture(GL_TEXTURE_2D, tex.id);
  // With the default pack alignment of 4, the 3-byte rows would be written 4 bytes apart and reach
  // 11 bytes into the 9-byte array.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back);
  glBindTexture(GL_TEXTURE_2D, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(back[i], pixels[i]) << i;
  // The upload must leave the unpack alignment at GL's default, or later uploads in the same
  // context would read their rows differently.
  GLint unpack = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  EXPECT_EQ(unpack, 4);
  tex.release();
}

TEST_F(TextureTest, CallerPixelFormatReplacesTheTables) {
  // BGRA bytes into an RGBA8 texture: only the pixel format is overridden.
  const uint8_t bgra[] = {1, 2, 3, 4};
  fx::Texture tex;
  ASSERT_TRUE(tex.create(1, 1, GL_RGBA8, false, false, bgra, GL_BGRA, 0));
  uint8_t back[4] = {};
  glBindTexture(GL_TEXTURE_2D, tex.id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The bytes went in as B=1, G=2, R=3, A=4, so reading them as RGBA gives 3, 2, 1, 4.
  EXPECT_EQ(back[0], 3);
  EXPECT_EQ(back[1], 2);
  EXPECT_EQ(back[2], 1);
  EXPECT_EQ(back[3], 4);
  tex.release();
}

TEST_F(TextureTest, GlErrorDuringCreateFails) {
  fx::Texture tex;
  // An integer pixel format cannot fill a normalised texture.
  const uint8_t px[4] = {};
  EXPECT_FALSE(tex.create(1, 1, GL_RGBA8, false, false, px, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE));
  tex.release();
  // Errors pending before the call are not blamed on it.
  glActiveTexture(0);
  // Texture units are numbered from GL_TEXTURE0, so the plain 0 above raises GL_INVALID_ENUM, and
  // create has to succeed with that error still queued.
  EXPECT_TRUE(tex.create(1, 1, GL_RGBA8, false, false));
  tex.release();
}

TEST_F(TextureTest, NewTargetIsTransparentBlackAndKeepsTheBinding) {
  fx::RenderTarget other;
  ASSERT_TRUE(other.create(2, 2, GL_RGBA8, false, false));
  // A binding other than 0 shows that create restores the previous framebuffer rather than just
  // unbinding its own.
  glBindFramebuffer(GL_FRAMEBUFFER, other.framebuffer);
  glClearColor(1.0f, 0.5f, 0.25f, 1.0f);  // a clear colour the target must not use

  fx::RenderTarget target;
  ASSERT_TRUE(target.create(5, 3, GL_RGBA8, true, false));
  EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(other.framebuffer));
  const fxtest::Pixels px = fxtest::readPixels(target.framebuffer, 5, 3);
  for (uint8_t v : px.rgba) EXPECT_EQ(v, 0);
  // Cleared with glClearBuffer: the context's clear colour is left alone.
  GLfloat clear[4] = {-1, -1, -1, -1};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0], 1.0f);
  EXPECT_EQ(clear[1], 0.5f);
  EXPECT_EQ(clear[2], 0.25f);
  EXPECT_EQ(clear[3], 1.0f);
  target.release();
  other.release();
}

TEST_F(TextureTest, EnsureKeepsOrRebuilds) {
  fx::RenderTarget target;
  ASSERT_TRUE(target.ensure(4, 4, GL_RGBA8, false, false));
  const GLuint fb = target.framebuffer, tex = target.texture.id;

  // Same size and format, another filter: kept as it is.
  EXPECT_TRUE(target.ensure(4, 4, GL_RGBA8, true, true));
  EXPECT_EQ(target.framebuffer, fb);
  EXPECT_EQ(target.texture.id, tex);
  // The linear and repeat flags count only when ensure builds a new target; a kept one retains its
  // old sampling.
  EXPECT_EQ(texParameter(tex, GL_TEXTURE_MIN_FILTER), GL_NEAREST);

  // Draw something, then change the size: the new target is transparent black.
  target.bind(0);
  // White pixels in the old target would show up below if any content were carried over.
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  struct Case {
    int w, h;
    GLenum format;
    int wantW, wantH;
  };
  // Each case starts from the target the previous one left: first only the width changes (4 to 6),
  // then only the format, then only the size, which clamps to 1x1.
  const Case cases[] = {{6, 4, GL_RGBA8, 6, 4}, {6, 4, GL_R8, 6, 4}, {0, -2, GL_R8, 1, 1}};
  for (const Case& c : cases) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_TRUE(target.ensure(c.w, c.h, c.format, false, false));
    EXPECT_EQ(target.texture.width, c.wantW);
    EXPECT_EQ(target.texture.height, c.wantH);
    EXPECT_EQ(target.texture.internalFormat, static_cast<uint32_t>(c.format));
    const fxtest::Pixels px = fxtest::readPixels(target.framebuffer, c.wantW, c.wantH);
    // An R8 target reads back as (r, 0, 0, 1).
    const uint8_t alpha = c.format == GL_R8 ? 255 : 0;
    for (size_t i = 0; i < px.rgba.size(); i += 4) {
      ASSERT_EQ(px.rgba[i], 0);
      ASSERT_EQ(px.rgba[i + 3], alpha);
    }
  }
  // A size that clamps to the current one is no change.
  const GLuint kept = target.framebuffer;
  // The target is already 1x1 GL_R8, so the request must be clamped before it is compared;
  // otherwise such a size would rebuild the target on each call.
  EXPECT_TRUE(target.ensure(-3, 0, GL_R8, false, false));
  EXPECT_EQ(target.framebuffer, kept);
  target.release();
}

TEST_F(TextureTest, BindUsesTheFallbackOnlyWithoutAFramebuffer) {
  fx::RenderTarget fallback;
  ASSERT_TRUE(fallback.create(1, 1, GL_RGBA8, false, false));
  fx::RenderTarget target;
  // An empty target has framebuffer 0, so the argument is bound; after create the same argument is
  // ignored.
  target.bind(fallback.framebuffer);
  EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(fallback.framebuffer));
  ASSERT_TRUE(target.create(1, 1, GL_RGBA8, false, false));
  target.bind(fallback.framebuffer);
  EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(target.framebuffer));
  target.release();
  fallback.release();
}

TEST_F(TextureTest, UnrenderableFormatLogsAndLeavesTheTargetEmpty) {
  fx::RenderTarget other;
  ASSERT_TRUE(other.create(1, 1, GL_RGBA8, false, false));
  glBindFramebuffer(GL_FRAMEBUFFER, other.framebuffer);
  fx::RenderTarget target;
  // Shared-exponent RGB is a texture format GL does not render into.
  EXPECT_FALSE(target.create(4, 2, GL_RGB9_E5, false, false));
  EXPECT_EQ(target.framebuffer, 0u);
  EXPECT_EQ(target.texture.id, 0u);
  EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(other.framebuffer));
  // Stops the test here if nothing was logged, since the next line indexes the first entry.
  ASSERT_EQ(logLines().size(), 1u);
  const std::string line = logLines()[0];
  // The status value after 0x is left unchecked; 0x8c3d in the second check is GL_RGB9_E5 in hex.
  EXPECT_EQ(line.rfind("fbo incomplete 0x", 0), 0u) << line;
  EXPECT_NE(line.find(" (4x2 fmt 0x8c3d)"), std::string::npos) << line;
  // ensure reports the same failure.
  logLines().clear();
  // The failed create left nothing to keep, so ensure tries again and logs one more line.
  EXPECT_FALSE(target.ensure(4, 2, GL_RGB9_E5, false, false));
  EXPECT_EQ(logLines().size(), 1u);
  other.release();
}

}  // namespace
