// A look for the end-to-end tests: it shows what the subject stage gives a
// look. Every pixel's red channel is the person mask the look receives,
// sampled at the pixel (the refined mask has the frame's size for frames up to
// 1280 pixels wide, so the copy is exact). The first four pixels of the bottom
// row carry the published record in their green, blue and alpha channels
// (read the host framebuffer as RGBA32F):
//   pixel 0: hasPerson, inputHasAlpha, coverage
//   pixel 1: box x0, y0, x1
//   pixel 2: box y1, head x, head y
//   pixel 3: head radius, person flag of the frame, maskChange
#include <GL/glew.h>

#include "fx/effect.h"
#include "gl/program.h"
#include "gl/shader_sources.h"
#include "host/effect_info.h"
#include "subject/subject_state.h"

namespace {

const char* const kMaskBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMask;
void main() {
  fragColor = vec4(texture(uMask, vUV).r, 0.0, 0.0, 0.0);
}
)";

class MaskLook : public fx::Effect {
 public:
  bool initGL() override {
    if (!pass.create()) return false;
    const std::string fragment = fx::buildFragmentSource(kMaskBody);
    if (!program.build(fx::kFullscreenVertexShader, fragment.c_str(), "test-mask")) return false;
    maskLocation = program.location("uMask");
    return true;
  }
  void releaseGL() override {
    program.release();
    pass.release();
  }

  void render(const fx::FrameInfo& f) override {
    glUseProgram(program.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, f.maskTexture);
    if (maskLocation >= 0) glUniform1i(maskLocation, 0);
    pass.draw();

    const fx::SubjectState empty;
    const fx::SubjectState& s = f.subject ? *f.subject : empty;
    const float records[4][3] = {
        {s.hasPerson ? 1.0f : 0.0f, s.inputHasAlpha ? 1.0f : 0.0f, s.coverage},
        {s.box[0], s.box[1], s.box[2]},
        {s.box[3], s.head[0], s.head[1]},
        {s.head[2], f.person ? 1.0f : 0.0f, s.maskChange},
    };
    glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < 4; ++i) {
      glScissor(i, 0, 1, 1);
      // glClearBuffer: the host's clear colour stays as it was.
      const float record[4] = {0.0f, records[i][0], records[i][1], records[i][2]};
      glClearBufferfv(GL_COLOR, 0, record);
    }
  }

 private:
  fx::Program program;
  fx::FullscreenPass pass;
  int32_t maskLocation = -1;
};

fx::Effect* createMaskLook() { return new MaskLook(); }

const fx::ParamDesc kMaskParams[] = {
    {"Unused", fx::ParamType::Slider, 0.5f, "Look", nullptr, nullptr},
};

}  // namespace

namespace fx {
const EffectInfo kEffectInfo = {
    "TMsk", "Qor FX Mask Look", "qor-fx-mask-look", "Shows the person mask for tests",
    kUsesSubject, kMaskParams, 1, createMaskLook};
}  // namespace fx
