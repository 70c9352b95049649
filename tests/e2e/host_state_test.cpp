// The analysis path under a careless host, through plugMain with the mask
// look: pixel buffers left bound and odd pixel-store settings before every
// frame, and an input texture whose own filtering and wrapping would change
// what the network sees. The performer is still found, and the host's state
// outside the baseline comes back as it was.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "hosted_plugin_test.h"
#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

namespace {

constexpr int kMaxFrames = 3000;
constexpr double kMinIou = 0.95;

class HostStateTest : public e2e::HostedPluginTest {
 protected:
  HostStateTest() : HostedPluginTest(FX_MASK_LOOK_PATH, 10.0) {}
  void SetUp() override {
    HostedPluginTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(e2e::loadPicture("bar55.png", &bar55, &error)) << error;
    ASSERT_TRUE(e2e::loadPgm("bar55.ref_mask.pgm", &reference, &error)) << error;
  }
  double maskIou(const e2e::Received& r) const {
    return e2e::iou(e2e::resample(r.mask, reference.width, reference.height), reference);
  }

  e2e::Picture bar55;
  e2e::Mask reference;
};

TEST_F(HostStateTest, PixelBuffersBoundOnEveryFrame) {
  GLuint unpack = 0, pack = 0;
  glGenBuffers(1, &unpack);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 1 << 20, nullptr, GL_STREAM_DRAW);
  glGenBuffers(1, &pack);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
  glBufferData(GL_PIXEL_PACK_BUFFER, 1 << 20, nullptr, GL_STREAM_READ);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

  e2e::Session session;
  std::string error;
  ASSERT_TRUE(session.open(plugin, bar55, "AI Person", &error)) << error;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  e2e::Received r;
  int frames = 0;
  e2e::PersonSettled settled;
  for (; frames < kMaxFrames; ++frames) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
    clock += 1.0 / 30.0;
    ASSERT_TRUE(session.process(clock));
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    GLint packAlignment = 0, unpackAlignment = 0;
    GLfloat clear[4] = {};
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    ASSERT_EQ(packAlignment, 1);
    ASSERT_EQ(unpackAlignment, 1);
    ASSERT_EQ(clear[0], 0.25f);
    ASSERT_EQ(clear[3], 1.0f);
    r = session.received();  // the host's own read-back, with its alignment of 1
    if (settled(r.mask)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(frames, kMaxFrames);
  EXPECT_GE(maskIou(r), kMinIou);
  session.close();
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glDeleteBuffers(1, &unpack);
  glDeleteBuffers(1, &pack);
}

// Pixel-store settings a host leaves after its own transfers (a video
// frame's row length, a sub-rectangle's skips), set before every frame and
// put back to the defaults before the test's own read-back. A pack row
// length made every read-back fail (the person was never found); an unpack
// row length made the mask upload read past the worker's mask.
TEST_F(HostStateTest, PixelStoreLeftByTheHostOnEveryFrame) {
  const struct {
    const char* what;
    bool pack, unpack;
  } cases[] = {{"pack", true, false}, {"unpack", false, true}, {"pack and unpack", true, true}};
  const struct {
    GLenum pack, unpack;
    GLint value, defaultValue;
  } settings[] = {
      {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT, 8, 4},
      {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH, 1920, 0},
      {GL_PACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS, 11, 0},
      {GL_PACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS, 7, 0},
      {GL_PACK_IMAGE_HEIGHT, GL_UNPACK_IMAGE_HEIGHT, 1080, 0},
      {GL_PACK_SKIP_IMAGES, GL_UNPACK_SKIP_IMAGES, 1, 0},
      {GL_PACK_SWAP_BYTES, GL_UNPACK_SWAP_BYTES, GL_TRUE, GL_FALSE},
      {GL_PACK_LSB_FIRST, GL_UNPACK_LSB_FIRST, GL_TRUE, GL_FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Session session;
    std::string error;
    ASSERT_TRUE(session.open(plugin, bar55, "AI Person", &error)) << error;
    e2e::Received r;
    int frames = 0;
    e2e::PersonSettled settled;
    for (; frames < kMaxFrames; ++frames) {
      GLint before[2][8] = {};
      for (size_t i = 0; i < 8; ++i) {
        if (c.pack) glPixelStorei(settings[i].pack, settings[i].value);
        if (c.unpack) glPixelStorei(settings[i].unpack, settings[i].value);
        glGetIntegerv(settings[i].pack, &before[0][i]);
        glGetIntegerv(settings[i].unpack, &before[1][i]);
      }
      clock += 1.0 / 30.0;
      ASSERT_TRUE(session.process(clock));
      ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      for (size_t i = 0; i < 8; ++i) {
        GLint pack = 0, unpack = 0;
        glGetIntegerv(settings[i].pack, &pack);
        glGetIntegerv(settings[i].unpack, &unpack);
        ASSERT_EQ(pack, before[0][i]) << "0x" << std::hex << settings[i].pack;
        ASSERT_EQ(unpack, before[1][i]) << "0x" << std::hex << settings[i].unpack;
        glPixelStorei(settings[i].pack, settings[i].defaultValue);
        glPixelStorei(settings[i].unpack, settings[i].defaultValue);
      }
      r = session.received();
      if (settled(r.mask)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(frames, kMaxFrames);
    EXPECT_GE(maskIou(r), kMinIou);
    session.close();
  }
}

// A mipmap filter on a texture without mipmaps reads as black through the
// texture's own parameters; the plug-in's samplers read the picture.
TEST_F(HostStateTest, InputTextureParametersDoNotChangeTheAnalysis) {
  e2e::Session session;
  std::string error;
  ASSERT_TRUE(session.open(plugin, bar55, "AI Person", &error)) << error;
  glBindTexture(GL_TEXTURE_2D, session.frame().inputTexture());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glBindTexture(GL_TEXTURE_2D, 0);
  int frames = 0;
  const e2e::Received r = e2e::runUntilPerson(session, &clock, kMaxFrames, &frames);
  EXPECT_LT(frames, kMaxFrames);
  EXPECT_GE(maskIou(r), kMinIou);
  session.close();
}

}  // namespace
