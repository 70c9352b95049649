#include "host/fx_plugin.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ffgl/ffgl_abi.h"
#include "gl/shader_sources.h"
#include "host/clock.h"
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

const char* const kCopyBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
// The used part of the host's input texture.
uniform vec2 uMax;
void main() { fragColor = fxFinite(texture(uIn, clamp(vUV, 0.0, 1.0) * uMax)); }
)";

constexpr double kFirstStep = 1.0 / 60.0;
constexpr double kMaxStep = 0.25;
constexpr double kNewRunGap = 1.0;
constexpr float kCopyMix = 0.002f;

}  // namespace

fx::PersonMode fx::personModeFromValue(float value) {
  return static_cast<fx::PersonMode>(static_cast<int32_t>(std::round(value)));
}

FxPlugin::FxPlugin() : CFFGLPlugin(false) {
  setMinInputs(1);
  setMaxInputs(1);
  buildParameters();
  if (fx::kEffectInfo.create) look.reset(fx::kEffectInfo.create());
}

// The look goes first, then the subject stage (whose destructor stops its
// worker if it still runs), then the rest. No GL call.
FxPlugin::~FxPlugin() { look.reset(); }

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
  valueCount = paramDescs.size();
  values.reset(new std::atomic<float>[valueCount]);
  frameValues.assign(valueCount, 0.0f);
  texts.assign(paramDescs.size(), std::string());

  for (size_t i = 0; i < paramDescs.size(); ++i) {
    const fx::ParamDesc& row = paramDescs[i];
    const uint32_t index = static_cast<uint32_t>(i);
    values[i].store(row.defaultValue, std::memory_order_relaxed);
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
  if (index >= valueCount || !std::isfinite(value)) return kFail;
  float high = 1.0f;
  if (paramDescs[index].type == fx::ParamType::Option) {
    const Param* p = findParam(index);
    const size_t n = p ? p->elements.size() : 0;
    high = n > 1 ? static_cast<float>(n - 1) : 0.0f;
  }
  values[index].store(std::min(std::max(value, 0.0f), high), std::memory_order_relaxed);
  return kSuccess;
}

float FxPlugin::GetFloatParameter(uint32_t index) {
  return index < valueCount ? values[index].load(std::memory_order_relaxed) : 0.0f;
}

CFFGLPlugin::FFResult FxPlugin::SetTextParameter(uint32_t, const char*) { return kFail; }

const char* FxPlugin::GetTextParameter(uint32_t) { return ""; }

const char* FxPlugin::GetParameterDisplay(uint32_t index) {
  std::memset(displayBuffer, 0, sizeof displayBuffer);
  if (index >= valueCount) return displayBuffer;
  const fx::ParamDesc& row = paramDescs[index];
  const float value = values[index].load(std::memory_order_relaxed);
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
  const float shaped = row.displayPower == 1.0f ? value : std::pow(value, row.displayPower);
  std::snprintf(displayBuffer, sizeof displayBuffer, format, low + (high - low) * shaped);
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
  fx::flushLog();  // this thread becomes the GL thread; waiting lines go out
  fx::drainGlErrors();
  fx::HostGlState hostState;
  hostState.enter();
  checkedInput = 0;
  glReady = fullscreen.create() && inputSampler.create(true);
  if (glReady) {
    const std::string copySource = fx::buildFragmentSource(kCopyBody);
    glReady = copyProgram.build(fx::kFullscreenVertexShader, copySource.c_str(), "copy");
  }
  if (glReady) {
    // Look the uniforms up now so that frames never add to the cache.
    copyProgram.location("uIn");
    copyProgram.location("uMax");
    const uint8_t white = 255;
    glReady = whiteMask.create(1, 1, GL_R8, true, false, &white, GL_RED, GL_UNSIGNED_BYTE);
  }
  if (glReady) glReady = look && look->initGL();
  if (glReady && (fx::kEffectInfo.flags & fx::kUsesSubject)) glReady = subject.initGL();
  hostState.leave();
  if (glReady) return kSuccess;
  fx::log("%s: GL init failed", fx::kEffectInfo.name);
  return kFail;
}

CFFGLPlugin::FFResult FxPlugin::DeInitGL() {
  if (look) look->releaseGL();
  subject.releaseGL();
  copyProgram.release();
  fullscreen.release();
  whiteMask.release();
  inputSampler.release();
  checkedInput = 0;
  glReady = false;
  return kSuccess;
}

CFFGLPlugin::FFResult FxPlugin::ProcessOpenGL(const GLFrame* frame) {
  fx::flushLog();
  const fx::ffgl::InputTexture* input = frame ? frame->input(0) : nullptr;
  if (!glReady || !look || !input || input->handle == 0 || input->hardwareWidth == 0 ||
      input->hardwareHeight == 0 || !inputIsTexture2D(input->handle))
    return kFail;

  // Clock and frame step: the host's time when it sent one for this frame
  // (function 20), else the plug-in's own steady clock. A pause of more than
  // a second, a clock that went backwards (a host scrubbing or restarting its
  // timeline) or a change between the two clocks starts a new run.
  double hostSeconds = 0.0;
  const bool fromHost = takeHostTime(&hostSeconds);
  const double now = fromHost ? hostSeconds : fx::secondsSinceOrigin();
  double step = kFirstStep;
  if (!clockStarted) {
    clockStarted = true;
    runStart = now;
  } else {
    const double gap = now - lastTime;
    if (fromHost != clockFromHost || gap < 0.0 || gap > kNewRunGap) {
      runStart = now;
      step = kMaxStep;
    } else {
      step = gap < kMaxStep ? gap : kMaxStep;
    }
  }
  lastTime = now;
  clockFromHost = fromHost;
  // The analysis cadence runs on the sum of the steps: it follows whichever
  // clock drives the frames, never runs backwards and is never negative,
  // whatever times the host sends.
  stepClock += step;

  const int32_t width = static_cast<int32_t>(viewport().width);
  const int32_t height = static_cast<int32_t>(viewport().height);
  if (width <= 0 || height <= 0) return kFail;

  fx::HostGlState hostState;
  hostState.enter();

  fx::FrameInfo info;
  info.width = width;
  info.height = height;
  info.viewportX = static_cast<int32_t>(viewport().x);
  info.viewportY = static_cast<int32_t>(viewport().y);
  info.time = now - runStart;
  info.deltaTime = step;
  info.frameIndex = frameCounter;
  info.bpm = bpm();
  info.barPhase = barPhase();
  info.inputTexture = input->handle;
  info.maxU = static_cast<float>(input->width) / static_cast<float>(input->hardwareWidth);
  info.maxV = static_cast<float>(input->height) / static_cast<float>(input->hardwareHeight);
  info.maskTexture = whiteMask.id;
  info.person = false;
  info.subject = &subject.state();
  // The framebuffer bound when the call arrived; frame->hostFramebuffer (HostFBO)
  // only names it for plug-ins that bind framebuffers of their own, and a
  // host may leave it 0 while its own framebuffer is bound.
  info.targetFramebuffer = hostState.drawFramebuffer();
  for (size_t i = 0; i < valueCount; ++i)
    frameValues[i] = values[i].load(std::memory_order_relaxed);
  info.params = frameValues.data();
  info.mix = frameValues[static_cast<size_t>(mixIndex)];
  if (edgeSoftIndex >= 0) info.edgeSoft = frameValues[static_cast<size_t>(edgeSoftIndex)];
  frameCounter += 1;

  if (info.mix <= kCopyMix) {
    glBindFramebuffer(GL_FRAMEBUFFER, info.targetFramebuffer);
    glViewport(info.viewportX, info.viewportY, width, height);
    glDisable(GL_BLEND);
    glUseProgram(copyProgram.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input->handle);
    inputSampler.bind(0);
    const int32_t inLocation = copyProgram.location("uIn");
    if (inLocation >= 0) glUniform1i(inLocation, 0);
    const int32_t maxLocation = copyProgram.location("uMax");
    if (maxLocation >= 0) glUniform2f(maxLocation, info.maxU, info.maxV);
    fullscreen.draw();
    bypassed = true;
  } else {
    if (bypassed) {
      look->resume();
      bypassed = false;
    }
    if ((fx::kEffectInfo.flags & fx::kUsesSubject) && look->wantsSubject(info.params)) {
      const fx::PersonMode mode =
          fx::personModeFromValue(frameValues[static_cast<size_t>(personIndex)]);
      subject.process(info.inputTexture, info.maxU, info.maxV, width, height, mode,
                      frameValues[static_cast<size_t>(edgeSoftIndex)],
                      (fx::kEffectInfo.flags & fx::kWantsFace) != 0, stepClock, step,
                      info.targetFramebuffer);
      info.maskTexture = subject.maskTexture();
      info.person = mode != fx::PersonMode::WholeFrame;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, info.targetFramebuffer);
    glViewport(info.viewportX, info.viewportY, width, height);
    // Looks sample the input on unit 0 (fx::PassEffect binds it there).
    inputSampler.bind(0);
    look->render(info);
  }
  hostState.leave();  // the host's framebuffer and viewport as they were on entry
  return kSuccess;
}

// The steady case costs one glIsTexture: the full check (a trial bind) runs
// when the handle changes.
bool FxPlugin::inputIsTexture2D(uint32_t handle) {
  if (handle == checkedInput && glIsTexture(handle) == GL_TRUE) return true;
  checkedInput = fx::isTexture2D(handle) ? handle : 0;
  return checkedInput != 0;
}
