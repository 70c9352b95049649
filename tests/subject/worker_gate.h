// Stand-ins for the worker's nets. Gate: a segmentation fill for
// SubjectWorker::setSegmentOverride that holds the worker busy inside its
// analysis until the test lets it go. Both waits are bounded (kLimit): a test
// that goes wrong fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "subject/pose_detect.h"

namespace fxtest {

// A pose detector for SubjectWorker::setPoseOverride that is sure of someone
// close to the camera, larger than the frame: they count as present at once
// and get no crops, so the published mask is the segmentation net's own.
inline int32_t someoneInView(void*, const uint8_t*, int32_t, int32_t, fx::PoseDetection* out, int32_t maxOut,
                             float* best) {
  *best = 0.95f;
  if (maxOut < 1) return 0;
  out[0] = fx::PoseDetection();
  out[0].score = 0.95f;
  out[0].keypoints[0][0] = out[0].keypoints[0][1] = 0.5f;  // the hip, and a body radius of 1.2 frame heights
  out[0].keypoints[1][0] = 0.5f;
  out[0].keypoints[1][1] = 1.7f;
  out[0].body[2] = out[0].body[3] = 1.0f;
  return 1;
}

struct Gate {
  static constexpr std::chrono::seconds kLimit{20};
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  static void fill(void* self, const float*, int32_t w, int32_t h, float* mask) {
    auto* g = static_cast<Gate*>(self);
    std::unique_lock<std::mutex> lock(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait_for(lock, kLimit, [g] { return g->released; });
    for (int32_t i = 0; i < w * h; ++i) mask[i] = 1.0f;
  }
  bool isEntered() {
    std::lock_guard<std::mutex> lock(m);
    return entered;
  }
  // False when the worker did not enter within kLimit.
  [[nodiscard]] bool waitEntered() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, kLimit, [this] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
};

}  // namespace fxtest
