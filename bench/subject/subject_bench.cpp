// The subject stage at 1920 x 1080 on the real clock: the GL thread's time in
// process() (and with glFinish, the whole frame's GPU work) in "AI Person"
// against "Whole Frame", the analysis rate the worker reaches meanwhile, and
// one analysis of a 256 x 144 frame on its own.
//
// Run: build/bench/subject/subject_bench   (MESA_SHADER_CACHE_DISABLE=true)
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "gl/texture.h"
#include "gl_bench_support.h"
#include "gl_context.h"
#include "program_paths.h"
#include "subject/subject.h"

namespace {

using Clock = std::chrono::steady_clock;

// The photo scaled (nearest) to w x h as opaque RGBA, bottom row first.
std::vector<uint8_t> photoFrame(int w, int h) {
  int pw = 0, ph = 0;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 255);
  if (!fxtest::readPpm(std::string(FX_SOURCE_DIR) + "/tests/fixtures/subject/bar55_384x216.ppm", &pw, &ph, &rgb))
    return out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* src = &rgb[(static_cast<size_t>((h - 1 - y) * ph / h) * pw + x * pw / w) * 3];
      uint8_t* dst = &out[(static_cast<size_t>(y) * w + x) * 4];
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  return out;
}

void BM_SubjectProcess1080p(benchmark::State& state) {
  const auto mode = static_cast<fx::PersonMode>(state.range(0));
  if (!fxbench::context().valid()) {
    state.SkipWithError("no GL context");
    return;
  }
  const int w = 1920, h = 1080;
  const std::vector<uint8_t> pixels = photoFrame(w, h);
  fx::Texture input;
  fx::RenderTarget host;
  fx::Subject subject;
  if (!input.create(w, h, GL_RGBA8, true, false, pixels.data()) ||
      !host.create(w, h, GL_RGBA8, false, false) || !subject.initGL()) {
    state.SkipWithError("GL setup failed");
    return;
  }
  const Clock::time_point origin = Clock::now();
  auto now = [&] { return std::chrono::duration<double>(Clock::now() - origin).count(); };
  double last = now();
  auto runFrame = [&](std::vector<double>* processMs, std::vector<double>* frameMs) {
    const double t = now();
    const double dt = std::min(t - last, 0.25);
    last = t;
    const Clock::time_point a = Clock::now();
    subject.process(input.id, 1.0f, 1.0f, w, h, mode, 0.2f, false, t, dt, host.framebuffer);
    const Clock::time_point b = Clock::now();
    glFinish();
    const Clock::time_point c = Clock::now();
    if (processMs) processMs->push_back(std::chrono::duration<double, std::milli>(b - a).count());
    if (frameMs) frameMs->push_back(std::chrono::duration<double, std::milli>(c - a).count());
    return std::chrono::duration<double>(c - a).count();
  };
  // Warm up past the first result: the model loads, the targets are made and
  // the driver compiles the refine pass at its first draw (a one-time hitch).
  for (int i = 0; i < 20; ++i) runFrame(nullptr, nullptr);
  for (int i = 0; i < 600 && mode != fx::PersonMode::WholeFrame && subject.worker().publishedResults() < 3; ++i)
    runFrame(nullptr, nullptr);
  for (int i = 0; i < 10; ++i) runFrame(nullptr, nullptr);

  std::vector<double> processMs, frameMs;
  const uint64_t resultsBefore = subject.worker().publishedResults();
  const double start = now();
  for (auto _ : state) state.SetIterationTime(runFrame(&processMs, &frameMs));
  const double elapsed = now() - start;
  const uint64_t results = subject.worker().publishedResults() - resultsBefore;

  state.counters["process_median_ms"] = fxbench::median(processMs);
  state.counters["process_worst_ms"] = *std::max_element(processMs.begin(), processMs.end());
  state.counters["frame_median_ms"] = fxbench::median(frameMs);
  state.counters["frame_worst_ms"] = *std::max_element(frameMs.begin(), frameMs.end());
  state.counters["results_per_s"] = elapsed > 0 ? results / elapsed : 0.0;
  subject.releaseGL();
  input.release();
  host.release();
}
BENCHMARK(BM_SubjectProcess1080p)
    ->ArgName("mode")
    ->Arg(static_cast<int>(fx::PersonMode::AiPerson))
    ->Arg(static_cast<int>(fx::PersonMode::WholeFrame))
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One analysis on the worker thread: hand-off to published result.
void BM_WorkerAnalysis(benchmark::State& state) {
  const int w = 256, h = static_cast<int>(state.range(0));
  const std::vector<uint8_t> frame = photoFrame(w, h);
  fx::SubjectWorker worker;
  worker.start();
  const float roi[4] = {};
  uint64_t consumed = 0;
  auto analyse = [&] {
    worker.handOff(frame.data(), frame.size(), w, h, false, roi);
    worker.waitUntilIdle(60.0);
    worker.takeResult(&consumed, [](const uint8_t*, int32_t, int32_t, const fx::SubjectState&) {});
  };
  analyse();  // loads the model
  for (auto _ : state) analyse();
  worker.stopWorker();
}
BENCHMARK(BM_WorkerAnalysis)->ArgName("height")->Arg(144)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
