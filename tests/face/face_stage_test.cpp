// The subject stage with the real networks on a headless GL context: a look
// that wants the face gets crops drawn, read back and analysed, and a face
// box; the ASCII look, which does not ask, gets none of it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gl/texture.h"
#include "gl_context.h"
#include "host/effect_info.h"
#include "media.h"
#include "subject/subject.h"

namespace {

constexpr double kTimeout = 60.0;

class FaceStage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context = new fxhost::GlContext();
    std::string error;
    ASSERT_TRUE(context->create(&error)) << error;
  }
  static void TearDownTestSuite() {
    context->destroy();
    delete context;
    context = nullptr;
  }
  void TearDown() override {
    subject.releaseGL();
    input.release();
    host.release();
  }

  void showPhoto(const char* name) {
    fxmedia::Image image;
    std::string error;
    ASSERT_TRUE(fxmedia::readImage(std::string(FX_SOURCE_DIR "/tests/fixtures/face/") + name, &image, &error))
        << error;
    fxmedia::flipRows(&image);
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    width = image.width;
    height = image.height;
    ASSERT_TRUE(input.create(width, height, GL_RGBA8, true, false, image.rgba.data()));
    ASSERT_TRUE(host.create(width, height, GL_RGBA8, false, false));
  }

  // One frame 1/30 s after the last; then waits for the GPU and the worker
  // so that every frame's read-back is analysed before the next.
  void frame(bool wantsFace) {
    time += 1.0 / 30.0;
    subject.process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, wantsFace,
                    time, 1.0 / 30.0, host.framebuffer);
    glFinish();
    ASSERT_TRUE(subject.worker().waitUntilIdle(kTimeout));
  }

  static fxhost::GlContext* context;
  fx::Subject subject;
  fx::Texture input;
  fx::RenderTarget host;
  int width = 0, height = 0;
  double time = 0.0;
};

fxhost::GlContext* FaceStage::context = nullptr;

// The same photo of a person, once as the ASCII look runs it and once for a
// look that asks for the face.
TEST_F(FaceStage, OnlyALookThatAsksGetsCropsAndAFace) {
  const bool asciiWantsFace = (fx::kEffectInfo.flags & fx::kWantsFace) != 0;
  EXPECT_FALSE(asciiWantsFace);
  struct Case {
    const char* name;
    bool wantsFace;
  };
  const Case cases[] = {{"the ASCII look's descriptor", asciiWantsFace}, {"a look that asks", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showPhoto("kpa_wayne_turned.jpg");
    ASSERT_TRUE(subject.initGL());
    for (int i = 0; i < 12; ++i) frame(c.wantsFace);
    const fx::SubjectState& s = subject.state();
    std::printf("%s: person %d head %.3f %.3f %.3f face %d %.3f %.3f %.3f %.3f\n", c.name, s.hasPerson,
                s.head[0], s.head[1], s.head[2], s.hasFace, s.face[0], s.face[1], s.face[2], s.face[3]);
    EXPECT_TRUE(s.hasPerson);
    EXPECT_EQ(s.hasFace, c.wantsFace);
    EXPECT_EQ(subject.faceCropTarget().framebuffer != 0, c.wantsFace);
    EXPECT_EQ(subject.worker().faceCropFrames() > 0, c.wantsFace);
    if (!c.wantsFace) {
      EXPECT_EQ(s.faceScore, 0.0f);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(s.face[k], 0.0f);
    } else {
      EXPECT_GT(s.faceScore, 0.5f);
    }
    subject.releaseGL();
    input.release();
    host.release();
  }
}

}  // namespace
