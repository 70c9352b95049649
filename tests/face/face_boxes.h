// Face boxes in the face tests: pixel boxes of a photo taken to frame
// coordinates, and the overlap of two boxes.
#pragma once

#include <algorithm>

namespace fxtest {

// A photo's pixel box (x, y from the top-left, w, h) in frame coordinates
// (x0, y0, x1, y1 in 0..1, y up).
inline void photoBoxToFrame(float x, float y, float w, float h, float photoW, float photoH,
                            float out[4]) {
  out[0] = x / photoW;
  out[1] = 1.0f - (y + h) / photoH;
  out[2] = (x + w) / photoW;
  out[3] = 1.0f - y / photoH;
}

// Intersection over union of two boxes (x0, y0, x1, y1).
inline float iou(const float a[4], const float b[4]) {
  const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  const float both = w > 0 && h > 0 ? w * h : 0.0f;
  const float either = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - both;
  return either > 0 ? both / either : 0.0f;
}

}  // namespace fxtest
