// CFFGLPlugin: the base of one plug-in instance. The entry code (plug_main.cpp)
// calls these virtuals after converting the host's arguments; a plug-in class
// overrides the ones it needs. GL work happens only in InitGL, ProcessOpenGL
// and DeInitGL, with the host's context current; constructors and destructors
// make no GL call.
#pragma once

#include <atomic>
#include <cstdint>

#include "ffgl/ffgl_types.h"
#include "ffgl/plugin_manager.h"

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  using FFResult = fx::ffgl::FFResult;
  using Viewport = fx::ffgl::Viewport;
  using GLFrame = fx::ffgl::GLFrame;

  explicit CFFGLPlugin(bool supportsTopLeftTextureOrientation);
  ~CFFGLPlugin() override = default;

  // Builds the instance's GL objects on the host's context.
  virtual FFResult InitGL(const Viewport& viewport);
  // Releases them; also called after a failed InitGL.
  virtual FFResult DeInitGL();
  // Text for the host's display of a value, valid until the next call.
  virtual const char* GetParameterDisplay(uint32_t index);
  virtual FFResult SetFloatParameter(uint32_t index, float value);
  virtual FFResult SetTextParameter(uint32_t index, const char* text);
  virtual float GetFloatParameter(uint32_t index);
  virtual const char* GetTextParameter(uint32_t index);
  // One frame; frame is null when the host passed no usable frame record.
  virtual FFResult ProcessOpenGL(const GLFrame* frame);
  virtual void SetBeatInfo(float bpm, float barPhase);

  // Called by the entry code; not meant for overriding.
  void setViewport(const Viewport& viewport) { viewport_ = viewport; }
  // The host's time (function 20), in seconds. The next frame takes it.
  void setHostTime(double seconds) {
    hostTime_.store(seconds, std::memory_order_relaxed);
    hostTimeFresh_.store(true, std::memory_order_release);
  }
  void setSampleRate(uint32_t hz) { sampleRate_ = hz; }
  bool supportsTopLeftTextureOrientation() const { return supportsTopLeft_; }

  const Viewport& viewport() const { return viewport_; }
  float bpm() const { return bpm_.load(std::memory_order_relaxed); }
  float barPhase() const { return barPhase_.load(std::memory_order_relaxed); }
  // The time the host sent since the last call, if it sent one: true with
  // *seconds filled, and the time counts as taken.
  bool takeHostTime(double* seconds) {
    if (!hostTimeFresh_.exchange(false, std::memory_order_acquire)) return false;
    *seconds = hostTime_.load(std::memory_order_relaxed);
    return true;
  }
  uint32_t sampleRate() const { return sampleRate_; }

 protected:
  void storeBeat(float bpm, float barPhase) {
    bpm_.store(bpm, std::memory_order_relaxed);
    barPhase_.store(barPhase, std::memory_order_relaxed);
  }

 private:
  bool supportsTopLeft_;
  Viewport viewport_;
  // Atomics: beat information may arrive from another thread than frames.
  std::atomic<float> bpm_{120.0f};
  std::atomic<float> barPhase_{0.0f};
  // Atomics: a host may send its time from another thread than frames.
  std::atomic<double> hostTime_{0.0};
  std::atomic<bool> hostTimeFresh_{false};
  uint32_t sampleRate_ = 0;  // stored, unused
};
