/*
 * Exercises the GL program wrapper, its uniform cache, the fullscreen pass, the state reset, the
 * error drain and the reuse of program binaries on a live GL context. A typical test turns a
 * fragment body into a full source with buildFragmentSource, builds it with the fullscreen vertex
 * shader under a pass name, then checks the outcome through GL queries, captured log lines or
 * read-back pixels. GL state, the error flags and the log are shared, so tests that count lines or
 * expect no error depend on what ran before. Objects are given back with explicit release calls
 * while the context still exists.
 */
#include <cstring>

#include "gl/shader_sources.h"
#include "gl_test_support.h"

namespace {

using fxtest::GlTest;
using fxtest::logLines;

// The output is just uColour, but vUV is read as well and multiplied by zero. uColour has to
// affect the result, because GL may drop an unused uniform and its location would then be -1. The
// text has no version line, as it is passed through buildFragmentSource first.
const char* const kGoodFragment = R"(
in vec2 vUV;
out vec4 fragColor;
uniform vec4 uColour;
void main() { fragColor = uColour + vec4(vUV, 0.0, 0.0) * 0.0; }
)";

// Handed to build as it stands, so unlike the fragment bodies it carries its own version line. The
// undeclared name makes the compile fail.
const char* const kBrokenVertex = "#version 410 core\nvoid main() { gl_Position = nope; }\n";
const char* const kBrokenFragmentBody = "\nvoid main() { fragColor = undefinedThing; }\n";

// compare clamps the count to the length of s, so a string shorter than the prefix, even an empty
// one, compares unequal instead of throwing.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

using ProgramTest = GlTest;

TEST_F(ProgramTest, BrokenStagesLogOneLineEachUnderThePassName) {
  const std::string goodFs = fx::buildFragmentSource(kGoodFragment);
  const std::string badFs = fx::buildFragmentSource(kBrokenFragmentBody);
  struct Case {
    const char* vs;
    const char* fs;
    std::vector<std::string> prefixes;
  };
  // The third case breaks both stages and expects two lines, vertex first: a failed vertex stage
  // must not keep the fragment stage from being compiled and reported.
  const Case cases[] = {
      {fx::kFullscreenVertexShader, badFs.c_str(), {"shader 'copy' (fs) failed: "}},
      {kBrokenVertex, goodFs.c_str(), {"shader 'copy' (vs) failed: "}},
      {kBrokenVertex, badFs.c_str(), {"shader 'copy' (vs) failed: ", "shader 'copy' (fs) failed: "}},
  };
  for (const Case& c : cases) {
    // Each case counts its own lines, so those of the previous case have to go first.
    logLines().clear();
    fx::Program program;
    EXPECT_FALSE(program.build(c.vs, c.fs, "copy"));
    EXPECT_EQ(program.id, 0u);
    // Fatal on a mismatch, because the loop below indexes the log by the number of prefixes.
    ASSERT_EQ(logLines().size(), c.prefixes.size());
    for (size_t i = 0; i < c.prefixes.size(); ++i) {
      EXPECT_TRUE(startsWith(logLines()[i], c.prefixes[i])) << logLines()[i];
      // The driver's own message follows the prefix.
      EXPECT_GT(logLines()[i].size(), c.prefixes[i].size());
    }
  }
  // A failed build must leave no GL error pending that a later check would pick up.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramTest, LinkFailureLogsTheProgramLine) {
  // Both stages compile, but the fragment stage has no main.
  const std::string fs = fx::buildFragmentSource(
      "\nout vec4 fragColor;\nvoid notMain() { fragColor = vec4(1.0); }\n");
  fx::Program program;
  EXPECT_FALSE(program.build(fx::kFullscreenVertexShader, fs.c_str(), "subject-down"));
  EXPECT_EQ(program.id, 0u);
  // One line means neither stage logged a compile failure. The log is not cleared here, so the
  // count depends on it being empty when the test starts.
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_TRUE(startsWith(logLines()[0], "program 'subject-down' link failed: ")) << logLines()[0];
}

TEST_F(ProgramTest, FailedProgramCachesAbsentUniformsUntilTheNextBuild) {
  fx::Program program;
  const std::string bad = fx::buildFragmentSource(kBrokenFragmentBody);
  ASSERT_FALSE(program.build(fx::kFullscreenVertexShader, bad.c_str(), "copy"));
  EXPECT_EQ(program.location("uColour"), -1);
  EXPECT_EQ(program.location("uColour"), -1);
  // Absence is cached like a real location: two lookups of the same name leave one entry holding
  // -1.
  EXPECT_EQ(program.uniforms.size(), 1u);

  const std::string good = fx::buildFragmentSource(kGoodFragment);
  ASSERT_TRUE(program.build(fx::kFullscreenVertexShader, good.c_str(), "copy"));
  // A build has to drop the old entries. If the -1 stored above survived, uColour would stay
  // absent in a program that does have it.
  EXPECT_TRUE(program.uniforms.empty());
  EXPECT_GE(program.location("uColour"), 0);
  program.release();
}

TEST_F(ProgramTest, RepeatedLookupsAskGlOnlyOnce) {
  fx::Program program;
  const std::string good = fx::buildFragmentSource(kGoodFragment);
  ASSERT_TRUE(program.build(fx::kFullscreenVertexShader, good.c_str(), "copy"));
  const int32_t present = program.location("uColour");
  const int32_t absent = program.location("uMissing");
  ASSERT_GE(present, 0);
  ASSERT_EQ(absent, -1);
  // With the program gone behind the cache's back, any GL lookup would raise
  // GL_INVALID_VALUE; cached names must still answer without touching GL.
  glDeleteProgram(program.id);
  // Lets the deletion complete before the error flags are cleared, so that an error seen
  // afterwards comes from the lookups under test.
  glFinish();
  while (glGetError() != GL_NO_ERROR) {
  }
  EXPECT_EQ(program.location("uColour"), present);
  EXPECT_EQ(program.location("uMissing"), -1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // A prefix or an extension of a cached name is a different name.
  program.location("uColourX");
  // The error shows that this name went to GL instead of matching uColour in the cache. The failed
  // lookup is stored too, which gives three entries: uColour, uMissing and uColourX.
  EXPECT_NE(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(program.uniforms.size(), 3u);
  // The program was already deleted by hand. With the id at zero, release has no stale name to
  // delete a second time.
  program.id = 0;
  program.release();
}

TEST_F(ProgramTest, RebuildForgetsCachedLocations) {
  fx::Program program;
  const std::string without = fx::buildFragmentSource(
      "\nin vec2 vUV;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n");
  ASSERT_TRUE(program.build(fx::kFullscreenVertexShader, without.c_str(), "copy"));
  const GLuint firstId = program.id;
  EXPECT_EQ(program.location("uColour"), -1);
  const std::string with = fx::buildFragmentSource(kGoodFragment);
  ASSERT_TRUE(program.build(fx::kFullscreenVertexShader, with.c_str(), "copy"));
  EXPECT_FALSE(glIsProgram(firstId));
  EXPECT_GE(program.location("uColour"), 0);
  program.release();
  EXPECT_EQ(program.id, 0u);
  EXPECT_TRUE(program.uniforms.empty());
}

TEST_F(ProgramTest, ReleaseOnEmptyObjectsDoesNothing) {
  fx::Program program;
  fx::FullscreenPass pass;
  program.release();
  pass.release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  ASSERT_TRUE(pass.create());
  const GLuint vao = pass.vao;
  // A second create on a live pass succeeds and keeps the same vertex array, so calling it
  // repeatedly does not leak one.
  ASSERT_TRUE(pass.create());
  EXPECT_EQ(pass.vao, vao);
  pass.release();
  EXPECT_EQ(pass.vao, 0u);
  EXPECT_FALSE(glIsVertexArray(vao));
}

TEST_F(ProgramTest, FullscreenTriangleGivesUvOverTheViewport) {
  const int w = 8, h = 4;
  fx::RenderTarget target;
  // Float storage keeps the coordinates from being rounded to 8 bits, which the 1e-5 tolerance
  // below would not allow.
  ASSERT_TRUE(target.create(w, h, GL_RGBA32F, false, false));
  fx::Program program;
  const std::string fs = fx::buildFragmentSource(
      "\nin vec2 vUV;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(vUV, 0.0, 1.0); }\n");
  ASSERT_TRUE(program.build(fx::kFullscreenVertexShader, fs.c_str(), "copy"));
  fx::FullscreenPass pass;
  ASSERT_TRUE(pass.create());
  target.bind(0);
  glViewport(0, 0, w, h);
  glUseProgram(program.id);
  pass.draw();
  const std::vector<float> px = fxtest::readFloatPixels(target.framebuffer, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Every pixel is covered; GL rows are bottom first, so y is up here.
      EXPECT_NEAR(px[(y * w + x) * 4 + 0], (x + 0.5f) / w, 1e-5f);
      // Coordinates are sampled at pixel centres: x = 0 of 8 gives 0.0625, and y = 3 of 4 gives
      // 0.875.
      EXPECT_NEAR(px[(y * w + x) * 4 + 1], (y + 0.5f) / h, 1e-5f);
      // A new target starts with alpha 0, so a pixel the triangle missed would show up here.
      EXPECT_EQ(px[(y * w + x) * 4 + 3], 1.0f);
    }
  // Starts at -1 so that a query which writes nothing cannot pass for the expected 0. The draw has
  // to leave no vertex array bound.
  GLint bound = -1;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  pass.release();
  program.release();
  target.release();
}

TEST_F(ProgramTest, ResetGlStateRestoresTheBaseline) {
  fx::Program program;
  const std::string fs = fx::buildFragmentSource(kGoodFragment);
  ASSERT_TRUE(program.build(fx::kFullscreenVertexShader, fs.c_str(), "copy"));
  fx::FullscreenPass pass;
  ASSERT_TRUE(pass.create());
  fx::Texture tex;
  ASSERT_TRUE(tex.create(2, 2, GL_RGBA8, true, false));
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);

  glUseProgram(program.id);
  glBindVertexArray(pass.vao);
  for (GLenum target : {GL_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER})
    glBindBuffer(target, buffer);
  for (int unit : {0, 4, 7}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex.id);
  }
  // Unit 5 is active and has no texture of its own, so the reset must reach units 0, 4 and 7
  // without relying on the active one.
  glActiveTexture(GL_TEXTURE5);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_SUBTRACT);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);

  fx::resetGlState();

  auto integer = [](GLenum name) {
    GLint v = -1;
    glGetIntegerv(name, &v);
    return v;
  };
  EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), 0);
  EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(integer(GL_PIXEL_PACK_BUFFER_BINDING), 0);
  EXPECT_EQ(integer(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
  // Checks units 0 to 7, including those left unbound above. The loop moves the active unit
  // itself.
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0) << "unit " << unit;
  }
  glActiveTexture(GL_TEXTURE0);
  fx::resetGlState();
  EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  // The expected values are GL's initial blend state: add, source factor one, destination factor
  // zero.
  EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
  EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_ONE);
  EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), GL_ZERO);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  for (GLboolean m : mask) EXPECT_TRUE(m);

  glDeleteBuffers(1, &buffer);
  tex.release();
  pass.release();
  program.release();
}

TEST_F(ProgramTest, DrainGlErrorsEmptiesTheErrorQueue) {
  // Two different errors are raised because GL may hold several flags at once, and one glGetError
  // call returns and clears just one of them.
  glBindTexture(GL_TEXTURE_2D, 0xdeadbeef);  // not a name: GL_INVALID_OPERATION
  glActiveTexture(0);                        // GL_INVALID_ENUM
  fx::drainGlErrors();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

namespace {

// A second build of the same sources is made from the driver's binary of the
// first (when the driver offers binary formats), links, finds its uniforms
// and draws what the first draws; other sources are compiled.
TEST_F(ProgramTest, SecondBuildOfTheSameSourcesLoadsTheStoredBinary) {
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  if (formats <= 0) GTEST_SKIP() << "the driver offers no program binary formats";
  // The trailing GLSL comment makes this text unique among the tests, so an earlier build in the
  // same process cannot have stored a binary for it.
  const std::string fs = fx::buildFragmentSource(
      "\nout vec4 fragColor;\nuniform vec4 uColour;\n"
      "void main() { fragColor = uColour * 0.5; }  // SecondBuildOfTheSameSources\n");
  fx::RenderTarget target;
  ASSERT_TRUE(target.create(2, 2, GL_RGBA32F, false, false));
  fx::FullscreenPass pass;
  ASSERT_TRUE(pass.create());
  const float colour[4] = {0.25f, 0.5f, 1.0f, 1.0f};
  auto drawn = [&](fx::Program& program) {
    target.bind(0);
    glViewport(0, 0, 2, 2);
    glUseProgram(program.id);
    glUniform4fv(program.location("uColour"), 1, colour);
    pass.draw();
    glUseProgram(0);
    return fxtest::readFloatPixels(target.framebuffer, 2, 2);
  };
  fx::Program first, second, other;
  // The counter belongs to the whole process, so the checks compare against its value at this
  // point and not against zero.
  const uint64_t before = fx::ProgramBinaries::process().loads();
  ASSERT_TRUE(first.build(fx::kFullscreenVertexShader, fs.c_str(), "copy"));
  EXPECT_EQ(fx::ProgramBinaries::process().loads(), before) << "new sources are compiled";
  ASSERT_TRUE(second.build(fx::kFullscreenVertexShader, fs.c_str(), "copy"));
  EXPECT_EQ(fx::ProgramBinaries::process().loads(), before + 1);
  EXPECT_NE(second.id, first.id);
  EXPECT_GE(second.location("uColour"), 0);
  const std::vector<float> a = drawn(first), b = drawn(second);
  EXPECT_EQ(a, b);
  // The red input 0.25 times 0.5 gives 0.125, which rules out two draws that agree but are both
  // wrong.
  EXPECT_FLOAT_EQ(b[0], 0.125f);
  // The extra comment changes the text but not what the shader does. It must still be compiled, so
  // the stored binary is matched by source text.
  const std::string otherFs = fs + "// another program\n";
  ASSERT_TRUE(other.build(fx::kFullscreenVertexShader, otherFs.c_str(), "copy"));
  EXPECT_EQ(fx::ProgramBinaries::process().loads(), before + 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  first.release();
  second.release();
  other.release();
  pass.release();
  target.release();
}

}  // namespace
