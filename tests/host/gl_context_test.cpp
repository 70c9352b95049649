#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gl_context.h"

TEST(GlContext, GivesACoreContextOfVersion41OrLater) {
  fxhost::GlContext ctx;
  std::string error;
  ASSERT_TRUE(ctx.create(&error)) << error;
  GLint major = 0, minor = 0, mask = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_GE(major * 10 + minor, 41);
  EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
}

// A run on another driver (scripts/test-zink.sh) names the renderer it wants
// in FX_EXPECT_GL_RENDERER, so that a silent fall-back to the default driver
// cannot pass for it.
TEST(GlContext, RendererIsTheOneAskedFor) {
  const char* wanted = std::getenv("FX_EXPECT_GL_RENDERER");
  if (!wanted || !*wanted) GTEST_SKIP() << "no renderer asked for";
  fxhost::GlContext ctx;
  std::string error;
  ASSERT_TRUE(ctx.create(&error)) << error;
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_NE(renderer, nullptr);
  EXPECT_NE(std::strstr(renderer, wanted), nullptr) << renderer;
}
