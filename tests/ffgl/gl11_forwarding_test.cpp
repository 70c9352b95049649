// The OpenGL 1.1 forwarding of the macOS build (src/ffgl/gl11_forwarding.cpp),
// compiled here into the test program with Linux's GL library as its target:
// the program's own glGetString, glTexImage2D, ... are the forwarding
// definitions, so these calls go through the lookup the macOS plug-in makes
// in the OpenGL framework. FX_GL11_MISSING_LIBRARY builds it against a
// library that does not exist.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ffgl/gl11_forwarding.h"
#if !defined(FX_GL11_MISSING_LIBRARY)
#include "gl_context.h"
#endif

namespace {

#if defined(FX_GL11_MISSING_LIBRARY)

// Without the library every function answers zero and none crashes: the
// plug-in's loader then sees no GL version and refuses instances cleanly.
TEST(Gl11Forwarding, WithoutTheLibraryEveryFunctionAnswersZero) {
  const fx::ffgl::Gl11Resolution r = fx::ffgl::gl11Resolution();
  EXPECT_EQ(r.found, 0);
  EXPECT_GT(r.total, 20);
  EXPECT_EQ(glGetString(GL_VERSION), nullptr);
  EXPECT_EQ(glGetError(), 0u);
  EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
  GLint viewport[4] = {7, 7, 7, 7};
  glGetIntegerv(GL_VIEWPORT, viewport);  // does nothing
  EXPECT_EQ(viewport[0], 7);
  glEnable(GL_BLEND);
  glViewport(0, 0, 4, 4);
}

#else

// Every forwarded name is a GL entry point (Linux's libOpenGL exports the
// same core names as the OpenGL framework): none is misspelt or missing.
TEST(Gl11Forwarding, EveryForwardedFunctionIsFoundInTheGlLibrary) {
  const fx::ffgl::Gl11Resolution r = fx::ffgl::gl11Resolution();
  EXPECT_GT(r.total, 20);
  EXPECT_EQ(r.found, r.total);
}

// Arguments and results pass through unchanged, on a real context.
TEST(Gl11Forwarding, CallsReachTheContextWithTheirArgumentsAndResults) {
  fxhost::GlContext context;
  std::string error;
  ASSERT_TRUE(context.create(&error)) << error;

  const GLubyte* version = glGetString(GL_VERSION);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::strncmp(reinterpret_cast<const char*>(version), "4.", 2), 0) << version;

  glViewport(3, 5, 17, 19);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 3);
  EXPECT_EQ(viewport[1], 5);
  EXPECT_EQ(viewport[2], 17);
  EXPECT_EQ(viewport[3], 19);

  glEnable(GL_BLEND);
  EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
  glDisable(GL_BLEND);
  EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);

  // A texture filled, partly replaced, cleared into and read back.
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  EXPECT_EQ(glIsTexture(texture), GL_TRUE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  const unsigned char red[4 * 4 * 4] = {255, 0, 0, 255};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
  const unsigned char blue[4] = {0, 0, 255, 255};
  glTexSubImage2D(GL_TEXTURE_2D, 0, 1, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, blue);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  unsigned char pixel[4] = {};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(1, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[2], 255);
  glViewport(0, 0, 4, 4);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glReadPixels(1, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(pixel[2], 0);
  GLfloat clear[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[1], 1.0f);

  // An error made through the forwarding is reported through it.
  glBindTexture(GL_TEXTURE_2D, 0);
  glEnable(0x7fff);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glIsTexture(texture), GL_FALSE);
  context.destroy();
}

#endif

}  // namespace
