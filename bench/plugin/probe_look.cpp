// A look for the plug-in benchmarks that shows what the subject stage gives a
// look: every pixel's red channel is the person mask it receives (sampled at
// the pixel), and the first pixel of the host framebuffer gets (hasPerson,
// coverage, maskChange, 1). Coverage and maskChange change with every new
// result when the picture moves, so a host can count results and measure
// where the mask is without touching the stage.
#include <GL/glew.h>

#include <string>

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
  fragColor = vec4(texture(uMask, vUV).r, 0.0, 0.0, 1.0);
}
)";

class ProbeLook : public fx::Effect {
 public:
  bool initGL() override {
    if (!pass.create()) return false;
    const std::string fragment = fx::buildFragmentSource(kMaskBody);
    if (!program.build(fx::kFullscreenVertexShader, fragment.c_str(), "bench-probe")) return false;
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
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    const float record[4] = {s.hasPerson ? 1.0f : 0.0f, s.coverage, s.maskChange, 1.0f};
    glClearBufferfv(GL_COLOR, 0, record);  // the host's clear colour stays
  }

 private:
  fx::Program program;
  fx::FullscreenPass pass;
  int32_t maskLocation = -1;
};

fx::Effect* createProbeLook() { return new ProbeLook(); }

const fx::ParamDesc kProbeParams[] = {
    {"Unused", fx::ParamType::Slider, 0.5f, "Look", nullptr, nullptr},
};

}  // namespace

namespace fx {
const EffectInfo kEffectInfo = {"BPrb", "Qor FX Probe", "qor-fx-probe",
                                "Reports the subject record for benchmarks", kUsesSubject,
                                kProbeParams, 1, createProbeLook};
}  // namespace fx
