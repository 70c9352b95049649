// The mask's motion on its own: masks of known movement, analysed a
// thirtieth of a second apart, and the shifts the GL thread would draw with.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "subject/mask_motion.h"
#include "subject/subject.h"

namespace {

// Masks are drawn in pixels, but parts come back as fractions of the frame. The tests therefore
// multiply columns by kW, and divide pixel speeds by kW across and kH down.
constexpr int kW = 256, kH = 144;

// A mask of w x h, rows top first: 1 inside the rectangle [x0, x1) x [y0, y1).
std::vector<float> box(float x0, float x1, float y0, float y1, int w = kW, int h = kH) {
  // Starts all zero, and the loops visit only pixels of the mask, so a box reaching past an edge
  // is clipped. With x0 equal to x1 no pixel passes, which makes box(0, 0, 0, 0) an empty mask.
  std::vector<float> m(static_cast<size_t>(w) * h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x >= x0 && x < x1 && y >= y0 && y < y1) m[static_cast<size_t>(y) * w + x] = 1.0f;
  return m;
}

// Takes a by value and returns it as the result; b must be at least as long. The boxes added in
// the cases below never overlap, so the sums stay 0 or 1.
std::vector<float> sum(std::vector<float> a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

// The moving parts of the last of `frames` masks, `step` seconds apart.
int partsOf(int frames, double step, const std::function<std::vector<float>(int)>& mask,
            fx::MovingPart* parts) {
  // A new MaskMotion for each call keeps one case's masks out of the next case's history.
  fx::MaskMotion motion;
  int count = 0;
  // The vector from mask(k) lives until the update call ends, so its data pointer is valid just
  // that long. Each round overwrites count and parts, leaving those of the last mask.
  for (int k = 0; k < frames; ++k)
    count = motion.update(mask(k).data(), kW, kH, k * step, parts);
  return count;
}

TEST(MaskMotion, MovingPartsGiveTheirSpeedAndEverythingElseNone) {
  struct Expected {
    float x0, x1;  // mask pixels, roughly: the part's columns
    float vx, vy;  // frame sizes per second
  };
  struct Case {
    const char* name;
    int frames;
    double step;                                    // seconds between analyses
    std::function<std::vector<float>(int k)> mask;  // the mask of analysis k
    std::vector<Expected> parts;
  };
  // 30 / 256 is about 0.117 frame widths a second, so walking 2 pixels a frame is about 0.234.
  const float perSecond = 30.0f / kW;  // one mask pixel a frame
  // Expected columns are those of the last mask, k = 11 for twelve frames: the first walker's 60
  // to 110 has moved 22 pixels to 82 to 132. Upward motion has a positive vy although the row
  // numbers fall.
  const Case cases[] = {
      {"walking right, 2 pixels a frame", 12, 1.0 / 30,
       [](int k) { return box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130); },
       {{82, 132, 2 * perSecond, 0.0f}}},
      {"walking left at a video's 25 frames a second under a 30 Hz host", 12, 1.0 / 30,
       [](int k) {
         // The floor holds one video frame for two analyses in every six: k = 0 and 1 both give
         // 180. By k = 11 nine steps of 3 pixels have passed, so x is 153, and the average is 2.5
         // pixels per analysis.
         const float x = 180.0f - 3.0f * std::floor(k * 25.0f / 30.0f);
         return box(x, x + 40, 20, 130);
       },
       {{153, 193, -2.5f * perSecond, 0.0f}}},
      {"jumping: moving up the frame (rows run top first)", 12, 1.0 / 30,
       [](int k) { return box(100, 150, 60.0f - 2 * k, 120.0f - 2 * k); },
       {{100, 150, 0.0f, 2.0f * 30.0f / kH}}},
      {"one of two people jumping", 12, 1.0 / 30,
       [](int k) {
         return sum(box(30, 70, 30, 130), box(150, 200, 60.0f - 2 * k, 120.0f - 2 * k));
       },
       {{148, 202, 0.0f, 2.0f * 30.0f / kH}}},
      {"a rider passing two people who stand", 12, 1.0 / 30,
       [](int k) {
         return sum(sum(box(10, 40, 30, 130), box(90.0f + 3 * k, 150.0f + 3 * k, 40, 120)),
                    box(215, 245, 30, 130));
       },
       {{123, 183, 3 * perSecond, 0.0f}}},
      {"five people walking together: more than four parts are one", 12, 1.0 / 30,
       [](int k) {
         // At k = 11 the five boxes run from 62 to 202 with gaps of 10 pixels, and one part has to
         // cover them all.
         std::vector<float> m = box(0, 0, 0, 0);
         for (int p = 0; p < 5; ++p)
           m = sum(m, box(40.0f + 30 * p + 2 * k, 60.0f + 30 * p + 2 * k, 20, 130));
         return m;
       },
       {{60, 202, 2 * perSecond, 0.0f}}},
      {"a walker beside a speck of noise, which is no part", 12, 1.0 / 30,
       [](int k) { return sum(box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130), box(200, 203, 60, 63)); },
       {{82, 132, 2 * perSecond, 0.0f}}},
      {"standing still while the net's edge wavers by a pixel", 12, 1.0 / 30,
       [](int k) { return box(100.0f + k % 2, 150, 20, 130); }, {}},
      {"someone entering: the mask grows", 12, 1.0 / 30,
       [](int k) { return box(100, 110.0f + 6 * k, 20, 130); }, {}},
      {"two people who stood together walking apart: each moves its own way", 12, 1.0 / 30,
       [](int k) {
         // The gap is only 2 pixels at k = 0 and 46 at k = 11, so the two must be told apart
         // although they began almost touching.
         return sum(box(90.0f - 2 * k, 126.0f - 2 * k, 20, 130),
                    box(128.0f + 2 * k, 164.0f + 2 * k, 20, 130));
       },
       {{66, 106, -2 * perSecond, 0.0f}, {148, 188, 2 * perSecond, 0.0f}}},
      {"analyses too close together to tell", 3, 0.02,
       [](int k) { return box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130); }, {}},
      {"nobody: an empty mask", 12, 1.0 / 30, [](int) { return box(0, 0, 0, 0); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::MovingPart parts[fx::SubjectState::kMaxMovingParts];
    const int count = partsOf(c.frames, c.step, c.mask, parts);
    // Has to be an assertion that stops the test: the loop below indexes c.parts by count and
    // would read past its end if more parts came back than expected.
    ASSERT_EQ(count, static_cast<int>(c.parts.size()));
    for (int i = 0; i < count; ++i) {
      const Expected& e = c.parts[i];
      EXPECT_NEAR(parts[i].x0 * kW, e.x0, fx::MaskMotion::kGap);
      EXPECT_NEAR(parts[i].x1 * kW, e.x1, fx::MaskMotion::kGap);
      const float expected[2] = {e.vx, e.vy};
      for (int a = 0; a < 2; ++a) {
        // An axis without motion must be exactly zero, so that a part moving sideways gets no
        // vertical drift. A moving axis may be off by 15 percent: 0.234 passes within about 0.035.
        if (expected[a] == 0.0f)
          EXPECT_EQ(parts[i].velocity[a], 0.0f);
        else
          EXPECT_NEAR(parts[i].velocity[a], expected[a], std::fabs(expected[a]) * 0.15f);
      }
    }
  }
}

// One MaskMotion goes through all the steps, since what is tested is how it drops the history it
// holds. In the first loop a part is reported from the fourth mask on, 0.1 seconds after the
// first.
TEST(MaskMotion, AClockThatGoesBackOrANewMaskSizeStartsAfresh) {
  fx::MaskMotion motion;
  fx::MovingPart parts[fx::SubjectState::kMaxMovingParts];
  for (int k = 0; k < 8; ++k)
    ASSERT_EQ(motion.update(box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130).data(), kW, kH,
                            1.0 + k / 30.0, parts),
              k < 3 ? 0 : 1);
  // The host's clock went back (a clip looped): the older masks are not
  // compared with the new ones.
  EXPECT_EQ(motion.update(box(0, 50, 20, 130).data(), kW, kH, 0.0, parts), 0);
  // The frame's proportions changed: masks of another size start afresh.
  for (int k = 0; k < 8; ++k)
    motion.update(box(60.0f + 2 * k, 110.0f + 2 * k, 20, 130).data(), kW, kH, 2.0 + k / 30.0, parts);
  // The time still runs forward here, from 2.0 + 7 / 30 to 2.3, so only the new height of 256 can
  // be the reason for the 0.
  EXPECT_EQ(motion.update(box(80, 130, 20, 250, kW, 256).data(), kW, 256, 2.3, parts), 0);
}

TEST(MaskShift, EachPartMovesOnByTheMasksAgeWithinBounds) {
  struct Case {
    const char* name;
    double now;    // the frame drawn; the mask's frame is at 1.0
    float motion;  // frame widths per second
    float shift;   // expected
  };
  // The first shift is age times speed: 2 / 30 * 0.6 = 0.04. In the last case the age would be
  // -0.5 seconds, which must give no shift rather than a backward one.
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
    state.movingParts = 2;
    // The opposite signs make the bounds count in both directions, and the second part's zero
    // shows that the axes and parts are not mixed up.
    state.moving[0] = fx::MovingPart{0.1f, 0.3f, {c.motion, -c.motion}};
    state.moving[1] = fx::MovingPart{0.6f, 0.8f, {-c.motion, 0.0f}};
    float parts[fx::SubjectState::kMaxMovingParts][4];
    ASSERT_EQ(fx::Subject::maskShifts(state, c.now, parts), 2);
    EXPECT_FLOAT_EQ(parts[0][0], 0.1f);
    EXPECT_FLOAT_EQ(parts[0][1], 0.3f);
    EXPECT_NEAR(parts[0][2], c.shift, 1e-5f);
    // Each axis is bounded by itself: the fast rider gets the largest shift on both, not a
    // diagonal scaled down to it.
    EXPECT_NEAR(parts[0][3], -c.shift, 1e-5f);
    EXPECT_FLOAT_EQ(parts[1][0], 0.6f);
    EXPECT_NEAR(parts[1][2], -c.shift, 1e-5f);
    EXPECT_EQ(parts[1][3], 0.0f);
  }
}

}  // namespace
