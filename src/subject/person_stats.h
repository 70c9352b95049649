// Person region and brightness measurements on one analysed frame: the
// largest 4-connected region of the smoothed mask gives the person's box and
// head; two luma histograms give the 10/50/90 % brightness of the person and
// of the whole frame.
#pragma once

#include <cstdint>
#include <vector>

#include "subject/subject_state.h"

namespace fx {

// Working storage of the measurements. It belongs to the worker thread and
// keeps its capacity from frame to frame, so a frame of a size seen before
// allocates nothing.
struct PersonStats {
  std::vector<int32_t> labels;  // 0 = unlabelled, else region id from 1
  std::vector<int32_t> stack;   // pixel indices waiting in the flood fill
  int32_t frameHistogram[64] = {};
  int32_t personHistogram[64] = {};
};

// Measures a w x h frame (rows top first, pixel index y * w + x).
//   mask: person probability per pixel, 0..1; a person pixel is >= 0.5.
//   rgb:  three floats 0..1 per pixel (R, G, B), the network's input.
// Writes hasPerson, box, head, coverage, personLuma and frameLuma of *out and
// leaves every other field alone.
void measurePerson(const float* mask, const float* rgb, int32_t w, int32_t h, PersonStats& work,
                   SubjectState* out);

// Percentile p (0..1) of a 64-bin histogram holding total values, as the
// centre of its bin: (b + 0.5) / 64.
float histogramPercentile(const int32_t* histogram, int32_t total, float p);

}  // namespace fx
