// Where the plug-in draws, seen as a host sees it: into the framebuffer the
// host had bound when it called (whatever it wrote into HostFBO), inside the
// host's viewport (its x and y included), with that framebuffer bound and the
// host's GL viewport as they were when the call returns. Both the plain copy
// ("Mix" 0) and the look ("Mix" 1) are checked, with the shipping plug-in.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl_context.h"
#include "host.h"
#include "hosted_plugin_test.h"
#include "program_paths.h"

namespace {

constexpr uint8_t kColour[4] = {200, 120, 40, 255};

class HostTargetTest : public e2e::HostedPluginTest {
 protected:
  HostTargetTest() : HostedPluginTest(FX_PLUGIN_PATH, 20.0) {}

  // A frame of the given size whose input is one opaque colour everywhere.
  void makeFrame(int width, int height) {
    ASSERT_TRUE(frame.create(width, height));
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = kColour[i % 4];
    frame.upload(picture);
  }
  void makeInstance(const fxhost::HostViewport& viewport, float mix) {
    std::string error;
    ASSERT_TRUE(instance.create(plugin, viewport, &error)) << error;
    ASSERT_TRUE(instance.setOption("Person", "Whole Frame"));
    ASSERT_TRUE(instance.setParamByName("Mix", mix));
  }
  void clearFrame() {
    glBindFramebuffer(GL_FRAMEBUFFER, frame.framebuffer());
    glViewport(0, 0, frame.width(), frame.height());
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    instance.destroy();
    frame.release();
    HostedPluginTest::TearDown();
  }

  fxhost::GlFrame frame;
  fxhost::Instance instance;
};

struct PathCase {
  const char* what;
  float mix;
};
const PathCase kPaths[] = {{"copy", 0.0f}, {"look", 1.0f}};

// Pixel (x, y) of a bottom-row-first RGBA8 read-back.
const uint8_t* pixel(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  return &rgba[(static_cast<size_t>(y) * width + x) * 4];
}

TEST_F(HostTargetTest, DrawsIntoTheFramebufferBoundOnEntryWhateverHostFboSays) {
  constexpr int kW = 64, kH = 36;
  makeFrame(kW, kH);
  for (const PathCase& path : kPaths) {
    for (const bool fieldRight : {false, true}) {
      SCOPED_TRACE(std::string(path.what) + (fieldRight ? ", HostFBO right" : ", HostFBO 0"));
      makeInstance({0, 0, kW, kH}, path.mix);
      clearFrame();
      // The host binds its framebuffer and sets its viewport, then calls.
      ASSERT_TRUE(instance.processOnly(frame.inputs(), fieldRight ? frame.framebuffer() : 0));
      GLint drawBinding = -1, readBinding = -1;
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
      EXPECT_EQ(drawBinding, static_cast<GLint>(frame.framebuffer()));
      EXPECT_EQ(readBinding, static_cast<GLint>(frame.framebuffer()));
      const std::vector<uint8_t> out = frame.readBack();
      int drawn = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) drawn += pixel(out, kW, x, y)[3] != 0 ? 1 : 0;
      EXPECT_EQ(drawn, kW * kH) << "the picture did not reach the host's framebuffer";
      if (path.mix == 0.0f) {
        const uint8_t* p = pixel(out, kW, kW / 2, kH / 2);
        EXPECT_EQ(p[0], kColour[0]);
        EXPECT_EQ(p[1], kColour[1]);
        EXPECT_EQ(p[2], kColour[2]);
      }
      ASSERT_TRUE(instance.destroy());
    }
  }
}

TEST_F(HostTargetTest, DrawsInsideTheHostsViewportAndPutsTheViewportBack) {
  // The host's 128 x 72 framebuffer, its picture in (32, 18, 64, 36).
  constexpr int kW = 128, kH = 72;
  const fxhost::HostViewport viewport{32, 18, 64, 36};
  makeFrame(kW, kH);
  for (const PathCase& path : kPaths) {
    for (const bool resized : {false, true}) {
      SCOPED_TRACE(std::string(path.what) + (resized ? ", viewport from resize" : ", from creation"));
      if (resized) {
        makeInstance({0, 0, 64, 36}, path.mix);
        ASSERT_TRUE(instance.resize(viewport));
      } else {
        makeInstance(viewport, path.mix);
      }
      clearFrame();
      // The GL viewport on entry is the host's business: it comes back as it was.
      glViewport(1, 2, 3, 4);
      ASSERT_TRUE(instance.processOnly(frame.inputs(), frame.framebuffer()));
      GLint after[4] = {};
      glGetIntegerv(GL_VIEWPORT, after);
      EXPECT_EQ(after[0], 1);
      EXPECT_EQ(after[1], 2);
      EXPECT_EQ(after[2], 3);
      EXPECT_EQ(after[3], 4);
      const std::vector<uint8_t> out = frame.readBack();
      int inside = 0, outside = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const bool in = x >= 32 && x < 96 && y >= 18 && y < 54;
          const bool drawn = pixel(out, kW, x, y)[3] != 0;
          if (in && drawn) ++inside;
          if (!in && drawn) ++outside;
        }
      }
      EXPECT_EQ(inside, 64 * 36) << "the picture does not fill the host's viewport";
      EXPECT_EQ(outside, 0) << "the picture went outside the host's viewport";
      ASSERT_TRUE(instance.destroy());
    }
  }
}

}  // namespace
