// Face boxes in the face tests: the framings of the labelled photos, pixel
// boxes of a photo taken to frame coordinates, and the overlap of two boxes.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

namespace fxtest {

// A part of a labelled photo shown as the input, with its faces labelled by
// hand (tests/fixtures/face/CREDITS.md).
struct Framing {
  const char* name;
  const char* file;  // under tests/fixtures
  int x, y, w, h;    // the part of the picture shown (w 0: all of it)
  std::vector<std::array<float, 4>> faces;  // x, y, w, h in the picture's pixels
  bool headMisses;   // the head estimate alone misses the face
};

// Framings where the person fills the frame, the head touches the top, two
// people stand side by side or the face is a close-up (the head estimate
// misses the face), and framings with more room.
inline const std::vector<Framing>& labelledFramings() {
  static const std::vector<Framing> framings = {
      {"portrait", "face/mpl_grace_hopper.jpg", 0, 0, 0, 0, {{165, 150, 200, 185}}, true},
      {"portrait, head touching the top", "face/mpl_grace_hopper.jpg", 0, 40, 512, 560, {{165, 150, 200, 185}}, true},
      {"astronaut", "e2e/astronaut.png", 0, 0, 0, 0, {{112, 50, 58, 66}}, false},
      {"astronaut 16:9, head touching the top", "e2e/astronaut.png", 0, 20, 320, 180, {{112, 50, 58, 66}}, true},
      {"two people side by side", "e2e/bar55.png", 0, 0, 0, 0, {{127, 73, 51, 61}, {169, 36, 57, 72}}, true},
      {"close-up from a clip", "face/kpa_movie_frame30.png", 0, 0, 0, 0, {{63, 30, 50, 58}}, true},
      {"group at a pool table", "face/kpa_pool_400x300.jpg", 0, 0, 0, 0, {{141, 62, 28, 38}, {273, 56, 19, 20}}, false},
      {"wayne", "face/kpa_wayne_turned.jpg", 0, 0, 0, 0, {{166, 265, 56, 56}, {480, 285, 51, 53}}, false},
  };
  return framings;
}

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
