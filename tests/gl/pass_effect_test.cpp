/*
 * Drives a full-screen pass effect with tiny hand-written shader bodies in place of a real look,
 * so each expected pixel can be worked out by hand. The fixture keeps one frame description that
 * points at its own mask, parameters and subject; a test adjusts that frame, draws into a small
 * target and compares the pixels read back. The checks cover blending with the source, the values
 * handed to the shader, input sampling, failed set-up and the order of the overridable hooks. An
 * effect needs initGL before it renders and releaseGL while the test's context still exists.
 */
#include <cmath>
#include <cstring>

#include "fx/pass_effect.h"
#include "gl_test_support.h"
#include "host/effect_info.h"
#include "subject/subject_state.h"

namespace {

using fxtest::GlTest;
using fxtest::logLines;

// A look that ignores its input and returns a fixed, out-of-range colour.
const char* const kLoudBody = R"(
vec4 effect(vec2 uv) { return vec4(2.0, -1.0, 0.5, 1.5) + vec4(uv, 0.0, 0.0) * 0.0; }
)";

// The source sampled at (uP[0], uP[1]).
const char* const kProbeBody = R"(
vec4 effect(vec2 uv) { return srcPM(vec2(uP[0], uP[1])); }
)";

// uP[0..6] averaged into red, uP[7..31] summed into green, uFrame into blue
// (divided by 2^17 so that it survives the clamp to 0..1 exactly).
const char* const kUniformBody = R"(
vec4 effect(vec2 uv) {
  float own = 0.0, rest = 0.0;
  for (int i = 0; i < 7; ++i) own += uP[i];
  for (int i = 7; i < 32; ++i) rest += abs(uP[i]);
  return vec4(own / 7.0, rest, uFrame / 131072.0, 1.0);
}
)";

class PassEffectTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // A fatal assertion only leaves the function it is in, so a failed context in the base SetUp
    // must be caught here before any GL call.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(white.create(1, 1, GL_R8, true, false, &kFull));
    params.assign(40, 0.0f);
    frame.width = kW;
    frame.height = kH;
    frame.maskTexture = white.id;
    frame.subject = &subject;
    // The frame keeps a raw pointer into the vector. Tests may change elements between renders,
    // but resizing params would leave this pointer dangling.
    frame.params = params.data();
    frame.mix = 1.0f;
  }
  // Textures and the target go first, because the base TearDown destroys the context they belong
  // to.
  void TearDown() override {
    target.release();
    input.release();
    white.release();
    GlTest::TearDown();
  }

  // A small premultiplied input whose pixels all differ.
  void makeInput(bool linear) {
    std::vector<uint8_t> px(kW * kH * 4);
    for (int i = 0; i < kW * kH; ++i) {
      // The cast wraps above 255: pixel 16 gives 260, stored as 4. None of the 32 pixels reaches
      // 0, which the remainders below rely on, and each remainder stays under its alpha, as
      // premultiplied colour must.
      const uint8_t a = static_cast<uint8_t>(100 + 10 * i);
      px[i * 4 + 0] = static_cast<uint8_t>((i * 37) % a);
      px[i * 4 + 1] = static_cast<uint8_t>((i * 11) % a);
      px[i * 4 + 2] = static_cast<uint8_t>((i * 5) % a);
      px[i * 4 + 3] = a;
    }
    inputPixels = px;
    ASSERT_TRUE(fxtest::makeRgbaTexture(&input, kW, kH, px, linear));
    frame.inputTexture = input.id;
  }

  // The format counts only when the target does not exist yet; later calls in the same test draw
  // into the same target.
  fxtest::Pixels renderWith(fx::PassEffect& effect, GLenum format = GL_RGBA8) {
    if (target.framebuffer == 0) {
      EXPECT_TRUE(target.create(kW, kH, format, false, false));
    }
    frame.targetFramebuffer = target.framebuffer;
    effect.render(frame);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return fxtest::readPixels(target.framebuffer, kW, kH);
  }

  static constexpr int kW = 8;
  static constexpr int kH = 4;
  static constexpr uint8_t kFull = 255;
  fx::Texture white, input;
  fx::RenderTarget target;
  fx::SubjectState subject;
  std::vector<float> params;
  std::vector<uint8_t> inputPixels;
  fx::FrameInfo frame;
};

TEST_F(PassEffectTest, MixBlendsTheClampedLookOverTheSource) {
  makeInput(false);
  fx::PassEffect effect(kLoudBody);
  ASSERT_TRUE(effect.initGL());
  const uint8_t look[4] = {255, 0, 128, 255};  // (2, -1, 0.5, 1.5) clamped
  struct Case {
    float mix;
    float lookWeight;
  };
  const Case cases[] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}, {-0.3f, 0.0f}, {3.0f, 1.0f}};
  for (const Case& c : cases) {
    frame.mix = c.mix;
    const fxtest::Pixels out = renderWith(effect);
    for (size_t i = 0; i < out.rgba.size(); ++i) {
      // For the first red byte, input 0 and look 255 at weight 0.5 give 127.5. Such halves may
      // round either way, hence the tolerance of 1, while weights 0 and 1 give whole numbers that
      // must match exactly.
      const float want = inputPixels[i] + (look[i % 4] - inputPixels[i]) * c.lookWeight;
      if (c.lookWeight == 0.0f || c.lookWeight == 1.0f)
        ASSERT_EQ(out.rgba[i], static_cast<uint8_t>(want)) << "mix " << c.mix << " byte " << i;
      else
        ASSERT_NEAR(out.rgba[i], want, 1.0) << "mix " << c.mix << " byte " << i;
    }
  }
  effect.releaseGL();
}

TEST_F(PassEffectTest, OnlyTheLooksOwnParametersReachUp) {
  ASSERT_EQ(fx::kEffectInfo.paramCount, 7);
  makeInput(false);
  for (size_t i = 0; i < params.size(); ++i) params[i] = 0.5f;  // "Mix", "Person", ... too
  fx::PassEffect effect(kUniformBody);
  ASSERT_TRUE(effect.initGL());
  const fxtest::Pixels out = renderWith(effect);
  // Seven values of 0.5 average to 0.5, or 127.5 of 255, stored as 128. Green sums the slots from
  // 7 up, so a single extra parameter getting through would lift it off 0.
  EXPECT_EQ(out.at(0, 0)[0], 128);
  EXPECT_EQ(out.at(0, 0)[1], 0);
  effect.releaseGL();
}

TEST_F(PassEffectTest, FrameNumberWrapsAt100000) {
  makeInput(false);
  fx::PassEffect effect(kUniformBody);
  ASSERT_TRUE(effect.initGL());
  struct Case {
    int64_t frameIndex;
    float want;
  };
  // The last index is 50000000007, too large for 32 bits, so the wrap has to happen in 64-bit
  // arithmetic before the value becomes a float.
  const Case cases[] = {{0, 0.0f}, {99999, 99999.0f}, {100000, 0.0f}, {123456, 23456.0f},
                        {int64_t{5} * 100000 * 100000 + 7, 7.0f}};
  for (const Case& c : cases) {
    frame.frameIndex = c.frameIndex;
    if (target.framebuffer == 0) {
      // A float target is needed because 8 bits could not tell neighbouring frame numbers apart.
      // Dividing by a power of two loses nothing, so the product below can be compared exactly.
      ASSERT_TRUE(target.create(kW, kH, GL_RGBA32F, false, false));
    }
    frame.targetFramebuffer = target.framebuffer;
    effect.render(frame);
    const std::vector<float> px = fxtest::readFloatPixels(target.framebuffer, kW, kH);
    EXPECT_EQ(px[2] * 131072.0f, c.want) << c.frameIndex;
  }
  effect.releaseGL();
}

TEST_F(PassEffectTest, SourceSamplingStaysInsideTheUsedPartOfTheInput) {
  // Input 8 wide: red = 32 * column. With maxU 0.5 only columns 0-3 hold the
  // image; uv x = 1 must land on s = 0.5, halfway between columns 3 and 4.
  std::vector<uint8_t> px(kW * kH * 4, 255);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px[(y * kW + x) * 4] = static_cast<uint8_t>(32 * x);
  // Linear filtering makes the sample position visible: s = 0.5 is texel position 4.0, the border
  // of columns 3 and 4, and reads as their mean.
  ASSERT_TRUE(fxtest::makeRgbaTexture(&input, kW, kH, px, true));
  frame.inputTexture = input.id;
  fx::PassEffect effect(kProbeBody);
  ASSERT_TRUE(effect.initGL());
  struct Case {
    float maxU, uvX;
    int red;
  };
  const Case cases[] = {
      {0.5f, 1.0f, 112},   // s = 0.5: (96 + 128) / 2
      {0.5f, 0.5f, 48},    // s = 0.25: (32 + 64) / 2
      {0.5f, 2.0f, 112},   // uv is clamped before the scale
      {1.0f, 1.0f, 224},   // the whole texture: its last column
  };
  for (const Case& c : cases) {
    frame.maxU = c.maxU;
    params[0] = c.uvX;
    params[1] = 0.5f;
    const fxtest::Pixels out = renderWith(effect);
    // The probe body ignores its own uv, so any output pixel would do.
    EXPECT_NEAR(out.at(3, 1)[0], c.red, 1) << "maxU " << c.maxU << " uv x " << c.uvX;
  }
  effect.releaseGL();
}

TEST_F(PassEffectTest, InitFailuresAreReportedUnderTheEffectName) {
  struct FailingLook : fx::PassEffect {
    using fx::PassEffect::PassEffect;
    bool createResources() override {
      ++creates;
      return resourcesOk;
    }
    void releaseResources() override { ++releases; }
    bool resourcesOk = true;
    int creates = 0, releases = 0;
  };
  struct Case {
    const char* body;
    bool resourcesOk;
    bool wantInit;
    int wantCreates;
    size_t wantLines;
  };
  // A body that does not compile stops initGL before createResources and logs one line; a
  // createResources that returns false fails initGL without logging.
  const Case cases[] = {
      {kLoudBody, true, true, 1, 0},
      {kLoudBody, false, false, 1, 0},
      {"\nvec4 effect(vec2 uv) { return nothing; }\n", true, false, 0, 1},
  };
  for (const Case& c : cases) {
    logLines().clear();
    FailingLook look(c.body);
    look.resourcesOk = c.resourcesOk;
    EXPECT_EQ(look.initGL(), c.wantInit);
    EXPECT_EQ(look.creates, c.wantCreates);
    ASSERT_EQ(logLines().size(), c.wantLines);
    if (c.wantLines) {
      const std::string prefix = std::string("shader '") + fx::kEffectInfo.name + "' (fs) failed: ";
      // rfind with start 0 can only match at the very beginning, so this tests for a prefix.
      EXPECT_EQ(logLines()[0].rfind(prefix, 0), 0u) << logLines()[0];
    }
    look.releaseGL();
    // releaseResources must run once even after a failed initGL, including when createResources
    // was never called.
    EXPECT_EQ(look.releases, 1);
    EXPECT_EQ(look.program.id, 0u);
    EXPECT_EQ(look.fullscreen.vao, 0u);
  }
}

TEST_F(PassEffectTest, HooksRunInOrderAroundTheDraw) {
  struct TracingLook : fx::PassEffect {
    using fx::PassEffect::PassEffect;
    void beforeRender(const fx::FrameInfo&) override {
      GLint program = -1;
      glGetIntegerv(GL_CURRENT_PROGRAM, &program);
      trace += program == 0 ? "before(no program) " : "before(program) ";
    }
    // Called with the effect's program already in use and texture unit 1 active, so an override
    // can set uniforms and bind a texture straight away.
    void bindResources(const fx::FrameInfo&, fx::Program& p) override {
      GLint program = -1, unit = -1;
      glGetIntegerv(GL_CURRENT_PROGRAM, &program);
      glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
      trace += static_cast<GLuint>(program) == p.id ? "bind(current" : "bind(other";
      trace += unit == GL_TEXTURE1 ? ",unit1)" : ",?)";
    }
    std::string trace;
  };
  makeInput(false);
  frame.mix = 0.0f;
  TracingLook look(kLoudBody);
  ASSERT_TRUE(look.initGL());
  EXPECT_TRUE(look.wantsSubject(params.data()));
  const fxtest::Pixels out = renderWith(look);
  EXPECT_EQ(look.trace, "before(no program) bind(current,unit1)");
  // With mix 0 the output equals the input byte for byte, yet the trace shows that both hooks
  // still ran.
  EXPECT_EQ(out.rgba, inputPixels);
  GLint blend = -1;
  glGetIntegerv(GL_BLEND, &blend);
  EXPECT_EQ(blend, GL_FALSE);
  look.releaseGL();
}

}  // namespace
