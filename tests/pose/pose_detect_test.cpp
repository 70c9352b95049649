// The pose detector without GL: its anchor table, the letterbox, decoding of
// hand-made outputs (weighted suppression, the body square), decoding of the
// reference runtime's outputs, and the detector on real photos
// (tests/fixtures/pose, see its CREDITS.md).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "media.h"
#include "program_paths.h"
#include "subject/pose_detect.h"

namespace {

TEST(PoseAnchors, CentresInGridRowColumnAnchorOrder) {
  struct Case {
    int index;
    float x, y;
  };
  const Case cases[] = {
      {0, 1 / 56.0f, 1 / 56.0f},       {1, 1 / 56.0f, 1 / 56.0f},     // two per cell
      {2, 3 / 56.0f, 1 / 56.0f},       {55, 55 / 56.0f, 1 / 56.0f},   // end of the first row
      {56, 1 / 56.0f, 3 / 56.0f},      {1567, 55 / 56.0f, 55 / 56.0f},
      {1568, 1 / 28.0f, 1 / 28.0f},    {1569, 1 / 28.0f, 1 / 28.0f},  // 14 x 14, two per cell
      {1596, 1 / 28.0f, 3 / 28.0f},    {1959, 27 / 28.0f, 27 / 28.0f},
      {1960, 1 / 14.0f, 1 / 14.0f},    {1965, 1 / 14.0f, 1 / 14.0f},  // 7 x 7, six per cell
      {1966, 3 / 14.0f, 1 / 14.0f},    {2002, 1 / 14.0f, 3 / 14.0f},
      {2253, 13 / 14.0f, 13 / 14.0f},
  };
  const auto anchors = std::make_unique<fx::PoseAnchors>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_FLOAT_EQ(anchors->xy[c.index][0], c.x);
    EXPECT_FLOAT_EQ(anchors->xy[c.index][1], c.y);
  }
}

TEST(PoseLetterbox, FrameCentredWithItsShapeKept) {
  struct Case {
    float aspect, x0, y0, w, h;
  };
  const Case cases[] = {
      {4.0f / 3.0f, 0.0f, 0.125f, 1.0f, 0.75f},
      {16.0f / 9.0f, 0.0f, 0.21875f, 1.0f, 0.5625f},
      {1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
      {0.5f, 0.25f, 0.0f, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    const fx::PoseLetterbox lb = fx::poseLetterbox(c.aspect);
    EXPECT_FLOAT_EQ(lb.x0, c.x0);
    EXPECT_FLOAT_EQ(lb.y0, c.y0);
    EXPECT_FLOAT_EQ(lb.width, c.w);
    EXPECT_FLOAT_EQ(lb.height, c.h);
  }
}

// Detector outputs made by hand: a background logit everywhere, a few anchors
// with their own logit, box offset and keypoints.
struct Outputs {
  std::vector<float> regressors = std::vector<float>(fx::kPoseAnchorCount * fx::kPoseRegressorStride, 0.0f);
  std::vector<float> scores;
  explicit Outputs(float background) : scores(fx::kPoseAnchorCount, background) {}
  // Offsets in input pixels from the anchor's centre: box centre, box size 40 x 40, keypoints 0 and 1.
  void set(int anchor, float logit, float dx, float dy, float k0x, float k0y, float k1x, float k1y) {
    scores[anchor] = logit;
    float* r = &regressors[static_cast<size_t>(anchor) * fx::kPoseRegressorStride];
    const float v[fx::kPoseRegressorStride] = {dx, dy, 40, 40, k0x, k0y, k1x, k1y, 0, 0, 0, 0};
    for (int k = 0; k < fx::kPoseRegressorStride; ++k) r[k] = v[k];
  }
};

struct Decoded {
  int count = 0;
  float best = 0.0f;
  fx::PoseDetection people[fx::kMaxPoses];
};

Decoded decode(const Outputs& o, float aspect) {
  const auto anchors = std::make_unique<fx::PoseAnchors>();
  const auto scratch = std::make_unique<fx::PoseScratch>();
  Decoded d;
  d.count = fx::decodePoses(o.regressors.data(), o.scores.data(), *anchors, fx::poseLetterbox(aspect),
                            fx::kPoseMinScore, *scratch, d.people, fx::kMaxPoses, &d.best);
  return d;
}

const float kLogit09 = std::log(9.0f);     // probability 0.9
const float kLogit06 = std::log(1.5f);     // probability 0.6
const float kLogit04 = std::log(2.0f / 3.0f);  // probability 0.4

TEST(PoseDecode, OverlappingAnchorsMergeWeightedByProbability) {
  // Anchor 812 is cell (14, 14) of the 28 x 28 grid: centre (0.5179, 0.5179),
  // 116 input pixels. Anchor 813 is the same cell. Their boxes coincide; their
  // keypoints are 14 pixels apart. A third, far anchor (cell (2, 2), index
  // 116) is a person of its own; a fourth below 0.5 is nobody.
  Outputs o(-20.0f);
  o.set(812, kLogit09, 0, 0, 0, 28, 0, -28);
  o.set(813, kLogit06, 0, 0, 14, 28, 14, -28);
  o.set(116, kLogit06, 0, 0, 0, 0, 0, 10);
  o.set(2000, kLogit04, 0, 0, 0, 0, 0, 10);
  const Decoded d = decode(o, 1.0f);
  ASSERT_EQ(d.count, 2);
  EXPECT_NEAR(d.best, 0.9f, 1e-6);
  const fx::PoseDetection& p = d.people[0];
  EXPECT_NEAR(p.score, 0.9f, 1e-6);
  const float cx = 14.5f / 28.0f;
  // Keypoint 0: x moved by 14 pixels x 0.6 / 1.5; y 28 pixels down (the frame's y points up).
  EXPECT_NEAR(p.keypoints[0][0], cx + 14.0f * 0.4f / 224.0f, 1e-5);
  EXPECT_NEAR(p.keypoints[0][1], 1.0f - (cx + 28.0f / 224.0f), 1e-5);
  EXPECT_NEAR(p.box[0], cx - 20.0f / 224.0f, 1e-5);
  EXPECT_NEAR(p.box[3], 1.0f - (cx - 20.0f / 224.0f), 1e-5);
  // Body: 2.5 x 56 pixels around keypoint 0, inside the frame.
  const float half = 1.25f * 56.0f / 224.0f;
  EXPECT_NEAR(p.body[0], p.keypoints[0][0] - half, 1e-5);
  EXPECT_NEAR(p.body[2], p.keypoints[0][0] + half, 1e-5);
  EXPECT_NEAR(p.body[1], p.keypoints[0][1] - half, 1e-5);
  EXPECT_NEAR(p.body[3], p.keypoints[0][1] + half, 1e-5);
  EXPECT_NEAR(d.people[1].score, 0.6f, 1e-6);
  EXPECT_NEAR(d.people[1].keypoints[0][0], 5.0f / 56.0f, 1e-5);
}

TEST(PoseDecode, LetterboxAndClippedBodySquare) {
  // A 4:3 frame fills input rows 0.125 .. 0.875. Keypoint 0 at the anchor
  // (0.5179, 0.5179) is frame (0.5179, 1 - (0.5179 - 0.125) / 0.75); a body
  // radius of 100 pixels reaches past every edge, so the square is clipped
  // to the whole frame.
  Outputs o(-20.0f);
  o.set(812, kLogit09, 0, 0, 0, 0, 0, -100);
  const Decoded d = decode(o, 4.0f / 3.0f);
  ASSERT_EQ(d.count, 1);
  const float c = 14.5f / 28.0f;
  EXPECT_NEAR(d.people[0].keypoints[0][0], c, 1e-5);
  EXPECT_NEAR(d.people[0].keypoints[0][1], 1.0f - (c - 0.125f) / 0.75f, 1e-5);
  EXPECT_NEAR(d.people[0].keypoints[1][1], 1.0f - (c - 100.0f / 224.0f - 0.125f) / 0.75f, 1e-5);
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(d.people[0].body[k], whole[k]) << k;

  // Nobody: every anchor below one half, the best reported all the same.
  Outputs none(kLogit04);
  const Decoded e = decode(none, 1.0f);
  EXPECT_EQ(e.count, 0);
  EXPECT_NEAR(e.best, 0.4f, 1e-6);
}

TEST(PoseDecode, KeepsAtMostTheRoomGivenBestFirst) {
  Outputs o(-20.0f);
  // Twelve separate people on the 7 x 7 grid, rising probability.
  for (int i = 0; i < 12; ++i) o.set(1960 + 6 * 4 * i % 294, 1.0f + 0.1f * float(i), 0, 0, 0, 0, 0, 10);
  const Decoded d = decode(o, 1.0f);
  ASSERT_EQ(d.count, fx::kMaxPoses);
  for (int i = 1; i < d.count; ++i) EXPECT_GT(d.people[i - 1].score, d.people[i].score);
}

// The reference runtime's outputs for two letterboxed photos (tests/fixtures/nn).
TEST(PoseDecode, ReferenceOutputsFindThePlayerAndNobodyOnTheBeach) {
  const auto anchors = std::make_unique<fx::PoseAnchors>();
  const auto scratch = std::make_unique<fx::PoseScratch>();
  fx::PoseDetection people[fx::kMaxPoses];
  float best = 0.0f;
  const std::vector<float> r = fxtest::readFloats(fxtest::nnFixture("pose_1x1x2254x12_pool.regressors.f32"));
  const std::vector<float> s = fxtest::readFloats(fxtest::nnFixture("pose_1x1x2254x1_pool.scores.f32"));
  ASSERT_EQ(r.size(), size_t(fx::kPoseAnchorCount) * fx::kPoseRegressorStride);
  ASSERT_EQ(s.size(), size_t(fx::kPoseAnchorCount));
  int n = fx::decodePoses(r.data(), s.data(), *anchors, fx::poseLetterbox(4.0f / 3.0f), fx::kPoseMinScore, *scratch,
                          people, fx::kMaxPoses, &best);
  ASSERT_GE(n, 1);
  EXPECT_GT(people[0].score, 0.9f);
  // The player in red bending over the table: his hips at about (0.55, 0.38) of the frame (y up).
  EXPECT_NEAR(people[0].keypoints[0][0], 0.55f, 0.05f);
  EXPECT_NEAR(people[0].keypoints[0][1], 0.38f, 0.05f);

  const std::vector<float> r2 = fxtest::readFloats(fxtest::nnFixture("pose_1x1x2254x12_skagen.regressors.f32"));
  const std::vector<float> s2 = fxtest::readFloats(fxtest::nnFixture("pose_1x1x2254x1_skagen.scores.f32"));
  ASSERT_EQ(s2.size(), size_t(fx::kPoseAnchorCount));
  n = fx::decodePoses(r2.data(), s2.data(), *anchors, fx::poseLetterbox(800.0f / 533.0f), fx::kPoseMinScore,
                      *scratch, people, fx::kMaxPoses, &best);
  EXPECT_EQ(n, 0);
  EXPECT_LT(best, 0.5f);
}

// A photo as the worker sees it: reduced to 256 pixels wide, bottom row first.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Frame loadFrame(const std::string& name) {
  fxmedia::Image image, scaled;
  std::string error;
  Frame f;
  if (!fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/tests/fixtures/pose/" + name, &image, &error)) {
    ADD_FAILURE() << name << ": " << error;
    return f;
  }
  const int w = 256, h = (256 * image.height + image.width / 2) / image.width;
  if (!fxmedia::scaleImage(image, w, h, &scaled, &error)) {
    ADD_FAILURE() << name << ": " << error;
    return f;
  }
  fxmedia::flipRows(&scaled);
  f.width = w;
  f.height = h;
  f.rgba = scaled.rgba;
  return f;
}

bool inside(const float box[4], float x, float y) { return x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]; }

TEST(PoseDetector, RealPhotos) {
  struct Point {
    float x, y;  // frame coordinates, y up
  };
  struct Case {
    const char* file;
    bool person;
    Point hips;                 // where keypoint 0 must be (within 0.08)
    std::vector<Point> body;    // points of the person the body square must hold
  };
  const Case cases[] = {
      // The player in red bending over the pool table: head, hand on the cloth, feet.
      {"kpa_pool.jpg", true, {0.55f, 0.38f}, {{0.41f, 0.75f}, {0.12f, 0.38f}, {0.60f, 0.05f}}},
      // A woman sitting on the beach, seen whole (hips on the sand at the left): head, hands, knee.
      {"kpa_anne_helene.jpg", true, {0.31f, 0.19f}, {{0.45f, 0.72f}, {0.43f, 0.13f}, {0.62f, 0.15f}}},
      // A beach with nobody on it.
      {"kpa_skagen.jpg", false, {0, 0}, {}},
  };
  fx::PoseDetector detector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Frame f = loadFrame(c.file);
    ASSERT_FALSE(f.rgba.empty());
    fx::PoseDetection people[fx::kMaxPoses];
    float best = 0.0f;
    const int n = detector.detect(f.rgba.data(), f.width, f.height, people, fx::kMaxPoses, &best);
    std::printf("%s: %d found, best %.3f", c.file, n, best);
    for (int i = 0; i < n; ++i)
      std::printf("; %.3f hips (%.3f, %.3f) body %.3f %.3f %.3f %.3f", people[i].score, people[i].keypoints[0][0],
                  people[i].keypoints[0][1], people[i].body[0], people[i].body[1], people[i].body[2],
                  people[i].body[3]);
    std::printf("\n");
    if (!c.person) {
      EXPECT_EQ(n, 0);
      EXPECT_LT(best, 0.5f);
      continue;
    }
    ASSERT_GE(n, 1);
    EXPECT_GT(people[0].score, 0.8f);
    EXPECT_NEAR(people[0].keypoints[0][0], c.hips.x, 0.08f);
    EXPECT_NEAR(people[0].keypoints[0][1], c.hips.y, 0.08f);
    for (const Point& p : c.body) EXPECT_TRUE(inside(people[0].body, p.x, p.y)) << p.x << ", " << p.y;
  }
  EXPECT_TRUE(detector.loaded());
}

}  // namespace
