#include "host/fx_plugin.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ffgl/ffgl_abi.h"
#include "host/log.h"

using fx::ffgl::kFail;
using fx::ffgl::kSuccess;

namespace {

constexpr fx::ParamDesc kMixRow = {"Mix", fx::ParamType::Slider, 1.0f, "Mix", nullptr,
                                   "0|100|%.0f %%"};
constexpr fx::ParamDesc kPersonRow = {"Person", fx::ParamType::Option, 0.0f, "Person",
                                      "Auto|AI Person|Input Alpha|Whole Frame", nullptr};
constexpr fx::ParamDesc kEdgeSoftRow = {"Edge Soft", fx::ParamType::Slider, 0.25f, "Person",
                                        nullptr, "0|100|%.0f %%"};

// The pieces of an option list between '|' signs. Empty pieces count: "A||B"
// has three options, "A|" two, "" one.
std::vector<std::string> splitOptions(const char* options) {
  std::vector<std::string> names;
  const std::string text = options ? options : "";
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    if (bar == std::string::npos) {
      names.push_back(text.substr(start));
      return names;
    }
    names.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

// TODO(gl toolkit): replaced by fx::resetGlState when the GL toolkit lands.
void restoreGlBaseline(GLuint hostFramebuffer) {
  glUseProgram(0);
  for (GLenum unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glBlendEquation(GL_FUNC_ADD);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
}

}  // namespace

FxPlugin::FxPlugin() : CFFGLPlugin(false) {
  setMinInputs(1);
  setMaxInputs(1);
  buildParameters();
  if (fx::kEffectInfo.create) look.reset(fx::kEffectInfo.create());
}

FxPlugin::~FxPlugin() = default;

void FxPlugin::buildParameters() {
  const fx::EffectInfo& info = fx::kEffectInfo;
  lookParamCount = info.paramCount;
  paramDescs.assign(info.params, info.params + std::max(info.paramCount, 0));
  mixIndex = static_cast<int32_t>(paramDescs.size());
  paramDescs.push_back(kMixRow);
  if (info.flags & fx::kUsesSubject) {
    personIndex = static_cast<int32_t>(paramDescs.size());
    paramDescs.push_back(kPersonRow);
    edgeSoftIndex = static_cast<int32_t>(paramDescs.size());
    paramDescs.push_back(kEdgeSoftRow);
  }
  values.assign(paramDescs.size(), 0.0f);
  texts.assign(paramDescs.size(), std::string());

  for (size_t i = 0; i < paramDescs.size(); ++i) {
    const fx::ParamDesc& row = paramDescs[i];
    const uint32_t index = static_cast<uint32_t>(i);
    values[i] = row.defaultValue;
    switch (row.type) {
      case fx::ParamType::Slider:
        registerParam(index, row.name, fx::ffgl::kTypeStandard, row.defaultValue);
        break;
      case fx::ParamType::Toggle:
        registerParam(index, row.name, fx::ffgl::kTypeBoolean, row.defaultValue > 0.5f ? 1.0f : 0.0f);
        break;
      case fx::ParamType::Event:
        registerParam(index, row.name, fx::ffgl::kTypeEvent, 0.0f);
        break;
      case fx::ParamType::Option: {
        const std::vector<std::string> names = splitOptions(row.options);
        registerOptionParam(index, row.name, static_cast<uint32_t>(names.size()), row.defaultValue);
        for (size_t j = 0; j < names.size(); ++j)
          setParamElement(index, static_cast<uint32_t>(j), names[j], static_cast<float>(j));
        break;
      }
      default:
        continue;  // kept as a value, never shown to the host
    }
    if (row.group && row.group[0]) setParamGroup(index, row.group);
  }
}

CFFGLPlugin::FFResult FxPlugin::SetFloatParameter(uint32_t index, float value) {
  if (index >= values.size() || !std::isfinite(value)) return kFail;
  float high = 1.0f;
  if (paramDescs[index].type == fx::ParamType::Option) {
    const Param* p = findParam(index);
    const size_t n = p ? p->elements.size() : 0;
    high = n > 1 ? static_cast<float>(n - 1) : 0.0f;
  }
  values[index] = std::min(std::max(value, 0.0f), high);
  return kSuccess;
}

float FxPlugin::GetFloatParameter(uint32_t index) {
  return index < values.size() ? values[index] : 0.0f;
}

CFFGLPlugin::FFResult FxPlugin::SetTextParameter(uint32_t, const char*) { return kFail; }

const char* FxPlugin::GetTextParameter(uint32_t) { return ""; }

const char* FxPlugin::GetParameterDisplay(uint32_t index) {
  std::memset(displayBuffer, 0, sizeof displayBuffer);
  if (index >= values.size()) return displayBuffer;
  const fx::ParamDesc& row = paramDescs[index];
  const float value = values[index];
  if (row.type != fx::ParamType::Slider || !row.display) {
    std::snprintf(displayBuffer, sizeof displayBuffer, "%.2f", value);
    return displayBuffer;
  }
  float low = 0.0f, high = 1.0f;
  char format[48] = "%.2f";
  const int read = std::sscanf(row.display, "%f|%f|", &low, &high);
  if (read == 2) {
    const char* firstBar = std::strchr(row.display, '|');
    const char* secondBar = firstBar ? std::strchr(firstBar + 1, '|') : nullptr;
    if (secondBar) {
      std::strncpy(format, secondBar + 1, sizeof format - 1);
      format[sizeof format - 1] = '\0';
    }
  } else if (read != 1) {
    low = 0.0f;
    high = 1.0f;
  }
  // The format comes from the constant descriptor, never from the host.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  std::snprintf(displayBuffer, sizeof displayBuffer, format, low + (high - low) * value);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  return displayBuffer;
}

void FxPlugin::SetBeatInfo(float bpm, float barPhase) {
  float newBpm = this->bpm();
  float newPhase = this->barPhase();
  if (std::isfinite(bpm) && bpm > 0.0f && bpm < 1000.0f) newBpm = bpm;
  if (std::isfinite(barPhase) && std::fabs(barPhase) < 1000000.0f) {
    // Above 2^23 a float has no fractional part left.
    float phase = std::fabs(barPhase) >= 8388608.0f ? 0.0f : barPhase - std::floor(barPhase);
    if (!(phase >= 0.0f && phase < 1.0f)) phase = 0.0f;
    newPhase = phase;
  }
  storeBeat(newBpm, newPhase);
}

CFFGLPlugin::FFResult FxPlugin::InitGL(const Viewport&) {
  fx::flushLog();
  while (glGetError() != GL_NO_ERROR) {
  }
  glReady = true;
  if (glReady && look) glReady = look->initGL();
  GLint framebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  restoreGlBaseline(static_cast<GLuint>(framebuffer));
  if (glReady) return kSuccess;
  fx::log("%s: GL init failed", fx::kEffectInfo.name);
  return kFail;
}

CFFGLPlugin::FFResult FxPlugin::DeInitGL() {
  if (look) look->releaseGL();
  glReady = false;
  return kSuccess;
}

CFFGLPlugin::FFResult FxPlugin::ProcessOpenGL(const GLFrame* frame) {
  fx::flushLog();
  const fx::ffgl::InputTexture* input = frame ? frame->input(0) : nullptr;
  if (!glReady || !input || input->handle == 0 || input->hardwareWidth == 0 ||
      input->hardwareHeight == 0)
    return kFail;
  const int32_t width = static_cast<int32_t>(viewport().width);
  const int32_t height = static_cast<int32_t>(viewport().height);
  if (width <= 0 || height <= 0) return kFail;
  // Until the frame work lands the output is cleared to transparent.
  glBindFramebuffer(GL_FRAMEBUFFER, frame->hostFramebuffer);
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  restoreGlBaseline(frame->hostFramebuffer);
  return kSuccess;
}
