// Face detection without GL: the anchor table, decoding of hand-made detector
// outputs, placement of the next crop, the detector on real crops against
// the reference runtime's outputs, and the worker's use of all of it.
#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "face_boxes.h"
#include "fixture_files.h"
#include "subject/face_detect.h"
#include "subject/subject_worker.h"

namespace {

constexpr double kTimeout = 60.0;  // seconds; only reached when something hangs

TEST(FaceAnchors, CentresInGridRowColumnAnchorOrder) {
  struct Case {
    int index;
    float x, y;
  };
  const Case cases[] = {
      {0, 1 / 32.0f, 1 / 32.0f},     {1, 1 / 32.0f, 1 / 32.0f},  // two per cell
      {2, 3 / 32.0f, 1 / 32.0f},     {31, 31 / 32.0f, 1 / 32.0f},
      {32, 1 / 32.0f, 3 / 32.0f},    {33, 1 / 32.0f, 3 / 32.0f},  // next row
      {511, 31 / 32.0f, 31 / 32.0f}, {512, 1 / 16.0f, 1 / 16.0f},  // second grid
      {517, 1 / 16.0f, 1 / 16.0f},   {518, 3 / 16.0f, 1 / 16.0f},  // six per cell
      {560, 1 / 16.0f, 3 / 16.0f},   {688, 0.6875f, 0.4375f},
      {895, 15 / 16.0f, 15 / 16.0f},
  };
  const fx::FaceAnchors anchors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_FLOAT_EQ(anchors.xy[c.index][0], c.x);
    EXPECT_FLOAT_EQ(anchors.xy[c.index][1], c.y);
  }
}

// Detector outputs made by hand: a background logit everywhere, a few
// anchors with their own logit and box.
struct Outputs {
  std::vector<float> regressors = std::vector<float>(fx::kFaceAnchorCount * fx::kFaceRegressorStride, 0.0f);
  std::vector<float> scores;
  explicit Outputs(float background) : scores(fx::kFaceAnchorCount, background) {}
  void set(int anchor, float logit, float dx, float dy, float dw, float dh) {
    scores[anchor] = logit;
    float* r = &regressors[static_cast<size_t>(anchor) * fx::kFaceRegressorStride];
    r[0] = dx;
    r[1] = dy;
    r[2] = dw;
    r[3] = dh;
    for (int k = 4; k < fx::kFaceRegressorStride; ++k) r[k] = 1000.0f;  // never read
  }
};

TEST(FaceDecode, BestAnchorToFrameCoordinates) {
  struct Anchor {
    int index;
    float logit, dx, dy, dw, dh;
  };
  struct Case {
    const char* name;
    float background;
    std::vector<Anchor> anchors;
    float roi[4];
    bool found;
    float score;
    float box[4];
  };
  // Anchor 688 is at (0.6875, 0.4375) of the crop; moved by (6.4, -12.8)
  // pixels with a size of 32 x 48 pixels its box spans x 0.6125..0.8625 and
  // y 0.15..0.525 (downward) of the crop, which is x 0.445..0.545 and
  // y 0.5375..0.725 (upward) of the frame through the crop rectangle
  // (0.2, 0.3, 0.4, 0.5).
  const Case cases[] = {
      {"all logits at zero: no face", 0.0f, {}, {0.2f, 0.3f, 0.4f, 0.5f}, false, 0.0f, {0, 0, 0, 0}},
      {"all negative: no face", -3.0f, {{688, -0.01f, 6.4f, -12.8f, 32, 48}},
       {0.2f, 0.3f, 0.4f, 0.5f}, false, 0.0f, {0, 0, 0, 0}},
      {"one anchor just above zero", 0.0f, {{688, 0.01f, 6.4f, -12.8f, 32, 48}},
       {0.2f, 0.3f, 0.4f, 0.5f}, true, 0.5025f, {0.445f, 0.5375f, 0.545f, 0.725f}},
      {"the highest logit wins", -5.0f,
       {{100, 2.0f, 0, 0, 10, 10}, {688, 4.0f, 6.4f, -12.8f, 32, 48}, {800, 3.9f, 0, 0, 10, 10}},
       {0.2f, 0.3f, 0.4f, 0.5f}, true, 0.982014f, {0.445f, 0.5375f, 0.545f, 0.725f}},
      {"equal best logits: the lower anchor", -5.0f,
       {{800, 4.0f, 0, 0, 10, 10}, {688, 4.0f, 6.4f, -12.8f, 32, 48}},
       {0.2f, 0.3f, 0.4f, 0.5f}, true, 0.982014f, {0.445f, 0.5375f, 0.545f, 0.725f}},
      {"logits beyond 100 are clamped and tie", -5.0f,
       {{688, 150.0f, 6.4f, -12.8f, 32, 48}, {689, 300.0f, 0, 0, 10, 10}},
       {0.2f, 0.3f, 0.4f, 0.5f}, true, 1.0f, {0.445f, 0.5375f, 0.545f, 0.725f}},
      // Anchor 0 at (1/32, 1/32) with a 64 x 64 box centred on it: half the
      // box lies outside the crop, and the crop itself is the whole frame.
      {"box past the crop's top-left corner", -5.0f, {{0, 1.0f, 0, 0, 64, 64}},
       {0.0f, 0.0f, 1.0f, 1.0f}, true, 0.731059f, {-0.21875f, 0.71875f, 0.28125f, 1.21875f}},
  };
  const fx::FaceAnchors anchors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outputs out(c.background);
    for (const Anchor& a : c.anchors) out.set(a.index, a.logit, a.dx, a.dy, a.dw, a.dh);
    const fx::FaceDetection face = fx::decodeBestFace(out.regressors.data(), out.scores.data(), anchors, c.roi);
    EXPECT_EQ(face.found, c.found);
    EXPECT_NEAR(face.score, c.score, 1e-5);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(face.box[k], c.box[k], 1e-5) << "box value " << k;
  }
}

TEST(FaceCrop, NextCropOnTheFaceOrTheHeadSquareInPixels) {
  struct Case {
    const char* name;
    bool hasFace;
    float face[4];
    float head[3];
    float aspect;
    float roi[4];  // x0, y0, w, h
  };
  const Case cases[] = {
      {"head of radius 0.06 in a 16:9 frame", false, {0, 0, 0, 0}, {0.4f, 0.7f, 0.06f}, 16.0f / 9.0f,
       {0.4f - 0.070875f, 0.7f - 0.126f, 0.14175f, 0.252f}},
      {"face 0.2 high; the head is ignored", true, {0.45f, 0.5f, 0.55f, 0.7f}, {0.1f, 0.1f, 0.3f},
       16.0f / 9.0f, {0.5f - 0.118125f, 0.6f - 0.21f, 0.23625f, 0.42f}},
      {"a tiny head gets the smallest crop", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.01f}, 1.0f,
       {0.47f, 0.47f, 0.06f, 0.06f}},
      {"a huge head gets the frame's height", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.3f}, 9.0f / 16.0f,
       {0.5f - 0.888889f, 0.0f, 1.777778f, 1.0f}},
      {"an aspect below 0.1 counts as 0.1", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.06f}, 0.0f,
       {0.5f - 1.26f, 0.374f, 2.52f, 0.252f}},
      {"a head at the top edge: the crop reaches past the frame", false, {0, 0, 0, 0},
       {0.5f, 0.98f, 0.06f}, 1.0f, {0.374f, 0.854f, 0.252f, 0.252f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::SubjectState result;
    result.hasPerson = true;
    result.hasFace = c.hasFace;
    std::copy(c.face, c.face + 4, result.face);
    std::copy(c.head, c.head + 3, result.head);
    float roi[4];
    fx::placeNextFaceCrop(result, c.aspect, roi);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(roi[k], c.roi[k], 1e-5) << "roi value " << k;
  }
}

// The search crops: the top of the person's box (a square as wide as the
// box, at most as high, reaching 5 % of its side above it) and the whole
// frame in a square; head and face crops as placeNextFaceCrop puts them.
TEST(FaceCrop, SearchCropsCoverTheBoxTopAndTheWholeFrame) {
  struct Case {
    const char* name;
    fx::FaceCrop kind;
    float box[4];
    float aspect;
    float roi[4];
  };
  const Case cases[] = {
      {"a box filling a 16:9 frame: as high as the frame", fx::FaceCrop::OnBox, {0, 0, 1, 1}, 16.0f / 9.0f,
       {0.5f - 0.28125f, 0.05f, 0.5625f, 1.0f}},
      {"a narrow box: as wide as the box", fx::FaceCrop::OnBox, {0.4f, 0.1f, 0.5f, 0.9f}, 16.0f / 9.0f,
       {0.4f, 0.9f + 0.05f * 0.177778f - 0.177778f, 0.1f, 0.177778f}},
      {"a portrait frame's box", fx::FaceCrop::OnBox, {0.0f, 0.0f, 1.0f, 1.0f}, 512.0f / 600.0f,
       {0.0f, 1.0f + 0.05f * 0.853333f - 0.853333f, 1.0f, 0.853333f}},
      {"the whole 16:9 frame", fx::FaceCrop::OnFrame, {0, 0, 1, 1}, 16.0f / 9.0f,
       {0.0f, 0.5f - 0.888889f, 1.0f, 1.777778f}},
      {"the whole upright frame", fx::FaceCrop::OnFrame, {0, 0, 1, 1}, 0.5f, {-0.5f, 0.0f, 2.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::SubjectState result;
    result.hasPerson = true;
    std::copy(c.box, c.box + 4, result.box);
    float roi[4];
    fx::placeFaceCrop(c.kind, result, c.aspect, roi);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(roi[k], c.roi[k], 1e-5) << "roi value " << k;
    EXPECT_NEAR(roi[2] * c.aspect, roi[3], 1e-5);  // square in pixels
  }
  // Head and face crops are the ones placeNextFaceCrop makes; a face crop
  // without a face goes on the head.
  fx::SubjectState result;
  result.hasPerson = true;
  const float face[4] = {0.45f, 0.5f, 0.55f, 0.7f};
  std::copy(face, face + 4, result.face);
  float onHead[4], onFaceWithout[4], expected[4];
  fx::placeFaceCrop(fx::FaceCrop::OnHead, result, 1.5f, onHead);
  fx::placeFaceCrop(fx::FaceCrop::OnFace, result, 1.5f, onFaceWithout);
  fx::placeNextFaceCrop(result, 1.5f, expected);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(onHead[k], expected[k]);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(onFaceWithout[k], expected[k]);
  result.hasFace = true;
  float onFace[4];
  fx::placeFaceCrop(fx::FaceCrop::OnFace, result, 1.5f, onFace);
  fx::placeNextFaceCrop(result, 1.5f, expected);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(onFace[k], expected[k]);

  EXPECT_EQ(fx::nextFaceSearch(fx::FaceCrop::OnHead), fx::FaceCrop::OnBox);
  EXPECT_EQ(fx::nextFaceSearch(fx::FaceCrop::OnFace), fx::FaceCrop::OnBox);
  EXPECT_EQ(fx::nextFaceSearch(fx::FaceCrop::OnBox), fx::FaceCrop::OnFrame);
  EXPECT_EQ(fx::nextFaceSearch(fx::FaceCrop::OnFrame), fx::FaceCrop::OnHead);
}

// A detector input fixture (RGB, top row first, -1..1) as the crop bytes the
// GL side reads back (RGBA, bottom row first).
std::vector<uint8_t> cropBytes(const std::vector<float>& in) {
  const int n = fx::kFaceCropPixels;
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * n * 4);
  for (int r = 0; r < n; ++r)
    for (int x = 0; x < n; ++x) {
      const float* src = &in[(static_cast<size_t>(r) * n + x) * 3];
      uint8_t* dst = &bytes[(static_cast<size_t>(n - 1 - r) * n + x) * 4];
      for (int k = 0; k < 3; ++k) dst[k] = static_cast<uint8_t>(std::lround((src[k] + 1.0f) * 127.5f));
      dst[3] = 255;
    }
  return bytes;
}

struct CropFixture {
  const char* name;
  float roi[4];    // where the crop was taken in its photo, frame coordinates
  float label[4];  // the labelled face in the same coordinates, or zeros
};

// The two crops of the parity fixtures (see tests/fixtures/nn/MANIFEST.md).
std::vector<CropFixture> cropFixtures() {
  CropFixture qt{"qt_logo", {}, {}};
  fxtest::photoBoxToFrame(266, 18, 300, 300, 800, 542, qt.roi);
  qt.roi[2] -= qt.roi[0];
  qt.roi[3] -= qt.roi[1];
  fxtest::photoBoxToFrame(342, 89, 148, 157, 800, 542, qt.label);  // Jesper, from the photo's index
  CropFixture grace{"grace", {}, {}};
  fxtest::photoBoxToFrame(110, 80, 300, 300, 512, 600, grace.roi);
  grace.roi[2] -= grace.roi[0];
  grace.roi[3] -= grace.roi[1];
  return {qt, grace};
}

// The engine's detector on real crops decodes to the face the reference
// runtime's outputs decode to, and on the labelled photo that face is the
// labelled one.
TEST(FaceDetector, DecodedFaceMatchesTheReferenceRuntime) {
  const fx::FaceAnchors anchors;
  fx::FaceDetector detector;
  EXPECT_FALSE(detector.loaded());  // loaded on the first crop
  for (const CropFixture& c : cropFixtures()) {
    SCOPED_TRACE(c.name);
    const std::string base = std::string("_") + c.name;
    const std::vector<float> in = fxtest::readFloats(fxtest::nnFixture("face_1x128x128x3" + base + ".in.f32"));
    const std::vector<float> regressors = fxtest::readFloats(fxtest::nnFixture("face_1x1x896x16" + base + ".regressors.f32"));
    const std::vector<float> scores = fxtest::readFloats(fxtest::nnFixture("face_1x1x896x1" + base + ".scores.f32"));
    ASSERT_EQ(in.size(), 128u * 128u * 3u);
    ASSERT_EQ(scores.size(), 896u);
    const fx::FaceDetection want = fx::decodeBestFace(regressors.data(), scores.data(), anchors, c.roi);
    ASSERT_TRUE(want.found);

    const fx::FaceDetection got = detector.detect(cropBytes(in).data(), c.roi);
    EXPECT_TRUE(detector.loaded());
    ASSERT_TRUE(got.found);
    EXPECT_NEAR(got.score, want.score, 2e-3);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.box[k], want.box[k], 2e-3) << "box value " << k;
    if (c.label[2] > 0.0f) {
      const float overlap = fxtest::iou(got.box, c.label);
      EXPECT_GE(overlap, 0.5f);
      std::printf("%s: decoded face vs labelled face IoU %.3f\n", c.name, overlap);
    }
  }
}

// --- The worker: detection on the crop behind the reduced frame ---

struct Block {  // a person in the upper middle of the frame, or nobody
  bool person = true;
  static void fill(void* self, const float*, int32_t w, int32_t h, float* mask) {
    const bool on = static_cast<Block*>(self)->person;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        mask[y * w + x] = on && y >= 20 && y < 120 && x >= 100 && x < 160 ? 1.0f : 0.0f;
  }
};

struct WorkerRun {
  fx::SubjectWorker worker;
  uint64_t consumed = 0;
  fx::SubjectState take() {
    fx::SubjectState state;
    EXPECT_TRUE(worker.takeResult(&consumed, [&](const uint8_t*, int32_t, int32_t,
                                                 const fx::SubjectState& s) { state = s; }));
    return state;
  }
  void analyse(const std::vector<uint8_t>& frame, bool withCrop, const float roi[4]) {
    ASSERT_TRUE(worker.waitUntilIdle(kTimeout));
    ASSERT_TRUE(worker.handOff(frame.data(), frame.size(), 256, 144, withCrop, roi));
    ASSERT_TRUE(worker.waitUntilIdle(kTimeout));
  }
};

std::vector<uint8_t> frameWithCrop(const std::vector<uint8_t>& crop) {
  const size_t reduced = 256u * 144u * 4u;
  std::vector<uint8_t> frame(reduced + crop.size(), 90);
  std::copy(crop.begin(), crop.end(), frame.begin() + static_cast<std::ptrdiff_t>(reduced));
  return frame;
}

TEST(FaceWorker, DetectsOnlyWithACropAndAPerson) {
  const CropFixture qt = cropFixtures()[0];
  const std::vector<uint8_t> crop = cropBytes(fxtest::readFloats(fxtest::nnFixture("face_1x128x128x3_qt_logo.in.f32")));
  const fx::FaceAnchors anchors;
  const std::vector<float> regressors = fxtest::readFloats(fxtest::nnFixture("face_1x1x896x16_qt_logo.regressors.f32"));
  const std::vector<float> scores = fxtest::readFloats(fxtest::nnFixture("face_1x1x896x1_qt_logo.scores.f32"));
  const fx::FaceDetection want = fx::decodeBestFace(regressors.data(), scores.data(), anchors, qt.roi);

  struct Case {
    const char* name;
    bool crop, person, face;
  };
  const Case cases[] = {
      {"crop and person", true, true, true},
      {"no crop", false, true, false},
      {"crop without a person", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRun run;
    Block block;
    block.person = c.person;
    run.worker.setSegmentOverride(&Block::fill, &block);
    run.worker.start();
    const std::vector<uint8_t> frame = c.crop ? frameWithCrop(crop) : std::vector<uint8_t>(256u * 144u * 4u, 90);
    run.analyse(frame, c.crop, qt.roi);
    const fx::SubjectState s = run.take();
    EXPECT_EQ(s.hasPerson, c.person);
    EXPECT_EQ(s.hasFace, c.face);
    EXPECT_EQ(run.worker.faceCropFrames(), c.crop ? 1u : 0u);
    if (c.face) {
      // Converted with the rectangle the crop travelled with.
      EXPECT_NEAR(s.faceScore, want.score, 2e-3);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.face[k], want.box[k], 2e-3) << "face value " << k;
      // The next crop sits on the face, 4.2 face half-heights high.
      float roi[4];
      run.worker.nextFaceRoi(roi);
      EXPECT_NEAR(roi[3], 2.1f * (s.face[3] - s.face[1]), 1e-5);
      EXPECT_NEAR(roi[1] + roi[3] / 2, (s.face[1] + s.face[3]) / 2, 1e-5);
    } else {
      EXPECT_EQ(s.faceScore, 0.0f);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(s.face[k], 0.0f);
    }
  }
}

// Scripted detections for the worker: found or not, per frame.
struct ScriptedFace {
  std::atomic<bool> found{false};
  static void detect(void* self, const uint8_t*, const float[4], fx::FaceDetection* face) {
    if (!static_cast<ScriptedFace*>(self)->found) return;
    face->found = true;
    face->score = 0.9f;
    const float box[4] = {0.4f, 0.6f, 0.5f, 0.8f};
    std::copy(box, box + 4, face->box);
  }
};

// After a miss the search moves on, head, box, whole frame and head again,
// each step only when the crop that missed is the one last placed; a face
// found puts the next crop on it, and a crop placed before that face was
// found cannot hide it by missing.
TEST(FaceWorker, TheSearchMovesOnAfterEachMissOfTheLatestCrop) {
  WorkerRun run;
  Block block;
  ScriptedFace scripted;
  run.worker.setSegmentOverride(&Block::fill, &block);
  run.worker.setFaceOverride(&ScriptedFace::detect, &scripted);
  run.worker.start();
  const std::vector<uint8_t> frame(256u * 144u * 4u + fx::SubjectWorker::kFaceCropBytes, 90);
  auto next = [&] {
    float roi[4];
    int32_t kind = -1;
    run.worker.nextFaceCrop(roi, &kind);
    return static_cast<fx::FaceCrop>(kind);
  };
  // Analyses a frame whose crop was of this kind; returns the result.
  auto analyse = [&](fx::FaceCrop kind) {
    const float roi[4] = {0.3f, 0.3f, 0.3f, 0.3f};
    EXPECT_TRUE(run.worker.waitUntilIdle(kTimeout));
    EXPECT_TRUE(run.worker.handOff(frame.data(), frame.size(), 256, 144, true, roi, static_cast<int32_t>(kind)));
    EXPECT_TRUE(run.worker.waitUntilIdle(kTimeout));
    return run.take();
  };
  EXPECT_EQ(next(), fx::FaceCrop::OnHead);
  EXPECT_FALSE(analyse(fx::FaceCrop::OnHead).hasFace);
  EXPECT_EQ(next(), fx::FaceCrop::OnBox);
  analyse(fx::FaceCrop::OnHead);  // an older crop missing: no step
  EXPECT_EQ(next(), fx::FaceCrop::OnBox);
  analyse(fx::FaceCrop::OnBox);
  EXPECT_EQ(next(), fx::FaceCrop::OnFrame);
  analyse(fx::FaceCrop::OnFrame);
  EXPECT_EQ(next(), fx::FaceCrop::OnHead);

  scripted.found = true;
  EXPECT_TRUE(analyse(fx::FaceCrop::OnHead).hasFace);
  EXPECT_EQ(next(), fx::FaceCrop::OnFace);
  scripted.found = false;
  const fx::SubjectState kept = analyse(fx::FaceCrop::OnBox);  // placed before the face was found
  EXPECT_TRUE(kept.hasFace);
  EXPECT_FLOAT_EQ(kept.face[0], 0.4f);
  EXPECT_EQ(next(), fx::FaceCrop::OnFace);
  EXPECT_FALSE(analyse(fx::FaceCrop::OnFace).hasFace);  // the face crop itself missed
  EXPECT_EQ(next(), fx::FaceCrop::OnBox);
}

// Once the person is lost the next crop stays where the last person put it.
TEST(FaceWorker, NextCropStaysPutWhenThePersonIsLost) {
  WorkerRun run;
  Block block;
  run.worker.setSegmentOverride(&Block::fill, &block);
  run.worker.start();
  const float noCrop[4] = {0, 0, 0, 0};
  const std::vector<uint8_t> frame(256u * 144u * 4u, 90);
  run.analyse(frame, false, noCrop);
  ASSERT_TRUE(run.take().hasPerson);
  float placed[4];
  run.worker.nextFaceRoi(placed);
  EXPECT_NE(placed[0], 0.35f);  // moved from its starting place onto the head

  block.person = false;
  for (int i = 0; i < 3; ++i) {
    run.analyse(frame, false, noCrop);
    EXPECT_FALSE(run.take().hasPerson);
    float roi[4];
    run.worker.nextFaceRoi(roi);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(roi[k], placed[k]);
  }
}

}  // namespace
