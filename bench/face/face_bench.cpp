// Face detection on the worker: one detection on a 128 x 128 crop (the net
// run and the decoding), and one whole analysis of a 256 x 144 frame with and
// without a face crop behind it, so the price a look pays for asking for the
// face shows next to the analysis every look pays.
//
// Run: build/bench/face/face_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "subject/face_detect.h"
#include "subject/subject_worker.h"

namespace {

// RGB floats, top row first, scaled by `scale` and shifted by `offset` from
// 8-bit values -> RGBA bytes, bottom row first.
std::vector<uint8_t> toBytes(const std::vector<float>& in, int w, int h, float scale, float offset) {
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4, 255);
  if (in.size() < static_cast<size_t>(w) * h * 3) return bytes;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        bytes[(static_cast<size_t>(h - 1 - r) * w + x) * 4 + k] =
            static_cast<uint8_t>(std::lround((in[(static_cast<size_t>(r) * w + x) * 3 + k] + offset) * scale));
  return bytes;
}

std::vector<uint8_t> faceCrop() {
  return toBytes(fxtest::readFloats(fxtest::nnFixture("face_1x128x128x3_grace.in.f32")), 128, 128, 127.5f, 1.0f);
}

void BM_FaceDetect(benchmark::State& state) {
  const std::vector<uint8_t> crop = faceCrop();
  const float roi[4] = {0.3f, 0.5f, 0.2f, 0.35f};
  fx::FaceDetector detector;
  detector.detect(crop.data(), roi);  // loads the net
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(crop.data(), roi));
}
BENCHMARK(BM_FaceDetect)->Unit(benchmark::kMillisecond);

// Hand-off to published result, the bar photo (two people) with or without
// the face crop.
void BM_WorkerAnalysis(benchmark::State& state) {
  const bool withCrop = state.range(0) != 0;
  std::vector<uint8_t> frame = toBytes(fxtest::readFloats(fxtest::nnFixture("seg_wide_1x144x256x3_bar55.in.f32")), 256, 144, 255.0f, 0.0f);
  if (withCrop) {
    const std::vector<uint8_t> crop = faceCrop();
    frame.resize(frame.size() + crop.size());
    std::copy(crop.begin(), crop.end(), frame.end() - static_cast<std::ptrdiff_t>(crop.size()));
  }
  fx::SubjectWorker worker;
  worker.start();
  const float roi[4] = {0.3f, 0.5f, 0.2f, 0.35f};
  uint64_t consumed = 0;
  bool hasFace = false;
  auto analyse = [&] {
    worker.handOff(frame.data(), frame.size(), 256, 144, withCrop, roi);
    worker.waitUntilIdle(60.0);
    worker.takeResult(&consumed, [&](const uint8_t*, int32_t, int32_t, const fx::SubjectState& s) {
      hasFace = s.hasFace;
    });
  };
  analyse();  // loads the models
  for (auto _ : state) analyse();
  worker.stopWorker();
  state.counters["face"] = hasFace ? 1 : 0;
}
BENCHMARK(BM_WorkerAnalysis)->ArgName("crop")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
