// The analysis worker on its own, without GL: frames go in through the
// hand-off, results come out through takeResult. The network is replaced by a
// fill function where a test needs masks of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture_files.h"
#include "host/log.h"
#include "subject/person_tracks.h"
#include "subject/subject_worker.h"
#include "posed_person.h"
#include "worker_gate.h"

namespace {

constexpr double kTimeout = 30.0;  // seconds; only reached when something hangs

std::vector<uint8_t> solidFrame(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = r;
    bytes[i + 1] = g;
    bytes[i + 2] = b;
    bytes[i + 3] = a;
  }
  return bytes;
}

struct Result {
  std::vector<uint8_t> mask;
  int w = 0, h = 0;
  fx::SubjectState state;
};

class Worker {
 public:
  fx::SubjectWorker worker;
  uint64_t consumed = 0;

  // Hands a frame to an idle worker and waits until it has been analysed.
  void analyse(const std::vector<uint8_t>& bytes, int w, int h) {
    const float roi[4] = {0, 0, 0, 0};
    ASSERT_TRUE(worker.waitUntilIdle(kTimeout));
    ASSERT_TRUE(worker.handOff(bytes.data(), bytes.size(), w, h, false, roi));
    ASSERT_TRUE(worker.waitUntilIdle(kTimeout));
  }
  // As analyse, for a frame of the given stage time.
  void analyseAt(const std::vector<uint8_t>& bytes, int w, int h, double time) {
    const float roi[4] = {0, 0, 0, 0};
    ASSERT_TRUE(worker.waitUntilIdle(kTimeout));
    ASSERT_TRUE(worker.handOff(bytes.data(), bytes.size(), w, h, false, roi, 0, false, time));
    ASSERT_TRUE(worker.waitUntilIdle(kTimeout));
  }
  bool take(Result* out) {
    return worker.takeResult(&consumed, [&](const uint8_t* m, int w, int h,
                                            const fx::SubjectState& s) {
      out->mask.assign(m, m + static_cast<size_t>(w) * h);
      out->w = w;
      out->h = h;
      out->state = s;
    });
  }
};

// A uniform mask whose value the test sets before each frame.
struct UniformMask {
  float value = 0.0f;
  static void fill(void* self, const float*, int32_t w, int32_t h, float* mask) {
    const float v = static_cast<UniformMask*>(self)->value;
    for (int32_t i = 0; i < w * h; ++i) mask[i] = v;
  }
};

TEST(SubjectWorker, SmoothsTheMaskOverFramesOfTheSameSize) {
  struct Step {
    int w, h;
    float network;      // the network's value for every pixel
    float smoothed;     // the published value
    float maskChange;
  };
  // Confident values are taken at once; 0.5 moves 35 % of the way; a new
  // frame shape starts again unsmoothed.
  const Step steps[] = {
      {256, 144, 0.5f, 0.5f, 0.0f},  {256, 144, 1.0f, 1.0f, 0.5f},
      {256, 144, 0.5f, 0.825f, 0.5f}, {256, 144, 0.0f, 0.0f, 0.825f},
      {256, 256, 0.5f, 0.5f, 0.0f},  {256, 256, 0.6f, 0.5f + 0.48f * 0.1f, 0.1f},
      {256, 144, 0.6f, 0.6f, 0.0f},
  };
  Worker t;
  UniformMask network;
  t.worker.setSegmentOverride(&UniformMask::fill, &network);
  t.worker.start();
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << index++);
    network.value = s.network;
    t.analyse(solidFrame(s.w, s.h, 90, 90, 90), s.w, s.h);
    Result r;
    ASSERT_TRUE(t.take(&r));
    EXPECT_EQ(r.w, s.w);
    EXPECT_EQ(r.h, s.h);
    EXPECT_NEAR(r.state.maskChange, s.maskChange, 1e-6);
    EXPECT_EQ(r.mask[0], static_cast<uint8_t>(std::lround(s.smoothed * 255.0f)));
    EXPECT_EQ(r.mask.back(), r.mask[0]);
  }
}

TEST(SubjectWorker, AConstantInputConvergesAndStopsChanging) {
  Worker t;
  UniformMask network{0.45f};
  t.worker.setSegmentOverride(&UniformMask::fill, &network);
  t.worker.start();
  Result r;
  network.value = 0.0f;
  t.analyse(solidFrame(256, 144, 10, 10, 10), 256, 144);
  network.value = 0.45f;  // an uncertain value is approached step by step
  float lastChange = 1.0f;
  for (int i = 0; i < 40; ++i) {
    t.analyse(solidFrame(256, 144, 10, 10, 10), 256, 144);
    ASSERT_TRUE(t.take(&r));
  }
  lastChange = r.state.maskChange;
  EXPECT_LT(lastChange, 1e-4f);
  EXPECT_EQ(r.mask[0], std::lround(0.45f * 255.0f));
}

// Frames arrive bottom row first, the network sees the top row first, and
// the mask goes back bottom row first; bytes round halves away from zero.
struct OrientationProbe {
  float topLeft[3] = {};
  float bottomLeft[3] = {};
  static void fill(void* self, const float* rgb, int32_t w, int32_t h, float* mask) {
    auto* p = static_cast<OrientationProbe*>(self);
    std::memcpy(p->topLeft, rgb, sizeof p->topLeft);
    std::memcpy(p->bottomLeft, rgb + static_cast<size_t>(h - 1) * w * 3, sizeof p->bottomLeft);
    const float values[5] = {0.5f, 2.5f / 255.0f, -0.2f, 1.3f, 0.999f};
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; ++x) mask[r * w + x] = r == 0 ? values[x % 5] : 0.0f;
  }
};

TEST(SubjectWorker, RowOrderAndMaskBytes) {
  const int w = 256, h = 144;
  std::vector<uint8_t> frame = solidFrame(w, h, 0, 0, 255);  // blue...
  for (int x = 0; x < w; ++x) {                              // ...with a red top row
    uint8_t* p = &frame[(static_cast<size_t>(h - 1) * w + x) * 4];
    p[0] = 255;
    p[2] = 0;
  }
  Worker t;
  OrientationProbe probe;
  t.worker.setSegmentOverride(&OrientationProbe::fill, &probe);
  t.worker.start();
  t.analyse(frame, w, h);
  EXPECT_FLOAT_EQ(probe.topLeft[0], 1.0f);
  EXPECT_FLOAT_EQ(probe.topLeft[2], 0.0f);
  EXPECT_FLOAT_EQ(probe.bottomLeft[0], 0.0f);
  EXPECT_FLOAT_EQ(probe.bottomLeft[2], 1.0f);
  Result r;
  ASSERT_TRUE(t.take(&r));
  const uint8_t* topRow = &r.mask[static_cast<size_t>(h - 1) * w];
  const uint8_t expected[5] = {128, 3, 0, 255, 255};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(topRow[x], expected[x]) << "column " << x;
  EXPECT_EQ(r.mask[0], 0);  // bottom row
}

TEST(SubjectWorker, InputHasAlphaNeedsMoreThanOneTwoHundredthOfThePixels) {
  struct Case {
    int transparentPixels;
    uint8_t alpha;
    bool expected;
  };
  const Case cases[] = {{184, 0, false}, {185, 0, true}, {185, 127, true}, {185, 128, false}};
  Worker t;
  t.worker.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transparentPixels << " at alpha " << int(c.alpha));
    std::vector<uint8_t> frame = solidFrame(256, 144, 50, 60, 70);
    for (int i = 0; i < c.transparentPixels; ++i) frame[static_cast<size_t>(i) * 97 * 4 + 3] = c.alpha;
    t.analyse(frame, 256, 144);
    Result r;
    ASSERT_TRUE(t.take(&r));
    EXPECT_EQ(r.state.inputHasAlpha, c.expected);
  }
}

TEST(SubjectWorker, StopDuringALongAnalysisReturnsAfterThatFrameIsPublished) {
  Worker t;
  fxtest::Gate gate;
  t.worker.setSegmentOverride(&fxtest::Gate::fill, &gate);
  t.worker.start();
  const std::vector<uint8_t> frame = solidFrame(256, 144, 1, 2, 3);
  const float roi[4] = {};
  ASSERT_TRUE(t.worker.handOff(frame.data(), frame.size(), 256, 144, false, roi));
  ASSERT_TRUE(gate.waitEntered());
  // Busy: a second frame is refused, not queued behind the first.
  EXPECT_FALSE(t.worker.idle());
  EXPECT_FALSE(t.worker.handOff(frame.data(), frame.size(), 256, 144, false, roi));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    t.worker.stopWorker();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped.load());  // still analysing
  gate.release();
  stopper.join();
  EXPECT_FALSE(t.worker.running());
  Result r;
  ASSERT_TRUE(t.take(&r));  // the frame in progress was published
  EXPECT_EQ(r.mask[0], 255);
  EXPECT_TRUE(t.worker.idle());
}

TEST(SubjectWorker, StopDiscardsAPendingFrame) {
  Worker t;
  UniformMask network{1.0f};
  t.worker.setSegmentOverride(&UniformMask::fill, &network);
  const std::vector<uint8_t> frame = solidFrame(256, 144, 1, 2, 3);
  const float roi[4] = {};
  // No thread runs yet, so the frame stays pending until the stop.
  ASSERT_TRUE(t.worker.handOff(frame.data(), frame.size(), 256, 144, false, roi));
  EXPECT_FALSE(t.worker.idle());
  t.worker.stopWorker();
  EXPECT_TRUE(t.worker.idle());
  t.worker.start();  // a new worker finds nothing to do
  ASSERT_TRUE(t.worker.waitUntilIdle(kTimeout));
  Result r;
  EXPECT_FALSE(t.take(&r));
  t.analyse(frame, 256, 144);  // and still takes later frames
  EXPECT_TRUE(t.take(&r));
}

TEST(SubjectWorker, HandOffRefusesBytesThatDoNotMatchTheSize) {
  fx::SubjectWorker worker;
  const std::vector<uint8_t> frame = solidFrame(256, 144, 1, 2, 3);
  const float roi[4] = {};
  EXPECT_FALSE(worker.handOff(frame.data(), frame.size(), 256, 256, false, roi));
  EXPECT_FALSE(worker.handOff(frame.data(), frame.size(), 256, 144, true, roi));
  EXPECT_FALSE(worker.handOff(frame.data(), frame.size(), 0, 144, false, roi));
  EXPECT_TRUE(worker.idle());
}

// Throws on chosen frames (what it throws is chosen too); other frames are a
// full-frame person on the first frame and nobody after.
struct Thrower {
  std::atomic<int> frame{0};
  std::vector<int> throwOn = {2, 4};
  bool outOfMemory = false;  // bad_alloc instead of runtime_error
  static void fill(void* self, const float*, int32_t w, int32_t h, float* mask) {
    auto* t = static_cast<Thrower*>(self);
    const int n = ++t->frame;
    if (std::find(t->throwOn.begin(), t->throwOn.end(), n) != t->throwOn.end()) {
      if (t->outOfMemory) throw std::bad_alloc();
      throw std::runtime_error("analysis failed");
    }
    for (int32_t i = 0; i < w * h; ++i) mask[i] = n == 1 ? 1.0f : 0.0f;
  }
};

std::vector<std::string> logged;
void captureLog(const char* line) { logged.emplace_back(line); }

// Each cause is logged once per stage: again by another stage, again for
// another cause, never twice for the same one.
TEST(SubjectWorker, AnExceptionSkipsTheFrameAndIsLoggedOncePerStageAndCause) {
  fx::setHostLogFunction(&captureLog);
  fx::flushLog();  // this thread delivers the lines the worker queues
  logged.clear();
  {
    Worker t;
    Thrower thrower;
    t.worker.setSegmentOverride(&Thrower::fill, &thrower);
    t.worker.start();
    Result r;
    t.analyse(solidFrame(256, 144, 9, 9, 9), 256, 144);  // 1: published
    ASSERT_TRUE(t.take(&r));
    t.analyse(solidFrame(256, 256, 9, 9, 9), 256, 256);  // 2: throws
    EXPECT_FALSE(t.take(&r));
    t.analyse(solidFrame(256, 144, 9, 9, 9), 256, 144);  // 3: published
    ASSERT_TRUE(t.take(&r));
    // Smoothed against frame 1: the skipped square frame left the previous mask alone.
    EXPECT_FLOAT_EQ(r.state.maskChange, 1.0f);
    t.analyse(solidFrame(256, 144, 9, 9, 9), 256, 144);  // 4: throws, the same cause
    EXPECT_FALSE(t.take(&r));
    // A restarted thread of the same stage does not log the cause again.
    t.worker.stopWorker();
    t.worker.start();
    thrower.throwOn = {5, 6};
    thrower.outOfMemory = true;
    t.analyse(solidFrame(256, 144, 9, 9, 9), 256, 144);  // 5: out of memory
    t.analyse(solidFrame(256, 144, 9, 9, 9), 256, 144);  // 6: out of memory
    thrower.outOfMemory = false;
    thrower.throwOn = {7, 8};
    for (int i = 0; i < 3; ++i) t.analyse(solidFrame(256, 144, 9, 9, 9), 256, 144);
    t.worker.stopWorker();
  }
  {
    Worker other;  // another instance's stage
    Thrower thrower;
    thrower.throwOn = {1};
    other.worker.setSegmentOverride(&Thrower::fill, &thrower);
    other.worker.start();
    other.analyse(solidFrame(256, 144, 9, 9, 9), 256, 144);
    other.worker.stopWorker();
  }
  fx::flushLog();
  fx::setHostLogFunction(nullptr);
  const std::vector<std::string> expected = {
      "analysis frame skipped (exception): error: analysis failed",
      "analysis frame skipped (exception): out of memory",
      "analysis frame skipped (exception): error: analysis failed",
  };
  EXPECT_EQ(logged, expected);
}

// A failure that repeats on every frame is retried ever more rarely (after
// two in a row: every 2nd, 3rd, 5th, 9th, ... frame, at most every 65th),
// and a success ends the back-off.
TEST(SubjectWorker, RepeatedFailuresBackOff) {
  Worker t;
  Thrower thrower;
  thrower.throwOn.clear();
  for (int i = 1; i <= 1000; ++i) thrower.throwOn.push_back(i);
  t.worker.setSegmentOverride(&Thrower::fill, &thrower);
  t.worker.start();
  for (int i = 0; i < 40; ++i) t.analyse(solidFrame(64, 36, 9, 9, 9), 64, 36);
  // Tried on frames 1, 2, 4, 7, 12, 21 and 38.
  EXPECT_EQ(thrower.frame.load(), 7);
  for (int i = 0; i < 300; ++i) t.analyse(solidFrame(64, 36, 9, 9, 9), 64, 36);
  const int tries = thrower.frame.load();
  EXPECT_LE(tries, 7 + 300 / (fx::SubjectWorker::kMaxBackOffFrames + 1) + 1);
  EXPECT_GE(tries, 7 + 300 / (fx::SubjectWorker::kMaxBackOffFrames + 1) - 1);

  // It works again: after the frames still let go, every frame is analysed.
  thrower.throwOn.clear();
  Result r;
  bool published = false;
  for (int i = 0; i < fx::SubjectWorker::kMaxBackOffFrames + 1 && !published; ++i) {
    t.analyse(solidFrame(64, 36, 9, 9, 9), 64, 36);
    published = t.take(&r);
  }
  ASSERT_TRUE(published);
  const uint64_t before = t.worker.publishedResults();
  for (int i = 0; i < 3; ++i) t.analyse(solidFrame(64, 36, 9, 9, 9), 64, 36);
  EXPECT_EQ(t.worker.publishedResults(), before + 3);
  t.worker.stopWorker();
}

TEST(SubjectWorker, APersonPlacesTheNextFaceCropOnTheHead) {
  // A block in the upper middle of a 16:9 frame.
  struct Block {
    static void fill(void*, const float*, int32_t w, int32_t h, float* mask) {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) mask[y * w + x] = (y >= 20 && y < 120 && x >= 100 && x < 160);
    }
  };
  Worker t;
  t.worker.setSegmentOverride(&Block::fill, nullptr);
  t.worker.start();
  float before[4];
  t.worker.nextFaceRoi(before);
  EXPECT_FLOAT_EQ(before[0], 0.35f);
  EXPECT_FLOAT_EQ(before[3], 0.3f);
  ASSERT_TRUE(t.worker.idleWithAspect(16.0f / 9.0f));
  t.analyse(solidFrame(256, 144, 9, 9, 9), 256, 144);
  Result r;
  ASSERT_TRUE(t.take(&r));
  ASSERT_TRUE(r.state.hasPerson);
  float roi[4];
  t.worker.nextFaceRoi(roi);
  const float size = 4.2f * r.state.head[2];
  EXPECT_FLOAT_EQ(roi[3], size);
  EXPECT_FLOAT_EQ(roi[2], size / (16.0f / 9.0f));
  EXPECT_FLOAT_EQ(roi[0] + roi[2] / 2, r.state.head[0]);
  EXPECT_FLOAT_EQ(roi[1] + roi[3] / 2, r.state.head[1]);
}

// Frames in flight carry crops placed before the latest result: once a face
// is found and followed, a crop placed earlier (on the head) that finds
// something else does not replace it; the next crop on the face does.
TEST(SubjectWorker, AnOlderCropDoesNotReplaceTheFaceFollowed) {
  struct Block {
    static void fill(void*, const float*, int32_t w, int32_t h, float* mask) {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) mask[y * w + x] = (y >= 20 && y < 120 && x >= 100 && x < 160);
    }
  };
  struct Faces {  // a face in the middle of every crop
    static void detect(void*, const uint8_t*, const float roi[4], fx::FaceDetection* face) {
      face->found = true;
      face->score = 0.9f;
      const float cx = roi[0] + roi[2] / 2, cy = roi[1] + roi[3] / 2;
      const float box[4] = {cx - 0.05f, cy - 0.05f, cx + 0.05f, cy + 0.05f};
      std::copy(box, box + 4, face->box);
    }
  };
  Worker t;
  t.worker.setSegmentOverride(&Block::fill, nullptr);
  t.worker.setFaceOverride(&Faces::detect, nullptr);
  t.worker.start();
  ASSERT_TRUE(t.worker.idleWithAspect(16.0f / 9.0f));
  const int w = 256, h = 144;
  std::vector<uint8_t> bytes = solidFrame(w, h, 9, 9, 9);
  bytes.resize(bytes.size() + fx::SubjectWorker::kFaceCropBytes, 9);
  auto send = [&](const float roi[4], fx::FaceCrop kind, Result* r) {
    ASSERT_TRUE(t.worker.waitUntilIdle(kTimeout));
    ASSERT_TRUE(t.worker.handOff(bytes.data(), bytes.size(), w, h, true, roi, static_cast<int32_t>(kind)));
    ASSERT_TRUE(t.worker.waitUntilIdle(kTimeout));
    ASSERT_TRUE(t.take(r));
  };
  Result r;
  const float head[4] = {0.3f, 0.5f, 0.2f, 0.3f};
  send(head, fx::FaceCrop::OnHead, &r);
  ASSERT_TRUE(r.state.hasFace);
  const float found[4] = {r.state.face[0], r.state.face[1], r.state.face[2], r.state.face[3]};
  float roi[4];
  int32_t kind = 0;
  t.worker.nextFaceCrop(roi, &kind);
  EXPECT_EQ(kind, static_cast<int32_t>(fx::FaceCrop::OnFace));

  const float older[4] = {0.6f, 0.1f, 0.2f, 0.3f};  // placed before the face was found
  send(older, fx::FaceCrop::OnHead, &r);
  EXPECT_TRUE(r.state.hasFace);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r.state.face[i], found[i]);

  const float onFace[4] = {0.32f, 0.52f, 0.2f, 0.3f};
  send(onFace, fx::FaceCrop::OnFace, &r);
  EXPECT_TRUE(r.state.hasFace);
  EXPECT_FLOAT_EQ(r.state.face[0], 0.32f + 0.1f - 0.05f);
}

// The real network on the parity fixtures' photos: the worker must feed the
// chosen model exactly the reference runtime's input (8-bit colour / 255,
// top row first) and publish its mask bottom row first.
TEST(SubjectWorker, RealNetworkMaskMatchesTheReferenceRuntime) {
  struct Case {
    const char* name;
    int w, h;
    bool person;
  };
  const Case cases[] = {{"seg_wide_1x144x256x%d_bar55", 256, 144, true},
                        {"seg_square_1x256x256x%d_astronaut", 256, 256, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[128];
    std::snprintf(name, sizeof name, c.name, 3);
    const std::vector<float> in = fxtest::readFloats(fxtest::nnFixture(std::string(name) + ".in.f32"));
    std::snprintf(name, sizeof name, c.name, 1);
    const std::vector<float> want = fxtest::readFloats(fxtest::nnFixture(std::string(name) + ".mask.f32"));
    ASSERT_EQ(in.size(), static_cast<size_t>(c.w) * c.h * 3);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.w) * c.h);

    std::vector<uint8_t> frame(static_cast<size_t>(c.w) * c.h * 4);
    for (int r = 0; r < c.h; ++r) {
      for (int x = 0; x < c.w; ++x) {
        const float* src = &in[(static_cast<size_t>(r) * c.w + x) * 3];
        uint8_t* dst = &frame[(static_cast<size_t>(c.h - 1 - r) * c.w + x) * 4];
        for (int k = 0; k < 3; ++k) dst[k] = static_cast<uint8_t>(std::lround(src[k] * 255.0f));
        dst[3] = 255;
      }
    }
    Worker t;  // a new worker: the first frame is not smoothed, the same frame again leaves it
    t.worker.setPoseOverride(&fxtest::someoneInView, nullptr);
    t.worker.start();
    Result r;
    for (int i = 0; i < 8; ++i) {  // past the ease in
      t.analyseAt(frame, c.w, c.h, i / 30.0);
      ASSERT_TRUE(t.take(&r));
    }
    ASSERT_EQ(r.w, c.w);
    ASSERT_EQ(r.h, c.h);
    int worst = 0;
    for (int row = 0; row < c.h; ++row)
      for (int x = 0; x < c.w; ++x) {
        const int expected = static_cast<int>(std::lround(want[static_cast<size_t>(row) * c.w + x] * 255.0f));
        const int got = r.mask[static_cast<size_t>(c.h - 1 - row) * c.w + x];
        worst = std::max(worst, std::abs(got - expected));
      }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(r.state.hasPerson, c.person);
    EXPECT_FALSE(r.state.inputHasAlpha);
  }
}

}  // namespace

namespace {

// A pose detector the test scripts: the best probability it reports on the
// whole frame and on a crop (a second look), and the one person it places
// there (by default someone close to the camera, who needs no second look),
// with that probability.
struct ScriptedPose {
  float best = 0.0f;
  float lookBest = -1.0f;  // < 0: as on the whole frame
  bool place = true;
  fx::PoseDetection person = fxtest::posedPerson(0.5f, 0.5f, 0.8f, 1.0f);
  int runs = 0;
  int looks = 0;
  static int32_t detect(void* self, const uint8_t*, int32_t w, int32_t h, fx::PoseDetection* out,
                        int32_t maxOut, float* best) {
    auto* p = static_cast<ScriptedPose*>(self);
    const bool look = w == fx::kCropPixels && h == fx::kCropPixels;
    ++(look ? p->looks : p->runs);
    *best = look && p->lookBest >= 0.0f ? p->lookBest : p->best;
    if (!p->place || maxOut < 1) return 0;
    out[0] = p->person;
    out[0].score = *best;
    return 1;
  }
};

int drawnPixels(const Result& r) {
  return static_cast<int>(std::count_if(r.mask.begin(), r.mask.end(), [](uint8_t v) { return v >= 128; }));
}

// A segmentation net that sees a person everywhere in the whole frame (as
// it does in empty landscapes) and, in a crop, in a centred square whose side
// is the given share of the crop's (1: everywhere).
struct CropPatch {
  float side = 1.0f;
  static void fill(void* self, const float*, int32_t w, int32_t h, float* mask) {
    const bool crop = w == fx::kCropPixels && h == fx::kCropPixels;
    const float half = crop ? static_cast<CropPatch*>(self)->side * 0.5f : 1.0f;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const float u = (x + 0.5f) / w - 0.5f, v = (y + 0.5f) / h - 0.5f;
        mask[static_cast<size_t>(y) * w + x] = std::abs(u) < half && std::abs(v) < half ? 1.0f : 0.0f;
      }
  }
};

// A running worker whose segmentation sees a person everywhere (CropPatch)
// and whose pose detector reports what the test sets, on a 64 x 36 frame.
struct Scripted : Worker {
  explicit Scripted(float best, float cropPatch = 1.0f) {
    net.side = cropPatch;
    pose.best = best;
    worker.setSegmentOverride(&CropPatch::fill, &net);
    worker.setPoseOverride(&ScriptedPose::detect, &pose);
    worker.start();
  }
  void analyseAt(double time) { Worker::analyseAt(frame, 64, 36, time); }
  CropPatch net;
  ScriptedPose pose;
  const std::vector<uint8_t> frame = solidFrame(64, 36, 90, 120, 150);
};

// The segmentation net sees a person everywhere; the pose detector sees
// nobody: nothing is drawn, ever.
TEST(SubjectWorker, NobodyInViewDrawsNothingWhateverTheMaskSays) {
  Scripted t(0.3f);
  for (int i = 0; i < 60; ++i) {
    t.analyseAt(i / 30.0);
    Result r;
    ASSERT_TRUE(t.take(&r));
    ASSERT_EQ(drawnPixels(r), 0) << "frame " << i;
    ASSERT_EQ(*std::max_element(r.mask.begin(), r.mask.end()), 0);
    EXPECT_FALSE(r.state.hasPerson);
    EXPECT_EQ(r.state.coverage, 0.0f);
  }
  EXPECT_GE(t.pose.runs, 30);  // every other frame while nobody is present
}

// Someone the detector is sure of eases in within a fifth of a second,
// stays drawn through 1.5 s of misses, then dissolves over a few frames
// (block by block, so a look that draws from one half eases out) instead of
// vanishing.
TEST(SubjectWorker, APersonIsHeldThroughMissesAndEasesInAndOut) {
  Scripted t(0.9f);
  const int all = 64 * 36;
  int easingIn = 0, easingOut = 0;
  int last = 0;
  for (int i = 0; i <= 105; ++i) {
    const double time = i / 30.0;
    if (time >= 1.0) t.pose.best = 0.1f;  // the detector stops finding them after 1 s
    t.analyseAt(time);
    Result r;
    ASSERT_TRUE(t.take(&r));
    SCOPED_TRACE(testing::Message() << "t = " << time);
    const int drawn = drawnPixels(r);
    for (uint8_t v : r.mask) ASSERT_TRUE(v == 0 || v == 255);  // dissolved, not dimmed
    if (time >= 0.2 && time <= 2.4) {
      EXPECT_EQ(drawn, all);
      EXPECT_TRUE(r.state.hasPerson);
    } else if (time >= 3.0) {
      EXPECT_EQ(drawn, 0);
      EXPECT_FALSE(r.state.hasPerson);
    }
    if (time < 1.0) {
      EXPECT_GE(drawn, last);  // never goes back while coming in
      easingIn += drawn > 0 && drawn < all;
    } else {
      EXPECT_LE(drawn, last);  // never comes back while leaving
      easingOut += drawn > 0 && drawn < all;
    }
    last = drawn;
  }
  EXPECT_GE(easingIn, 3);   // about 0.2 s of frames between nothing and everything
  EXPECT_GE(easingOut, 6);  // about 0.4 s
}

// Frames that come seldom (a slow machine, a host that stalls): the person
// stays present, however far apart the analyses are.
TEST(SubjectWorker, APersonStaysWhenFramesComeSeldom) {
  Scripted t(0.9f);
  const double times[] = {0.0, 0.1, 0.2, 0.3, 0.9, 1.6, 2.4, 9.0, 9.1, 9.6};
  for (double time : times) {
    t.analyseAt(time);
    Result r;
    ASSERT_TRUE(t.take(&r));
    if (time >= 0.3) {  // past the ease in
      EXPECT_TRUE(r.state.hasPerson) << "t = " << time;
      EXPECT_EQ(drawnPixels(r), 64 * 36) << "t = " << time;
    }
  }
}

// A performer who moves is drawn where the frame analysed shows them on
// every analysis, the pose detector's included: none repeats the last mask
// (which would stall the drawing's movement every few frames). The net sees
// a person wherever the frame is bright: a band that moves a column a frame.
TEST(SubjectWorker, EveryAnalysisDrawsWhereItsFrameShowsThePerson) {
  const int w = 64, h = 36, band = 8;
  struct Bright {
    static void fill(void*, const float* rgb, int32_t fw, int32_t fh, float* mask) {
      for (size_t i = 0; i < static_cast<size_t>(fw) * fh; ++i) mask[i] = rgb[i * 3] > 0.5f ? 1.0f : 0.0f;
    }
  };
  Scripted t(0.9f);  // someone close to the camera the detector is sure of
  t.worker.setSegmentOverride(&Bright::fill, nullptr);
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> frame = solidFrame(w, h, 20, 20, 20);
    const int left = i % (w - band);
    for (int y = 0; y < h; ++y)
      for (int x = left; x < left + band; ++x) frame[(static_cast<size_t>(y) * w + x) * 4] = 250;
    t.Worker::analyseAt(frame, w, h, i / 30.0);
    Result r;
    ASSERT_TRUE(t.take(&r));
    if (i < 9) continue;  // past the ease in
    SCOPED_TRACE(testing::Message() << "frame " << i);
    ASSERT_TRUE(r.state.hasPerson);
    for (int x = 0; x < w; ++x) EXPECT_EQ(r.mask[x] >= 128, x >= left && x < left + band) << "column " << x;
  }
  EXPECT_GE(t.pose.runs, 8);  // every fourth analysis while someone is present
}

// A small person the whole frame's mask misses: the crop around them finds
// them, and the crop's mask lands on them in the published mask (bottom row
// first), within their reach only.
TEST(SubjectWorker, ACropAroundASmallPersonFindsThem) {
  const int w = 256, h = 144;
  const float aspect = 16.0f / 9.0f;
  struct CropOnly {  // a person in every crop, nobody in the whole frame
    int crops = 0;
    static void fill(void* self, const float*, int32_t fw, int32_t fh, float* mask) {
      const bool crop = fw == fx::kCropPixels && fh == fx::kCropPixels;
      if (crop) ++static_cast<CropOnly*>(self)->crops;
      std::fill(mask, mask + static_cast<size_t>(fw) * fh, crop ? 1.0f : 0.0f);
    }
  } net;
  ScriptedPose pose;
  pose.best = 0.9f;
  const float hip[2] = {0.25f, 0.35f}, radius = 0.2f;  // a body 0.5 frame heights across
  pose.person = fxtest::posedPerson(hip[0], hip[1], radius, aspect);
  const float* body = pose.person.body;

  Worker t;
  t.worker.setSegmentOverride(&CropOnly::fill, &net);
  t.worker.setPoseOverride(&ScriptedPose::detect, &pose);
  ASSERT_TRUE(t.worker.idleWithAspect(aspect));
  t.worker.start();
  const std::vector<uint8_t> frame = solidFrame(w, h, 90, 120, 150);
  Result r;
  for (int i = 0; i < 15; ++i) {  // past the second look and the ease in
    t.analyseAt(frame, w, h, i / 30.0);
    ASSERT_TRUE(t.take(&r));
  }
  EXPECT_GE(net.crops, 2);
  auto at = [&](float x, float y) {  // frame coordinates, y up; the mask's rows bottom first
    return r.mask[static_cast<size_t>(y * h) * w + static_cast<size_t>(x * w)];
  };
  EXPECT_EQ(at(hip[0], hip[1]), 255);
  EXPECT_EQ(at(hip[0], hip[1] + 0.8f * radius), 255);      // the head
  EXPECT_EQ(at(body[0] + 0.01f, body[3] - 0.01f), 0);      // the crop's corner, beyond reach
  EXPECT_EQ(at(0.75f, 0.5f), 0);                           // elsewhere
  EXPECT_TRUE(r.state.hasPerson);
  EXPECT_LT(r.state.box[2], 0.5f);  // the person's box is theirs
}

// Someone who is not close to the camera counts once the detector's second
// look, on the crop around them, confirms them and the segmentation of that
// crop shows a body: a person enters (one who fills less of the crop too);
// a dog that faces the camera (strong on the whole frame) never does, nor
// rock that the look half believes in (0.64: a canyon's edge on a crop cut
// by the processor) and that the net sees as a body, nor an armchair the
// detector is sure of that the net sees as a small patch of the crop; they
// are looked at again now and then.
TEST(SubjectWorker, ASecondLookOnTheCropDecidesWhetherSomeoneSmallIsThere) {
  struct Case {
    const char* name;
    float whole, look, cropPatch;
    bool entered;
  };
  const Case cases[] = {
      {"a person", 0.5f, 0.9f, 1.0f, true},
      {"a smaller person", 0.5f, 0.9f, 0.65f, true},
      {"a person lying sideways", 0.5f, 0.78f, 1.0f, true},
      {"a dog", 0.8f, 0.1f, 1.0f, false},
      {"a rock", 0.5f, 0.64f, 1.0f, false},
      {"an armchair", 0.8f, 0.87f, 0.25f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted t(c.whole, c.cropPatch);
    t.pose.lookBest = c.look;
    t.pose.person = fxtest::posedPerson(0.3f, 0.4f, 0.2f, 64.0f / 36.0f);
    ASSERT_TRUE(t.worker.idleWithAspect(64.0f / 36.0f));
    Result r;
    for (int i = 0; i < 60; ++i) {
      t.analyseAt(i / 30.0);
      ASSERT_TRUE(t.take(&r));
      if (i == 6) {
        // The look waits a few frames for a crop from the full picture
        // (none comes here), then cuts one from the reduced frame.
        EXPECT_EQ(r.state.hasPerson, c.entered);
      }
    }
    EXPECT_EQ(r.state.hasPerson, c.entered);
    EXPECT_EQ(drawnPixels(r), c.entered ? 64 * 36 : 0);
    EXPECT_GE(t.pose.looks, c.entered ? 1 : 2);
    if (!c.entered) {
      EXPECT_LE(t.pose.looks, 3);  // about once a second
    }
  }
}

}  // namespace
