// One frame of the ASCII look on the headless context (llvmpipe), finished
// with glFinish, at common output sizes.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fx/effect.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "gl_context.h"
#include "host/effect_info.h"
#include "subject/subject_state.h"

namespace {

// Context, textures and parameters are set up before the timed loop, so only drawing is measured;
// a failed set-up skips the run with an error.
void BM_AsciiLookFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  fxhost::GlContext context;
  std::string error;
  if (!context.create(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<fx::Effect> look(fx::kEffectInfo.create());
  fx::Texture input, mask;
  fx::RenderTarget target;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  // Repeatable noise from bits 24 to 31 of the product: i = 1 gives 158, i = 2 gives 60.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  const uint8_t full = 255;
  if (!look->initGL() || !input.create(w, h, GL_RGBA8, true, false, pixels.data()) ||
      !mask.create(1, 1, GL_R8, true, false, &full) || !target.create(w, h, GL_RGBA8, false, false)) {
    state.SkipWithError("GL set-up failed");
    return;
  }
  std::vector<float> params;
  for (int i = 0; i < fx::kEffectInfo.paramCount; ++i) params.push_back(fx::kEffectInfo.params[i].defaultValue);
  // These three values must follow the declared parameters, and the pointer below is taken only
  // after this insert, which may reallocate.
  params.insert(params.end(), {1.0f, 0.0f, 0.25f});
  fx::SubjectState subject;
  fx::FrameInfo frame;
  frame.width = w;
  frame.height = h;
  frame.inputTexture = input.id;
  frame.maskTexture = mask.id;
  frame.subject = &subject;
  frame.targetFramebuffer = target.framebuffer;
  frame.params = params.data();
  for (auto _ : state) {
    look->render(frame);
    fx::resetGlState();
    // Waits until drawing has completed; otherwise the time could cover little more than issuing
    // commands.
    glFinish();
    frame.time += 1.0 / 60.0;
    ++frame.frameIndex;
  }
  // GL objects are released while the context still exists.
  look->releaseGL();
  target.release();
  mask.release();
  input.release();
}

// Wall time is used because llvmpipe rasterises on its own threads, which the calling thread's CPU
// time would miss.
BENCHMARK(BM_AsciiLookFrame)->Args({640, 360})->Args({1280, 720})->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
