// The subject stage with the real networks on a headless GL context: a look
// that wants the face gets crops drawn, read back and analysed, and a face
// box; the ASCII look, which does not ask, gets none of it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "face_boxes.h"
#include "gl/texture.h"
#include "gl_context.h"
#include "host/effect_info.h"
#include "media.h"
#include "program_paths.h"
#include "subject/subject.h"

namespace {

constexpr double kTimeout = 60.0;

class FaceStage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context = new fxhost::GlContext();
    std::string error;
    ASSERT_TRUE(context->create(&error)) << error;
  }
  static void TearDownTestSuite() {
    context->destroy();
    delete context;
    context = nullptr;
  }
  void TearDown() override {
    subject.releaseGL();
    input.release();
    host.release();
  }

  // An opaque RGBA8 input of w x h; pixel(x, y, rgb) with y = 0 at the bottom.
  template <class Pixel>
  void makeInput(int w, int h, Pixel pixel) {
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixel(x, y, &bytes[(static_cast<size_t>(y) * w + x) * 4]);
    width = w;
    height = h;
    ASSERT_TRUE(input.create(w, h, GL_RGBA8, true, false, bytes.data()));
    ASSERT_TRUE(host.create(w, h, GL_RGBA8, false, false));
  }

  void showPhoto(const char* name) {
    fxmedia::Image image;
    std::string error;
    ASSERT_TRUE(fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/tests/fixtures/face/" + name, &image, &error))
        << error;
    fxmedia::flipRows(&image);
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    width = image.width;
    height = image.height;
    ASSERT_TRUE(input.create(width, height, GL_RGBA8, true, false, image.rgba.data()));
    ASSERT_TRUE(host.create(width, height, GL_RGBA8, false, false));
  }

  // One frame 1/30 s after the last; then waits for the GPU and the worker
  // so that every frame's read-back is analysed before the next.
  void frame(bool wantsFace, double deltaTime = 1.0 / 30.0) {
    time += 1.0 / 30.0;
    subject.process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, wantsFace,
                    time, deltaTime, host.framebuffer);
    glFinish();
    ASSERT_TRUE(subject.worker().waitUntilIdle(kTimeout));
  }

  static fxhost::GlContext* context;
  fx::Subject subject;
  fx::Texture input;
  fx::RenderTarget host;
  int width = 0, height = 0;
  double time = 0.0;
};

fxhost::GlContext* FaceStage::context = nullptr;

// The same photo of a person, once as the ASCII look runs it and once for a
// look that asks for the face. Until the worker is sure someone is there it
// searches for a face whatever the look wants (a face makes someone
// present); from then on only a look that asks gets crops and a face.
TEST_F(FaceStage, OnlyALookThatAsksGetsCropsAndAFace) {
  const bool asciiWantsFace = (fx::kEffectInfo.flags & fx::kWantsFace) != 0;
  EXPECT_FALSE(asciiWantsFace);
  struct Case {
    const char* name;
    bool wantsFace;
  };
  const Case cases[] = {{"the ASCII look's descriptor", asciiWantsFace}, {"a look that asks", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showPhoto("kpa_wayne_turned.jpg");
    ASSERT_TRUE(subject.initGL());
    for (int i = 0; i < 12; ++i) frame(c.wantsFace);
    ASSERT_TRUE(subject.state().hasPerson);
    const uint64_t whileSearching = subject.worker().faceCropFrames();
    for (int i = 0; i < 12; ++i) frame(c.wantsFace);
    const fx::SubjectState& s = subject.state();
    std::printf("%s: person %d head %.3f %.3f %.3f face %d %.3f %.3f %.3f %.3f\n", c.name, s.hasPerson,
                s.head[0], s.head[1], s.head[2], s.hasFace, s.face[0], s.face[1], s.face[2], s.face[3]);
    EXPECT_TRUE(s.hasPerson);
    EXPECT_EQ(s.hasFace, c.wantsFace);
    EXPECT_EQ(subject.worker().faceCropFrames() > whileSearching, c.wantsFace);
    if (!c.wantsFace) {
      // The box keeps where the search last saw a face: it counts only with hasFace.
      EXPECT_EQ(s.faceScore, 0.0f);
    } else {
      EXPECT_GT(s.faceScore, 0.5f);
    }
    subject.releaseGL();
    input.release();
    host.release();
  }
}

// The framings of the plug-in test where the head estimate misses the face
// (the person fills the frame, the head touches the top, two people form
// one region, a close-up), with the real networks, one analysis per
// frame (each frame waits for the GPU and the worker): the face is found
// within 30 analyses, a second at 30 a second, and then stays found (20 more), its box
// on a face labelled by hand (tests/fixtures/face/CREDITS.md).
TEST_F(FaceStage, FindsTheFaceWithinThirtyAnalysesInEveryFraming) {
  constexpr int kWithin = 30, kStays = 20;
  for (const fxtest::Framing& f : fxtest::labelledFramings()) {
    if (!f.headMisses) continue;
    SCOPED_TRACE(f.name);
    fxmedia::Image photo;
    std::string error;
    ASSERT_TRUE(fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/tests/fixtures/" + f.file, &photo, &error))
        << error;
    const int x0 = f.w > 0 ? f.x : 0, y0 = f.w > 0 ? f.y : 0;
    const int w = f.w > 0 ? f.w : photo.width, h = f.w > 0 ? f.h : photo.height;
    // The shown part, bottom row first, opaque.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int row = 0; row < h; ++row) {
      const uint8_t* src = photo.pixel(x0, y0 + h - 1 - row);
      std::copy(src, src + static_cast<size_t>(w) * 4, &rgba[static_cast<size_t>(row) * w * 4]);
    }
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    width = w;
    height = h;
    ASSERT_TRUE(input.create(w, h, GL_RGBA8, true, false, rgba.data()));
    ASSERT_TRUE(host.create(w, h, GL_RGBA8, false, false));
    auto stage = std::make_unique<fx::Subject>();  // nothing carried over from the last framing
    ASSERT_TRUE(stage->initGL());
    auto analyse = [&] {
      time += 1.0 / 30.0;
      stage->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, true, time,
                     1.0 / 30.0, host.framebuffer);
      glFinish();
      ASSERT_TRUE(stage->worker().waitUntilIdle(kTimeout));
    };

    auto onALabelledFace = [&] {
      const fx::SubjectState& s = stage->state();
      float best = 0.0f;
      for (const auto& face : f.faces) {
        float want[4];
        fxtest::photoBoxToFrame(face[0] - x0, face[1] - y0, face[2], face[3], static_cast<float>(w),
                                static_cast<float>(h), want);
        best = std::max(best, fxtest::iou(s.face, want));
      }
      return s.hasFace && best >= 0.5f ? best : 0.0f;
    };
    int found = 0;
    for (int i = 1; i <= kWithin && found == 0; ++i) {
      analyse();
      if (onALabelledFace() > 0.0f) found = i;
    }
    int stayed = 0;
    float lowest = 1.0f;
    for (int i = 0; found > 0 && i < kStays; ++i) {
      analyse();
      const float overlap = onALabelledFace();
      lowest = std::min(lowest, overlap);
      stayed += overlap > 0.0f;
    }
    std::printf("%-40s found after %2d analyses, on a labelled face in %d of the next %d (lowest IoU %.3f)\n",
                f.name, found, stayed, kStays, lowest);
    EXPECT_GT(found, 0);
    EXPECT_EQ(stayed, kStays);
    stage->releaseGL();
    input.release();
    host.release();
  }
}

// A person block in the reduced frame (rows top first), or nobody.
struct Person {
  std::atomic<bool> present{true};
  int x0 = 100, x1 = 160, y0 = 20, y1 = 120;
  static void fill(void* self, const float*, int32_t w, int32_t h, float* mask) {
    const Person* p = static_cast<Person*>(self);
    const bool on = p->present;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        mask[y * w + x] = on && x >= p->x0 && x < p->x1 && y >= p->y0 && y < p->y1 ? 1.0f : 0.0f;
  }
};

// Stands in for the detector: keeps the last crop and its rectangle and
// reports the detection the test scripts.
struct FaceScript {
  std::mutex m;
  std::vector<uint8_t> crop;
  float roi[4] = {};
  fx::FaceDetection next;
  static void detect(void* self, const uint8_t* crop, const float roi[4], fx::FaceDetection* face) {
    auto* f = static_cast<FaceScript*>(self);
    std::lock_guard<std::mutex> lock(f->m);
    f->crop.assign(crop, crop + 128 * 128 * 4);
    std::memcpy(f->roi, roi, sizeof f->roi);
    *face = f->next;
  }
  void say(bool found, float score, float x0, float y0, float x1, float y1) {
    std::lock_guard<std::mutex> lock(m);
    next.found = found;
    next.score = score;
    const float box[4] = {x0, y0, x1, y1};
    std::memcpy(next.box, box, sizeof box);
  }
};

// The crop is the rectangle the worker placed, bottom row first; where it
// reaches above the frame it repeats the frame's top row.
TEST_F(FaceStage, CropShowsItsRectangleAndRepeatsTheTopRowAboveTheFrame) {
  // Quadrants that tell left from right and top from bottom, with a bright
  // top row.
  makeInput(256, 144, [](int x, int y, uint8_t* p) {
    p[0] = x < 128 ? 200 : 40;
    p[1] = y >= 72 ? 160 : 30;
    p[2] = y == 143 ? 250 : 90;
  });
  Person person;
  person.y0 = 0;  // a head at the top edge of the frame
  person.y1 = 60;
  subject.worker().setSegmentOverride(&Person::fill, &person);
  FaceScript script;
  // A face at the top edge too, so that every crop (on the head first, then
  // on the face) reaches above the frame rather than searching elsewhere.
  script.say(true, 0.9f, 0.45f, 0.85f, 0.55f, 1.0f);
  subject.worker().setFaceOverride(&FaceScript::detect, &script);
  ASSERT_TRUE(subject.initGL());
  for (int i = 0; i < 6; ++i) frame(true);
  ASSERT_GT(subject.worker().faceCropFrames(), 0u);

  std::lock_guard<std::mutex> lock(script.m);
  const float* roi = script.roi;
  EXPECT_GT(roi[1] + roi[3], 1.0f);  // reaches above the frame
  EXPECT_NEAR(roi[2], roi[3] * 144.0f / 256.0f, 1e-5);  // square in pixels
  int checked = 0, above = 0;
  for (int j = 0; j < 128; ++j) {
    for (int i = 0; i < 128; ++i) {
      // Frame position of the crop pixel's centre, in input pixels.
      const float fx = (roi[0] + (i + 0.5f) / 128.0f * roi[2]) * 256.0f;
      const float fy = (roi[1] + (j + 0.5f) / 128.0f * roi[3]) * 144.0f;
      const float footprint = roi[3] / 128.0f * 144.0f;  // one crop pixel, input pixels
      const uint8_t* p = &script.crop[(static_cast<size_t>(j) * 128 + i) * 4];
      if (std::fabs(fx - 128.0f) > footprint + 1.0f) {
        EXPECT_NEAR(p[0], fx < 128.0f ? 200 : 40, 1) << "crop pixel " << i << ", " << j;
        ++checked;
      }
      if (fy > 144.0f + footprint + 1.0f) {
        EXPECT_NEAR(p[2], 250, 1) << "crop pixel " << i << ", " << j;
        ++above;
      }
    }
  }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(above, 500);
}

// hasFace and the score change at once; the box appears at once where there
// was none, eases toward later faces and stays while none is found.
TEST_F(FaceStage, FaceBoxEasesAndStaysWhileNoneIsFound) {
  makeInput(128, 72, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 120; });
  Person person;
  subject.worker().setSegmentOverride(&Person::fill, &person);
  FaceScript script;
  subject.worker().setFaceOverride(&FaceScript::detect, &script);
  ASSERT_TRUE(subject.initGL());
  const fx::SubjectState& s = subject.state();
  auto framesUntilScore = [&](float score, double deltaTime) {
    for (int i = 0; i < 12; ++i) {
      frame(true, deltaTime);
      if (s.faceScore == score) return true;
    }
    return false;
  };
  auto expectFace = [&](const float want[4], float tolerance) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.face[k], want[k], tolerance) << "face value " << k;
  };

  const float a[4] = {0.40f, 0.50f, 0.50f, 0.70f};
  script.say(true, 0.9f, a[0], a[1], a[2], a[3]);
  ASSERT_TRUE(framesUntilScore(0.9f, 0.0));
  EXPECT_TRUE(s.hasFace);
  expectFace(a, 0.0f);  // taken at once: there was no box

  const float b[4] = {0.45f, 0.55f, 0.60f, 0.80f};
  script.say(true, 0.8f, b[0], b[1], b[2], b[3]);
  ASSERT_TRUE(framesUntilScore(0.8f, 0.0));
  expectFace(a, 0.0f);  // deltaTime 0: the box has not moved yet
  frame(true, 0.25);
  const float moved = static_cast<float>(1.0 - std::exp(-14.0 * 0.25));
  const float eased[4] = {a[0] + (b[0] - a[0]) * moved, a[1] + (b[1] - a[1]) * moved,
                          a[2] + (b[2] - a[2]) * moved, a[3] + (b[3] - a[3]) * moved};
  expectFace(eased, 1e-5f);

  script.say(false, 0.0f, 0, 0, 0, 0);
  ASSERT_TRUE(framesUntilScore(0.0f, 0.25));
  EXPECT_FALSE(s.hasFace);
  float kept[4];
  std::memcpy(kept, s.face, sizeof kept);
  for (int i = 0; i < 3; ++i) frame(true, 0.25);
  expectFace(kept, 0.0f);
  EXPECT_GT(kept[0], a[0]);  // the last eased box, not the first

  // A box exists now, so the next face eases in rather than jumping.
  script.say(true, 0.7f, 0.1f, 0.1f, 0.2f, 0.3f);
  ASSERT_TRUE(framesUntilScore(0.7f, 0.0));
  EXPECT_TRUE(s.hasFace);
  expectFace(kept, 0.0f);
}

// No crop before the first result, and none once the published state has no
// person (beyond the one frame already submitted when the news arrived).
TEST_F(FaceStage, CropsOnlyWhileThePublishedStateHasAPerson) {
  makeInput(128, 72, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 120; });
  Person person;
  subject.worker().setSegmentOverride(&Person::fill, &person);
  FaceScript script;
  subject.worker().setFaceOverride(&FaceScript::detect, &script);
  ASSERT_TRUE(subject.initGL());
  // Every frame sends one and hands the last one's read-back to the worker.
  // Until the first result is taken in, none carries a crop; from then on
  // each does.
  for (int i = 0; i < 12 && !subject.state().hasPerson; ++i) frame(true);
  ASSERT_TRUE(subject.state().hasPerson);
  EXPECT_EQ(subject.worker().faceCropFrames(), 0u);
  for (int i = 0; i < 6; ++i) frame(true);
  EXPECT_EQ(subject.worker().faceCropFrames(), 5u);

  person.present = false;
  for (int i = 0; i < 12 && subject.state().hasPerson; ++i) frame(true);
  ASSERT_FALSE(subject.state().hasPerson);
  const uint64_t crops = subject.worker().faceCropFrames();
  for (int i = 0; i < 6; ++i) frame(true);
  EXPECT_LE(subject.worker().faceCropFrames(), crops + 1);
}

}  // namespace
