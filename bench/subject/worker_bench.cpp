// The analysis worker on still pictures, as the subject stage drives it: the
// picture reduced to the network's frame (256 x 144 from 1.3 times as wide as
// high, else 256 x 256), a face crop and a person crop of the full picture
// wherever the worker asks for them (as the GL thread takes them), one frame
// every 1/30 s of stage time, each handed over as soon as the previous
// analysis ends. Prints per picture what the worker decided
// at the end (person, coverage, share of the mask drawn) and the time of
// each analysis (average, slowest), on the wall clock and in processor time
// (the process's, which is the worker's: the bench thread sleeps meanwhile),
// after the first second (the nets load on their first use): the worker's
// budget. On a busy machine the processor time is the figure to read.
//
// Run: build/bench/subject/worker_bench [--seconds S] [--face] [--dump DIR] [--ref DIR] PICTURE...
//   --face sends the face crop with every frame that shows a person, as for a
//          look that asks for the face; without it the crop goes only when the
//          worker searches for a face to decide whether anybody is there (the
//          ASCII look).
//   --dump writes each picture's last mask as DIR/NAME.mask.pgm (top row first).
//   --ref  compares the last mask with DIR/NAME.ref_mask.pgm (a reference mask
//          of the reduced frame, 8-bit, top row first) where there is one:
//          intersection over union of the pixels at 0.5 or more.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media.h"
#include "subject/subject.h"
#include "subject/subject_worker.h"

namespace {

using Clock = std::chrono::steady_clock;

double processorMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Samples rect (x0, y0, w, h, y up) of an RGBA picture (top row first)
// bilinearly into a size x size RGBA crop, bottom row first; outside the
// picture the edge repeats, as the GL sampler does.
void takeCrop(const fxmedia::Image& picture, const float roi[4], int size, uint8_t* out) {
  for (int y = 0; y < size; ++y) {
    const float fy = roi[1] + (y + 0.5f) / size * roi[3];  // y up
    const float py = std::min(std::max((1.0f - fy) * picture.height - 0.5f, 0.0f),
                              static_cast<float>(picture.height - 1));
    const int y0 = static_cast<int>(py), y1 = std::min(y0 + 1, picture.height - 1);
    const float ty = py - y0;
    for (int x = 0; x < size; ++x) {
      const float fx = roi[0] + (x + 0.5f) / size * roi[2];
      const float px = std::min(std::max(fx * picture.width - 0.5f, 0.0f),
                                static_cast<float>(picture.width - 1));
      const int x0 = static_cast<int>(px), x1 = std::min(x0 + 1, picture.width - 1);
      const float tx = px - x0;
      for (int k = 0; k < 4; ++k) {
        auto at = [&](int xx, int yy) {
          return static_cast<float>(picture.rgba[(static_cast<size_t>(yy) * picture.width + xx) * 4 + k]);
        };
        const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
        const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
        out[(static_cast<size_t>(y) * size + x) * 4 + k] =
            static_cast<uint8_t>(top + (bottom - top) * ty + 0.5f);
      }
    }
  }
}

struct Outcome {
  bool person = false;
  bool face = false;
  float coverage = 0.0f;
  double drawn = 0.0;  // share of mask pixels at 0.5 or more
  double averageMs = 0.0;
  double slowestMs = 0.0;
  double averageCpuMs = 0.0;
  double slowestCpuMs = 0.0;
  int analyses = 0;
  double iou = -1.0;  // against the reference mask; negative when there is none
};

std::string stem(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.find_last_of('.'));
}

bool run(const std::string& path, double seconds, bool lookWantsFace, const std::string& dumpDir,
         const std::string& refDir, Outcome* out) {
  std::string error;
  fxmedia::Image picture;
  if (!fxmedia::readImage(path, &picture, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  int w = 0, h = 0;
  fx::Subject::reducedFrameSize(picture.width, picture.height, &w, &h);
  fxmedia::Image reduced;
  if (!fxmedia::scaleImage(picture, w, h, &reduced, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  fxmedia::flipRows(&reduced);
  const size_t frameBytes = static_cast<size_t>(w) * h * 4;
  std::vector<uint8_t> bytes(frameBytes + fx::SubjectWorker::kFaceCropBytes +
                             fx::SubjectWorker::kPersonCropBytes);
  std::memcpy(bytes.data(), reduced.rgba.data(), frameBytes);

  fx::SubjectWorker worker;
  worker.start();
  const float aspect = static_cast<float>(picture.width) / picture.height;
  double total = 0.0, totalCpu = 0.0;
  const int frames = static_cast<int>(seconds * 30.0);
  std::vector<uint8_t> mask;
  fx::SubjectState state;
  uint64_t serial = 0;
  for (int i = 0; i < frames; ++i) {
    worker.idleWithAspect(aspect);
    float roi[4];
    int32_t kind = 0;
    worker.nextFaceCrop(roi, &kind);
    const bool crop = i > 0 && ((lookWantsFace && state.hasPerson) || worker.wantsFaceSearch());
    if (crop) takeCrop(picture, roi, fx::SubjectWorker::kFaceCropSize, bytes.data() + frameBytes);
    // The person crop the worker asks for comes from the full picture after the face crop.
    fx::SubjectWorker::PersonCrop personCrop;
    const bool withPerson = worker.nextPersonCrop(&personCrop);
    const size_t faceBytes = crop ? fx::SubjectWorker::kFaceCropBytes : 0;
    if (withPerson)
      takeCrop(picture, personCrop.rect, fx::SubjectWorker::kPersonCropSize, bytes.data() + frameBytes + faceBytes);
    const Clock::time_point start = Clock::now();
    const double startCpu = processorMs();
    if (!worker.handOff(bytes.data(),
                        frameBytes + faceBytes + (withPerson ? fx::SubjectWorker::kPersonCropBytes : 0), w, h,
                        crop, roi, kind, false, i / 30.0, withPerson ? &personCrop : nullptr) ||
        !worker.waitUntilIdle(10.0)) {
      std::fprintf(stderr, "%s: the worker did not take frame %d\n", path.c_str(), i);
      return false;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu = processorMs() - startCpu;
    if (i >= 30 || frames <= 30) {
      total += ms;
      totalCpu += cpu;
      out->slowestMs = std::max(out->slowestMs, ms);
      out->slowestCpuMs = std::max(out->slowestCpuMs, cpu);
      ++out->analyses;
    }
    worker.takeResult(&serial, [&](const uint8_t* m, int32_t mw, int32_t mh, const fx::SubjectState& s) {
      mask.assign(m, m + static_cast<size_t>(mw) * mh);
      state = s;
    });
  }
  out->person = state.hasPerson;
  out->face = state.hasFace;
  out->coverage = state.coverage;
  out->averageMs = out->analyses > 0 ? total / out->analyses : 0.0;
  out->averageCpuMs = out->analyses > 0 ? totalCpu / out->analyses : 0.0;
  size_t drawn = 0;
  for (uint8_t v : mask) drawn += v >= 128;
  out->drawn = mask.empty() ? 0.0 : static_cast<double>(drawn) / mask.size();
  if (!refDir.empty() && !mask.empty()) {
    // The reference is grey: its red channel holds it.
    fxmedia::Image ref;
    std::string refError;
    if (fxmedia::readImage(refDir + "/" + stem(path) + ".ref_mask.pgm", &ref, &refError) &&
        ref.width == w && ref.height == h) {
      size_t both = 0, either = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool want = ref.pixel(x, y)[0] >= 128;
          const bool got = mask[static_cast<size_t>(h - 1 - y) * w + x] >= 128;
          both += want && got;
          either += want || got;
        }
      out->iou = either > 0 ? static_cast<double>(both) / either : 1.0;
    }
  }
  if (!dumpDir.empty() && !mask.empty()) {
    std::ofstream pgm(dumpDir + "/" + stem(path) + ".mask.pgm", std::ios::binary);
    pgm << "P5\n" << w << " " << h << "\n255\n";
    for (int y = h - 1; y >= 0; --y)
      pgm.write(reinterpret_cast<const char*>(&mask[static_cast<size_t>(y) * w]), w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  bool lookWantsFace = false;
  std::string dumpDir, refDir;
  std::vector<std::string> pictures;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--face") {
      lookWantsFace = true;
    } else if (a == "--dump" && i + 1 < argc) {
      dumpDir = argv[++i];
    } else if (a == "--ref" && i + 1 < argc) {
      refDir = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: worker_bench [--seconds S] [--face] [--dump DIR] [--ref DIR] PICTURE...\n");
      return 2;
    } else {
      pictures.push_back(a);
    }
  }
  std::printf("%-28s %6s %4s %8s %7s %6s %8s %8s %8s %8s\n", "picture", "person", "face",
              "coverage", "drawn", "IoU", "avg ms", "max ms", "avg cpu", "max cpu");
  int failures = 0;
  for (const std::string& p : pictures) {
    Outcome o;
    if (!run(p, seconds, lookWantsFace, dumpDir, refDir, &o)) {
      ++failures;
      continue;
    }
    char iou[16] = "-";
    if (o.iou >= 0.0) std::snprintf(iou, sizeof iou, "%.3f", o.iou);
    std::printf("%-28s %6s %4s %8.3f %6.1f%% %6s %8.2f %8.2f %8.2f %8.2f\n", stem(p).c_str(),
                o.person ? "yes" : "no", o.face ? "yes" : "no", o.coverage, o.drawn * 100.0, iou,
                o.averageMs, o.slowestMs, o.averageCpuMs, o.slowestCpuMs);
  }
  return failures == 0 ? 0 : 1;
}
