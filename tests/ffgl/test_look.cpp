// A small look for the plug-in tests: a descriptor with rows that exercise
// registration (a long name, option lists with empty pieces, display texts the
// reader only partly understands, a row of unknown type), and a look that
// writes what it receives each frame into the first pixels of the bottom row
// of the host framebuffer (four floats per pixel; read it as RGBA32F):
//   pixel 0: time, deltaTime, frameIndex, number of resume() calls
//   pixel 1: bpm, barPhase, maxU, maxV
//   pixel 2: width, height, mix, person
//   pixel 3: maskTexture, subject record present, inputTexture, targetFramebuffer
// It asks for the subject stage unless its first value is 1.
// With FX_TEST_LOOK_FAILS defined its initGL fails and it does not use the
// subject stage (so the host sees only "Mix" after its rows).
#include <GL/glew.h>

#include "fx/effect.h"
#include "gl/program.h"
#include "gl/shader_sources.h"
#include "host/effect_info.h"

namespace {

// The pixels are drawn, one scissored draw each, not cleared: zink (Mesa
// 22.3) drops a scissored clear that comes before any draw into the
// framebuffer, which is just what a frame of this look would be.
const char* const kValueBody = R"(
out vec4 fragColor;
uniform vec4 uValue;
void main() { fragColor = uValue; }
)";

class TestLook : public fx::Effect {
 public:
  bool initGL() override {
#ifdef FX_TEST_LOOK_FAILS
    return false;
#else
    const std::string fragment = fx::buildFragmentSource(kValueBody);
    if (!pass.create() ||
        !program.build(fx::kFullscreenVertexShader, fragment.c_str(), "test-values"))
      return false;
    valueLocation = program.location("uValue");
    return true;
#endif
  }
  void releaseGL() override {
    program.release();
    pass.release();
  }
  bool wantsSubject(const float* params) override { return params[0] < 1.0f; }
  void resume() override { ++resumeCount; }

  void render(const fx::FrameInfo& f) override {
    const float pixels[4][4] = {
        {float(f.time), float(f.deltaTime), float(f.frameIndex), float(resumeCount)},
        {f.bpm, f.barPhase, f.maxU, f.maxV},
        {float(f.width), float(f.height), f.mix, f.person ? 1.0f : 0.0f},
        {float(f.maskTexture), f.subject ? 1.0f : 0.0f, float(f.inputTexture),
         float(f.targetFramebuffer)},
    };
    glUseProgram(program.id);
    glDisable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < 4; ++i) {
      glScissor(i, 0, 1, 1);
      glUniform4fv(valueLocation, 1, pixels[i]);
      pass.draw();
    }
  }

  fx::Program program;
  fx::FullscreenPass pass;
  int32_t valueLocation = -1;
  int resumeCount = 0;
};

fx::Effect* createTestLook() { return new TestLook(); }

const fx::ParamDesc kTestParams[] = {
    {"Half Range", fx::ParamType::Slider, 0.5f, "Look", nullptr, "5|"},
    {"No Numbers", fx::ParamType::Slider, 0.25f, "", nullptr, "abc"},
    {"Long Format", fx::ParamType::Slider, 1.0f, nullptr, nullptr,
     "0|1|%.1f 123456789012345678901234567890123456789012345678901234567890"},
    {"Gaps", fx::ParamType::Option, 1.0f, "Look", "A||B|", nullptr},
    {"No Options", fx::ParamType::Option, 0.0f, "Look", nullptr, nullptr},
    {"Toggle", fx::ParamType::Toggle, 0.7f, "Look", nullptr, nullptr},
    {"Trigger", fx::ParamType::Event, 0.9f, "Look", nullptr, nullptr},
    {"Hidden", static_cast<fx::ParamType>(7), 0.4f, "Look", nullptr, nullptr},
};

}  // namespace

namespace fx {
const EffectInfo kEffectInfo = {
    "Tst1", "Qor FX Test Look Long", "qor-fx-test-look-long", "A look for tests",
#ifdef FX_TEST_LOOK_FAILS
    0u,
#else
    kUsesSubject,
#endif
    kTestParams,
    static_cast<int32_t>(sizeof kTestParams / sizeof kTestParams[0]), createTestLook};
}  // namespace fx
