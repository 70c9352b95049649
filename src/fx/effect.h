// The interface every look implements, and what it receives each frame.
#pragma once

#include <cstdint>

namespace fx {

struct SubjectState;

struct FrameInfo {
  int32_t width = 0;            // output size in pixels
  int32_t height = 0;
  int32_t viewportX = 0;        // where the output goes in targetFramebuffer
  int32_t viewportY = 0;        // (the host's viewport origin)
  double time = 0.0;            // seconds since the current run began
  double deltaTime = 0.0;       // frame step, seconds
  int64_t frameIndex = 0;       // frames processed before this one
  float bpm = 120.0f;
  float barPhase = 0.0f;        // 0 <= barPhase < 1
  uint32_t inputTexture = 0;    // host input, premultiplied RGBA
  float maxU = 1.0f;            // used part of the input texture
  float maxV = 1.0f;
  uint32_t maskTexture = 0;     // performer mask in the red channel
  bool person = false;          // the mask separates a person
  const SubjectState* subject = nullptr;
  uint32_t targetFramebuffer = 0;  // the framebuffer the host had bound for drawing
  const float* params = nullptr;  // look rows first, then the common rows
  float mix = 1.0f;
  float edgeSoft = 0.0f;  // "Edge Soft" 0..1: how softly the performer's outline is drawn
};

class Effect {
 public:
  virtual ~Effect() = default;
  virtual bool initGL() = 0;
  virtual void releaseGL() = 0;
  virtual void render(const FrameInfo& frame) = 0;
  virtual bool wantsSubject(const float* params) {
    (void)params;
    return true;
  }
  virtual void resume() {}
};

}  // namespace fx
