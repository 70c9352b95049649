// A pose detection made to measure for tests of what follows the detector.
#pragma once

#include <algorithm>

#include "subject/pose_detect.h"

namespace fxtest {

// A detection of a person whose hip is at (x, y) with a body radius of r
// frame heights in a frame of the given aspect; its body square as the
// decoding makes it (2.5 radii across, clipped to the frame).
inline fx::PoseDetection posedPerson(float x, float y, float r, float aspect = 1.0f, float score = 0.9f) {
  fx::PoseDetection d;
  d.score = score;
  d.keypoints[0][0] = x;
  d.keypoints[0][1] = y;
  d.keypoints[1][0] = x;
  d.keypoints[1][1] = y + r;
  const float half = 1.25f * r;
  d.body[0] = std::max(x - half / aspect, 0.0f);
  d.body[1] = std::max(y - half, 0.0f);
  d.body[2] = std::min(x + half / aspect, 1.0f);
  d.body[3] = std::min(y + half, 1.0f);
  return d;
}

}  // namespace fxtest
