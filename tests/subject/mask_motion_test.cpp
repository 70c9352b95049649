// The mask's motion on its own: masks of known movement, analysed a
// thirtieth of a second apart, and the motion the GL thread would draw with.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "subject/mask_motion.h"
#include "subject/subject.h"

namespace {

constexpr int kW = 256, kH = 144;

// A mask of w x h, rows top first: 1 inside the rectangle [x0, x1) x [y0, y1).
std::vector<float> box(float x0, float x1, float y0, float y1, int w = kW, int h = kH) {
  std::vector<float> m(static_cast<size_t>(w) * h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x >= x0 && x < x1 && y >= y0 && y < y1) m[static_cast<size_t>(y) * w + x] = 1.0f;
  return m;
}

TEST(MaskMotion, MovingMasksGiveTheirSpeedAndEverythingElseGivesNone) {
  struct Case {
    const char* name;
    int frames;
    double step;                                      // seconds between analyses
    std::function<std::vector<float>(int k)> mask;    // the mask of analysis k
    float vx, vy;                                     // expected, frame sizes per second
  };
  const float perSecond = 30.0f / kW;  // one mask pixel a frame
  const Case cases[] = {
      {"walking right, 2 pixels a frame", 12, 1.0 / 30,
       [](int k) { return box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130); }, 2 * perSecond, 0.0f},
      {"walking left at a video's 25 frames a second under a 30 Hz host", 12, 1.0 / 30,
       [](int k) {
         const float x = 180.0f - 3.0f * std::floor(k * 25.0f / 30.0f);
         return box(x, x + 40, 20, 130);
       },
       -2.5f * perSecond, 0.0f},
      {"jumping: moving up the frame (rows run top first)", 12, 1.0 / 30,
       [](int k) { return box(100, 150, 60.0f - 2 * k, 120.0f - 2 * k); }, 0.0f,
       2.0f * 30.0f / kH},
      {"standing still while the net's edge wavers by a pixel", 12, 1.0 / 30,
       [](int k) { return box(100.0f + k % 2, 150, 20, 130); }, 0.0f, 0.0f},
      {"someone entering: the mask grows", 12, 1.0 / 30,
       [](int k) { return box(100, 110.0f + 6 * k, 20, 130); }, 0.0f, 0.0f},
      {"two people moving apart", 12, 1.0 / 30,
       [](int k) {
         std::vector<float> m = box(90.0f - 4 * k, 120.0f - 4 * k, 20, 130);
         const std::vector<float> other = box(136.0f + 4 * k, 166.0f + 4 * k, 20, 130);
         for (size_t i = 0; i < m.size(); ++i) m[i] += other[i];
         return m;
       },
       0.0f, 0.0f},
      {"analyses too close together to tell", 3, 0.02,
       [](int k) { return box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130); }, 0.0f, 0.0f},
      {"nobody: an empty mask", 12, 1.0 / 30, [](int) { return box(0, 0, 0, 0); }, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::MaskMotion motion;
    float v[2] = {-9.0f, -9.0f};
    for (int k = 0; k < c.frames; ++k) motion.update(c.mask(k).data(), kW, kH, k * c.step, v);
    if (c.vx == 0.0f)
      EXPECT_EQ(v[0], 0.0f);
    else
      EXPECT_NEAR(v[0], c.vx, std::fabs(c.vx) * 0.15f);
    if (c.vy == 0.0f)
      EXPECT_EQ(v[1], 0.0f);
    else
      EXPECT_NEAR(v[1], c.vy, std::fabs(c.vy) * 0.15f);
  }
}

TEST(MaskMotion, AClockThatGoesBackOrANewMaskSizeStartsAfresh) {
  fx::MaskMotion motion;
  float v[2];
  for (int k = 0; k < 8; ++k)
    motion.update(box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130).data(), kW, kH, 1.0 + k / 30.0, v);
  ASSERT_GT(v[0], 0.0f);
  // The host's clock went back (a clip looped): the older masks are not
  // compared with the new ones.
  motion.update(box(0, 50, 20, 130).data(), kW, kH, 0.0, v);
  EXPECT_EQ(v[0], 0.0f);
  // The frame's proportions changed: masks of another size start afresh.
  for (int k = 0; k < 8; ++k)
    motion.update(box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130).data(), kW, kH, 2.0 + k / 30.0, v);
  ASSERT_GT(v[0], 0.0f);
  motion.update(box(80, 130, 20, 250, kW, 256).data(), kW, 256, 2.3, v);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
}

TEST(MaskShift, TheMaskMovesOnByItsAgeWithinBounds) {
  struct Case {
    const char* name;
    double now;    // the frame drawn; the mask's frame is at 1.0
    float motion;  // frame widths per second
    float shift;   // expected
  };
  const Case cases[] = {
      {"two host frames old", 1.0 + 2.0 / 30, 0.6f, 0.04f},
      {"a stalled worker: its age counts up to the lead", 3.0, 0.6f,
       static_cast<float>(0.6 * fx::Subject::kMaxMaskLead)},
      {"a fast rider: at most the largest shift", 1.1, 5.0f, fx::Subject::kMaxMaskShift},
      {"the clock went back: not moved", 0.5, 0.6f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::SubjectState state;
    state.time = 1.0;
    state.motion[0] = c.motion;
    state.motion[1] = -c.motion;
    float shift[2];
    fx::Subject::maskShift(state, c.now, shift);
    EXPECT_NEAR(shift[0], c.shift, 1e-5f);
    EXPECT_NEAR(shift[1], -c.shift, 1e-5f);
  }
}

}  // namespace
