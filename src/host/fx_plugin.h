// FxPlugin: the host-facing instance of the effect. It owns the parameter
// values, the look made by the descriptor's factory, the subject stage and a
// few GL objects of its own, and turns each host frame into either a plain
// copy of the input (when "Mix" is near zero) or one look frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/plugin.h"
#include "fx/effect.h"
#include "gl/gl_state.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "host/effect_info.h"
#include "subject/subject.h"
#include "subject/subject_state.h"

namespace fx {

// "Person" rounded to the nearest integer, halves away from zero.
PersonMode personModeFromValue(float value);

}  // namespace fx

class FxPlugin : public CFFGLPlugin {
 public:
  FxPlugin();
  ~FxPlugin() override;

  FFResult InitGL(const Viewport& viewport) override;
  FFResult DeInitGL() override;
  const char* GetParameterDisplay(uint32_t index) override;
  FFResult SetFloatParameter(uint32_t index, float value) override;
  FFResult SetTextParameter(uint32_t index, const char* text) override;
  float GetFloatParameter(uint32_t index) override;
  const char* GetTextParameter(uint32_t index) override;
  FFResult ProcessOpenGL(const GLFrame* frame) override;
  void SetBeatInfo(float bpm, float barPhase) override;

 private:
  void buildParameters();
  bool inputIsTexture2D(uint32_t handle);

  // Parameters.
  int32_t lookParamCount = 0;
  int32_t mixIndex = -1;
  int32_t personIndex = -1;
  int32_t edgeSoftIndex = -1;
  // Values are atomics: a host may set them from another thread than the one
  // that renders. Each frame reads them once into frameValues.
  std::unique_ptr<std::atomic<float>[]> values;
  size_t valueCount = 0;
  std::vector<float> frameValues;
  std::vector<std::string> texts;
  std::vector<fx::ParamDesc> paramDescs;
  char displayBuffer[128] = {};

  // Frame processing.
  std::unique_ptr<fx::Effect> look;
  fx::Subject subject;
  fx::Program copyProgram;
  fx::FullscreenPass fullscreen;
  bool bypassed = false;
  fx::Texture whiteMask;
  fx::Sampler inputSampler;  // how the copy pass and the look sample the input
  uint32_t checkedInput = 0;  // the last input handle found to be a 2D texture
  bool glReady = false;
  // The clock: the host's time may be any value, negative ones included.
  bool clockStarted = false;  // a first frame was clocked
  double runStart = 0.0;
  double lastTime = 0.0;
  bool clockFromHost = false;  // the previous frame ran on the host's time
  double stepClock = 0.0;      // the frame steps added up (the subject stage's clock)
  int64_t frameCounter = 0;
};
