// How often the mask a look receives is renewed, and how far it trails the
// picture, at the frame rates hosts run at. The probe plug-in (probe_look.cpp)
// is driven through plugMain on the real clock, frames paced at the host's
// rate, in "AI Person" on a 320 x 180 frame: a photo of one person slides
// sideways across a grey frame by a known step per frame, back and forth.
// Every frame the host reads back a band of the mask the look received and
// takes its horizontal centre, whose path follows the picture's.
//
// Printed per host rate: the host frames per second reached, the analyses
// per second the look saw (new results), frames per result, and the lag in
// host frames (and milliseconds) while the person moves: the delay that best
// lines the path of the mask's centre up with the picture's.
//
// Run: MESA_SHADER_CACHE_DISABLE=true build/bench/plugin/cadence_bench
//        [--plugin PATH] [--seconds S] [--rates 24,25,30,50,60,120]
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl_bench_support.h"
#include "host.h"
#include "media.h"
#include "program_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kPersonSize = 180;  // the photo, square, full height
constexpr int kStepPixels = 4;    // the picture's move per host frame
constexpr int kTravel = kWidth - kPersonSize;
constexpr int kPositions = kTravel / kStepPixels + 1;
constexpr int kBandY = 20;  // rows read back, from the bottom: the person's body
constexpr int kBandRows = 40;

// Picture offset (pixels from the left) of frame i of the moving part: back
// and forth between 0 and kTravel, starting in the middle, moving right.
int offsetOf(int i) {
  const int period = 2 * (kPositions - 1);
  const int k = (i + kPositions / 2) % period;
  return (k < kPositions ? k : period - k) * kStepPixels;
}


struct Inputs {
  std::vector<uint32_t> textures;  // one per position, RGBA8, bottom row first
  bool make(std::string* error) {
    fxmedia::Image photo, person;
    if (!fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/tests/fixtures/e2e/astronaut.png", &photo, error) ||
        !fxmedia::scaleImage(photo, kPersonSize, kPersonSize, &person, error))
      return false;
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    textures.resize(kPositions);
    glGenTextures(kPositions, textures.data());
    for (int p = 0; p < kPositions; ++p) {
      const int offset = p * kStepPixels;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          uint8_t* out = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
          if (x >= offset && x < offset + kPersonSize) {
            const uint8_t* in = person.pixel(x - offset, kHeight - 1 - y);
            std::copy(in, in + 3, out);
          } else {
            out[0] = out[1] = out[2] = 128;
          }
          out[3] = 255;
        }
      }
      glBindTexture(GL_TEXTURE_2D, textures[p]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   pixels.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
  }
  void release() {
    if (!textures.empty()) glDeleteTextures(static_cast<int>(textures.size()), textures.data());
    textures.clear();
  }
};

struct Figures {
  double hostFps = 0, resultsPerSecond = 0, lag = 0;
  int lagSamples = 0;
};

// The delay d (frames) that maximises the correlation of centre[i] with
// offset[i - d], skipping the first frames (the mask starts from rest). A
// negative delay is a mask that runs ahead of the picture (moved on too far).
double correlationLag(const std::vector<double>& offset, const std::vector<double>& centre,
                      int* samples) {
  constexpr int kMaxLag = 30;
  constexpr int kMaxLead = 10;
  const int n = static_cast<int>(offset.size());
  const int first = kPositions / 2 + kMaxLag;
  // Centres compared: [first, last), whole periods of the back-and-forth
  // move (a part of one would pull the peak towards one direction's stretch).
  const int period = 2 * (kPositions - 1);
  const int last = first + std::max(0, (n - kMaxLead - first) / period) * period;
  *samples = last - first;
  if (last <= first) return -1.0;
  auto mean = [&](const std::vector<double>& v, int from, int to) {
    double sum = 0.0;
    for (int i = from; i < to; ++i) sum += v[i];
    return sum / (to - from);
  };
  const double mc = mean(centre, first, last);
  double corr[kMaxLead + kMaxLag + 1];
  for (int d = -kMaxLead; d <= kMaxLag; ++d) {
    const double mo = mean(offset, first - d, last - d);
    double sum = 0.0;
    for (int i = first; i < last; ++i) sum += (centre[i] - mc) * (offset[i - d] - mo);
    corr[d + kMaxLead] = sum;
  }
  int best = 0;
  for (int k = 1; k <= kMaxLead + kMaxLag; ++k)
    if (corr[k] > corr[best]) best = k;
  if (best == 0 || best == kMaxLead + kMaxLag) return best - kMaxLead;
  const double a = corr[best - 1], b = corr[best], c = corr[best + 1];
  const double denom = a - 2 * b + c;
  return best - kMaxLead + (denom < 0 ? 0.5 * (a - c) / denom : 0.0);
}

class Run {
 public:
  Run(const fxhost::Plugin& plugin, const Inputs& inputs) : plugin_(plugin), inputs_(inputs) {}

  bool measure(double fps, double seconds, Figures* out, std::string* error) {
    if (!frame_.create(kWidth, kHeight, true)) {
      *error = "cannot create the host frame";
      return false;
    }
    if (!instance_.create(plugin_, kWidth, kHeight, error)) return false;
    if (!instance_.setOption("Person", "AI Person")) {
      *error = "cannot set Person";
      return false;
    }
    const Clock::duration step =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    Clock::time_point due = Clock::now();
    auto paced = [&](int position) {
      std::this_thread::sleep_until(due);
      due += step;
      if (Clock::now() > due + 4 * step) due = Clock::now();  // far behind: do not catch up in a burst
      show(position);
    };
    // Standing still in the middle: the first results arrive and the mask
    // settles; its centre then belongs to the middle offset.
    const Clock::time_point still = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - still).count() < 2.0)
      paced(offsetOf(0) / kStepPixels);
    const double centreAtRest = centre_ - offsetOf(0);
    if (!(centreAtRest > 0.0)) {
      *error = "no person in the mask after 2 s";
      return false;
    }

    std::vector<double> offsets, centres;  // per frame: the picture's and the mask's
    int results = 0, frames = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0;; ++i) {
      if (std::chrono::duration<double>(Clock::now() - start).count() >= seconds) break;
      paced(offsetOf(i) / kStepPixels);
      ++frames;
      results += newResult_ ? 1 : 0;
      // Frames well inside a straight stretch of the move: the mask is then
      // from a picture on the same stretch.
      offsets.push_back(offsetOf(i));
      centres.push_back(centre_ > 0.0 ? centre_ - centreAtRest : offsets.back());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    out->hostFps = frames / elapsed;
    out->resultsPerSecond = results / elapsed;
    // The lag is the delay that best lines the mask's path up with the
    // picture's (the peak of their cross-correlation, refined between
    // frames): unlike the distance at one moment it does not depend on how
    // far the mask's centre moves for a pixel of the picture's.
    out->lag = correlationLag(offsets, centres, &out->lagSamples);
    instance_.destroy();
    frame_.release();
    return true;
  }

 private:
  // One host frame showing the picture at a position; reads back what the
  // look received.
  void show(int position) {
    glBindFramebuffer(GL_FRAMEBUFFER, frame_.framebuffer());
    instance_.process(inputs_.textures[position], kWidth, kHeight, kWidth, kHeight,
                      frame_.framebuffer());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_.framebuffer());
    float record[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, record);
    newResult_ = record[1] != seen_[0] || record[2] != seen_[1];
    seen_[0] = record[1];
    seen_[1] = record[2];
    band_.resize(static_cast<size_t>(kWidth) * kBandRows);
    glReadPixels(0, kBandY, kWidth, kBandRows, GL_RED, GL_FLOAT, band_.data());
    double sum = 0.0;
    long count = 0;
    for (int y = 0; y < kBandRows; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (band_[static_cast<size_t>(y) * kWidth + x] >= 0.5f) {
          sum += x + 0.5;
          ++count;
        }
    centre_ = count > 0 ? sum / static_cast<double>(count) : -1.0;
  }

  const fxhost::Plugin& plugin_;
  const Inputs& inputs_;
  fxhost::GlFrame frame_;
  fxhost::Instance instance_;
  std::vector<float> band_;
  float seen_[2] = {-1.0f, -1.0f};
  bool newResult_ = false;
  double centre_ = -1.0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string path = FX_PROBE_LOOK_PATH;
  double seconds = 8.0;
  std::vector<double> rates = {24, 25, 30, 50, 60, 120};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--plugin")) {
      path = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--seconds")) {
      seconds = std::atof(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--rates")) {
      rates.clear();
      for (const char* p = argv[i + 1]; *p;) {
        char* end = nullptr;
        rates.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--plugin PATH] [--seconds S] [--rates 24,30,...]\n", argv[0]);
      return 2;
    }
  }
  if (!fxbench::context().valid()) return 1;
  std::string error;
  fxhost::Plugin plugin;
  Inputs inputs;
  if (!plugin.load(path, &error) || !inputs.make(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  fxhost::useRealClock();
  std::printf("%s\n%d x %d, AI Person, picture moving %d px per host frame, %.1f s per rate\n",
              path.c_str(), kWidth, kHeight, kStepPixels, seconds);
  std::printf("%9s %9s %12s %16s %14s %10s\n", "host fps", "reached", "analyses/s",
              "frames/analysis", "lag (frames)", "lag (ms)");
  for (double fps : rates) {
    Figures f;
    Run run(plugin, inputs);
    if (!run.measure(fps, seconds, &f, &error)) {
      std::fprintf(stderr, "%.0f fps: %s\n", fps, error.c_str());
      return 1;
    }
    std::printf("%9.0f %9.1f %12.1f %16.2f %14.2f %10.0f\n", fps, f.hostFps, f.resultsPerSecond,
                f.resultsPerSecond > 0 ? f.hostFps / f.resultsPerSecond : 0.0, f.lag,
                f.hostFps > 0 ? 1000.0 * f.lag / f.hostFps : 0.0);
    std::fflush(stdout);
  }
  inputs.release();
  plugin.unload();
  return 0;
}
