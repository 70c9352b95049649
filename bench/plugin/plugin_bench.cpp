// The plug-in at 1920 x 1080 driven through plugMain on the real clock, the
// way a host drives it, on this machine's GL:
//   BM_PluginFrame1080p   the ASCII plug-in in "AI Person" against "Whole
//                         Frame": the GL thread's wall time inside each
//                         ProcessOpenGL call and its own processor time there
//                         (median, worst), the frame with the GPU work
//                         finished (glFinish), instance creation and the
//                         first call.
//   BM_AnalysisRate1080p  results per second a look sees in "AI Person"
//                         (the probe look reports each new result), the host
//                         frame rate meanwhile, the time to the first result
//                         and the call time of the frame that takes it.
// On a software rasteriser the wall time of a call includes waiting for the
// rasteriser threads wherever a pass samples what an earlier pass drew (the
// look sampling the refined mask); the processor time does not.
// The picture moves a little every frame (seven shifted copies in turn), so
// that each analysed frame differs from the one before, as with a performer.
//
// Run: MESA_SHADER_CACHE_DISABLE=true build/bench/plugin/plugin_bench
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <time.h>

#include "gl_bench_support.h"
#include "gl_context.h"
#include "host.h"
#include "media.h"
#include "program_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kShifts = 7;

// The test photo at 1920 x 1080, moved right by 12 * shift pixels (the left
// edge repeats), RGBA bottom row first.
bool shiftedPhoto(int shift, std::vector<uint8_t>* out, std::string* error) {
  fxmedia::Image photo, big;
  if (!fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/tests/fixtures/e2e/bar55.png", &photo, error) ||
      !fxmedia::scaleImage(photo, kWidth, kHeight, &big, error))
    return false;
  out->resize(big.rgba.size());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* src = big.pixel(std::max(0, x - 12 * shift), kHeight - 1 - y);
      std::copy(src, src + 4, out->data() + (static_cast<size_t>(y) * kWidth + x) * 4);
    }
  return true;
}

// The host side: one plug-in instance, the shifted inputs and the output.
struct Host {
  fxhost::Plugin plugin;
  fxhost::Instance instance;
  fxhost::GlFrame frames[kShifts];  // input textures; frames[0] also takes the output
  int next = 0;
  double createMs = 0.0;  // instance creation (GL set-up included)

  // floatOutput: the host framebuffer is RGBA32F (for reading the probe's
  // values exactly).
  bool open(const char* path, const char* mode, bool floatOutput, std::string* error) {
    if (!plugin.load(path, error)) return false;
    for (int i = 0; i < kShifts; ++i) {
      std::vector<uint8_t> pixels;
      if (!shiftedPhoto(i, &pixels, error)) return false;
      if (!frames[i].create(kWidth, kHeight, floatOutput && i == 0)) {
        *error = "cannot create a host frame";
        return false;
      }
      frames[i].upload(pixels);
    }
    const Clock::time_point a = Clock::now();
    if (!instance.create(plugin, kWidth, kHeight, error)) return false;
    createMs = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
    if (!instance.setOption("Person", mode)) {
      *error = std::string("cannot set Person to ") + mode;
      return false;
    }
    return true;
  }
  // One host frame: the wall time spent inside the plugMain call, the GL
  // thread's own processor time in it, and the wall time of the whole frame
  // after glFinish.
  void frame(double* callMs, double* frameMs, double* cpuMs = nullptr) {
    const fxhost::GlFrame& in = frames[next];
    next = (next + 1) % kShifts;
    glBindFramebuffer(GL_FRAMEBUFFER, frames[0].framebuffer());
    timespec cpuA{}, cpuB{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuA);
    const Clock::time_point a = Clock::now();
    instance.process(in.inputTexture(), kWidth, kHeight, kWidth, kHeight, frames[0].framebuffer());
    const Clock::time_point b = Clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuB);
    glFinish();
    const Clock::time_point c = Clock::now();
    if (callMs) *callMs = std::chrono::duration<double, std::milli>(b - a).count();
    if (frameMs) *frameMs = std::chrono::duration<double, std::milli>(c - a).count();
    if (cpuMs)
      *cpuMs = (cpuB.tv_sec - cpuA.tv_sec) * 1e3 + (cpuB.tv_nsec - cpuA.tv_nsec) / 1e6;
  }
  void close() {
    instance.destroy();
    for (auto& f : frames) f.release();
    plugin.unload();
  }
};

void BM_PluginFrame1080p(benchmark::State& state) {
  const char* mode = state.range(0) == 1 ? "AI Person" : "Whole Frame";
  state.SetLabel(mode);
  std::string error;
  Host host;
  if (!fxbench::context().valid() || !host.open(FX_PLUGIN_PATH, mode, false, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  fxhost::useRealClock();
  // Warm up past the first results: the model loads and the driver compiles
  // the mask passes at their first draw. Those one-time costs are reported
  // separately.
  double firstMs = 0.0, worstWarmMs = 0.0;
  for (int i = 0; i < 60; ++i) {
    double call = 0.0;
    host.frame(&call, nullptr);
    if (i == 0) firstMs = call;
    else worstWarmMs = std::max(worstWarmMs, call);
  }
  std::vector<double> callMs, frameMs, cpuMs;
  for (auto _ : state) {
    double call = 0.0, whole = 0.0, cpu = 0.0;
    host.frame(&call, &whole, &cpu);
    callMs.push_back(call);
    frameMs.push_back(whole);
    cpuMs.push_back(cpu);
    state.SetIterationTime(whole / 1000.0);
  }
  state.counters["call_median_ms"] = fxbench::median(callMs);
  state.counters["call_worst_ms"] = *std::max_element(callMs.begin(), callMs.end());
  state.counters["call_cpu_median_ms"] = fxbench::median(cpuMs);
  state.counters["call_cpu_worst_ms"] = *std::max_element(cpuMs.begin(), cpuMs.end());
  state.counters["frame_median_ms"] = fxbench::median(frameMs);
  state.counters["frame_worst_ms"] = *std::max_element(frameMs.begin(), frameMs.end());
  state.counters["first_call_ms"] = firstMs;
  state.counters["create_ms"] = host.createMs;
  state.counters["warmup_worst_call_ms"] = worstWarmMs;
  host.close();
}
BENCHMARK(BM_PluginFrame1080p)
    ->ArgName("ai_person")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AnalysisRate1080p(benchmark::State& state) {
  std::string error;
  Host host;
  if (!fxbench::context().valid() || !host.open(FX_PROBE_LOOK_PATH, "AI Person", true, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  fxhost::useRealClock();
  float seen[3] = {-1.0f, -1.0f, -1.0f};
  int results = 0;
  double lastCallMs = 0.0, typicalCallMs = 0.0;
  auto frameAndCount = [&] {
    host.frame(&lastCallMs, nullptr);
    float pixel[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, host.frames[0].framebuffer());
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, pixel);
    if (pixel[0] != seen[0] || pixel[1] != seen[1] || pixel[2] != seen[2]) ++results;
    std::copy(pixel, pixel + 3, seen);
  };
  // The frame that takes the first result draws the refine pass for the
  // first time; its call time shows the driver's one-time cost of that pass.
  double firstResultCallMs = 0.0, firstResultS = 0.0;
  int firstResultFrame = 0;
  const Clock::time_point opened = Clock::now();
  for (int i = 0; i < 600 && firstResultFrame == 0; ++i) {
    frameAndCount();
    if (seen[0] > 0.5f) {
      firstResultCallMs = lastCallMs;
      firstResultFrame = i + 1;
      firstResultS = std::chrono::duration<double>(Clock::now() - opened).count();
    }
  }
  for (int i = 0; i < 20; ++i) {
    frameAndCount();
    typicalCallMs = std::max(typicalCallMs, lastCallMs);
  }
  state.counters["first_result_call_ms"] = firstResultCallMs;
  state.counters["first_result_frame"] = firstResultFrame;
  state.counters["first_result_s"] = firstResultS;
  state.counters["later_worst_call_ms"] = typicalCallMs;
  results = 0;
  int frames = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    frameAndCount();
    ++frames;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["results_per_s"] = results / seconds;
  state.counters["host_fps"] = frames / seconds;
  host.close();
}
BENCHMARK(BM_AnalysisRate1080p)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
