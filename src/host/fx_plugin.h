// FxPlugin: the host-facing instance of the effect. It owns the parameter
// values, the look made by the descriptor's factory and the instance's GL
// objects, and turns each host frame into one look frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/plugin.h"
#include "fx/effect.h"
#include "host/effect_info.h"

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

  // Parameters.
  int32_t lookParamCount = 0;
  int32_t mixIndex = -1;
  int32_t personIndex = -1;
  int32_t edgeSoftIndex = -1;
  std::vector<float> values;
  std::vector<std::string> texts;
  std::vector<fx::ParamDesc> paramDescs;
  char displayBuffer[128] = {};

  // Frame processing.
  std::unique_ptr<fx::Effect> look;
  bool glReady = false;
};
