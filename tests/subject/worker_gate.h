// A segmentation fill for SubjectWorker::setSegmentOverride that holds the
// worker busy inside its analysis until the test lets it go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace fxtest {

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  static void fill(void* self, const float*, int32_t w, int32_t h, float* mask) {
    auto* g = static_cast<Gate*>(self);
    std::unique_lock<std::mutex> lock(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [g] { return g->released; });
    for (int32_t i = 0; i < w * h; ++i) mask[i] = 1.0f;
  }
  bool isEntered() {
    std::lock_guard<std::mutex> lock(m);
    return entered;
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
};

}  // namespace fxtest
