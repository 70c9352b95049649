// A look for the plug-in benchmark that only reports what the subject stage
// published: the first pixel of the host framebuffer gets (hasPerson,
// coverage, maskChange, 1). Both values change with every new result when
// the picture moves, so a host can count results without touching the stage.
#include <GL/glew.h>

#include "fx/effect.h"
#include "host/effect_info.h"
#include "subject/subject_state.h"

namespace {

class ProbeLook : public fx::Effect {
 public:
  bool initGL() override { return true; }
  void releaseGL() override {}
  void render(const fx::FrameInfo& f) override {
    const fx::SubjectState empty;
    const fx::SubjectState& s = f.subject ? *f.subject : empty;
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClearColor(s.hasPerson ? 1.0f : 0.0f, s.coverage, s.maskChange, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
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
