// A look drawn as one fullscreen pass: the look supplies the GLSL body that
// defines effect(uv); the pass wraps it in the standard prelude and main, sets
// the standard uniforms each frame and blends the result over the source by
// "Mix". Derived looks add GL objects and uniforms through four hooks.
#pragma once

#include <cstdint>
#include <string>

#include "fx/effect.h"
#include "gl/program.h"

namespace fx {

// Declares vUV, fragColor, the standard uniforms and the source/mask helpers.
extern const char* const kLookPrelude;
// main(): the look's result, clamped, mixed over the source by uMix.
extern const char* const kLookMain;

// "#version 410 core", the helper library, the prelude, body, then the main.
std::string buildLookSource(const char* body);

// Makes program current, binds the input to unit 0 and the mask to unit 1
// (unit 1 stays active) and sets every standard uniform the program uses.
// The first min(paramCount, 32) values of frame.params reach uP, the rest 0.
void applyFrameUniforms(Program& program, const FrameInfo& frame, int32_t paramCount);

class PassEffect : public Effect {
 public:
  // body: the look's GLSL, a constant string that must outlive the effect.
  explicit PassEffect(const char* body) : body(body) {}
  ~PassEffect() override = default;

  bool initGL() override;
  void releaseGL() override;
  void render(const FrameInfo& frame) override;
  bool wantsSubject(const float* params) override;
  void resume() override;

  // Hooks for derived looks.
  virtual bool createResources();  // after the program is built
  virtual void releaseResources();
  virtual void beforeRender(const FrameInfo& frame);  // before anything is bound
  virtual void bindResources(const FrameInfo& frame, Program& program);  // before the draw

  const char* body;
  Program program;
  FullscreenPass fullscreen;
};

}  // namespace fx
