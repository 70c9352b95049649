// Renders the ASCII look through its pass on the headless context with a
// hand-made frame: a source picture, an optional person mask and the
// parameter values as the plug-in would hand them over.
#pragma once

#include <memory>
#include <vector>

#include "fx/effect.h"
#include "gl_test_support.h"
#include "host/effect_info.h"
#include "subject/subject_state.h"

namespace fxtest {

enum LookParam { kColumns = 0, kContrast, kInvert, kInk, kPaper, kFlicker, kScanlines };

// The look's parameter values: its defaults, with flicker and stripes off so
// that pictures are exact; then "Mix" 1.
inline std::vector<float> stillLookParams() {
  std::vector<float> p;
  for (int i = 0; i < fx::kEffectInfo.paramCount; ++i) p.push_back(fx::kEffectInfo.params[i].defaultValue);
  p[kFlicker] = 0.0f;
  p[kScanlines] = 0.0f;
  p.push_back(1.0f);   // Mix
  p.push_back(0.0f);   // Person
  p.push_back(0.25f);  // Edge Soft
  return p;
}

// Straight-alpha RGBA8 picture, top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Picture(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 255) {}
  uint8_t* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  void fillGrey(int x0, int x1, uint8_t v, uint8_t a = 255) {
    for (int y = 0; y < height; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = at(x, y);
        p[0] = p[1] = p[2] = v;
        p[3] = a;
      }
  }
};

class AsciiLookTestBase : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    look.reset(fx::kEffectInfo.create());
    ASSERT_TRUE(look);
    ASSERT_TRUE(look->initGL());
    const uint8_t full = 255;
    ASSERT_TRUE(fullMask.create(1, 1, GL_R8, true, false, &full));
    params = stillLookParams();
  }
  void TearDown() override {
    if (look) look->releaseGL();
    fullMask.release();
    mask.release();
    input.release();
    target.release();
    GlTest::TearDown();
  }

  // A mask of width x 1 whose columns below onUntil hold 255 (the person).
  void setPersonMask(int width, int onUntil) {
    std::vector<uint8_t> m(width, 0);
    for (int x = 0; x < width && x < onUntil; ++x) m[x] = 255;
    ASSERT_TRUE(mask.create(width, 1, GL_R8, true, false, m.data()));
    person = true;
  }

  // Renders the picture (premultiplied on upload) at its own size.
  Pixels render(const Picture& src, double time = 0.0) {
    std::vector<uint8_t> pm = src.rgba;
    for (size_t i = 0; i < pm.size(); i += 4)
      for (int c = 0; c < 3; ++c) pm[i + c] = static_cast<uint8_t>((pm[i + c] * pm[i + 3] + 127) / 255);
    EXPECT_TRUE(makeRgbaTexture(&input, src.width, src.height, pm));
    EXPECT_TRUE(target.ensure(src.width, src.height, GL_RGBA8, false, false));
    fx::FrameInfo frame;
    frame.width = src.width;
    frame.height = src.height;
    frame.time = time;
    frame.deltaTime = 1.0 / 60.0;
    frame.inputTexture = input.id;
    frame.maskTexture = person ? mask.id : fullMask.id;
    frame.person = person;
    frame.subject = &subject;
    frame.targetFramebuffer = target.framebuffer;
    frame.params = params.data();
    frame.mix = params[fx::kEffectInfo.paramCount];
    frame.edgeSoft = params[fx::kEffectInfo.paramCount + 2];
    look->render(frame);
    fx::resetGlState();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return readPixels(target.framebuffer, src.width, src.height);
  }

  std::unique_ptr<fx::Effect> look;
  fx::Texture fullMask, mask, input;
  fx::RenderTarget target;
  fx::SubjectState subject;
  std::vector<float> params;
  bool person = false;
};

}  // namespace fxtest
