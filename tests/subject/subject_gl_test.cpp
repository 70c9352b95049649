// The subject stage's GL side on a real headless context: modes, the mask
// passes, the read-back to the worker and the easing of published values.
// The network is replaced by fill functions so every mask is known.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture_files.h"
#include "gl/texture.h"
#include "gl_context.h"
#include "host/log.h"
#include "program_paths.h"
#include "subject/person_tracks.h"
#include "subject/subject.h"
#include "worker_gate.h"

namespace {

constexpr double kTimeout = 30.0;
constexpr double kFrameStep = 0.04;  // above 1/30 s, so every frame may submit

fxhost::GlContext* context = nullptr;

class SubjectGl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (context != nullptr) return;
    context = new fxhost::GlContext();
    std::string error;
    ASSERT_TRUE(context->create(&error)) << error;
  }

  void SetUp() override {
    ASSERT_TRUE(context->valid());
    ASSERT_TRUE(subject->initGL());
  }
  // A new stage, so that no record or result of an earlier case carries over.
  void freshSubject() {
    subject->releaseGL();
    subject = std::make_unique<fx::Subject>();
    ASSERT_TRUE(subject->initGL());
  }
  void TearDown() override {
    subject->releaseGL();
    input.release();
    host.release();
  }

  // An RGBA8 input of w x h; pixel(x, y) gives premultiplied bytes, y = 0 at the bottom.
  void makeInput(int w, int h, const std::function<void(int, int, uint8_t*)>& pixel) {
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixel(x, y, &bytes[(static_cast<size_t>(y) * w + x) * 4]);
    ASSERT_TRUE(input.create(w, h, GL_RGBA8, true, false, bytes.data()));
    ASSERT_TRUE(host.create(w, h, GL_RGBA8, false, false));
    width = w;
    height = h;
  }

  // One frame; afterwards waits for the worker so results arrive in order.
  void frame(fx::PersonMode mode, double deltaTime = 1.0 / 60.0, float edgeSoft = 0.0f) {
    time += kFrameStep;
    subject->process(input.id, 1.0f, 1.0f, width, height, mode, edgeSoft, false, time, deltaTime,
                    host.framebuffer);
    expectBaseline();
    ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
  }

  // Frames until pred holds; false when it never does. A read-back's fence
  // may stay unsignalled for a while on a loaded machine, so the bound is a
  // generous wall-clock deadline rather than a frame count.
  bool framesUntil(fx::PersonMode mode, const std::function<bool()>& pred, double deltaTime = 0.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTimeout);
    while (std::chrono::steady_clock::now() < deadline) {
      frame(mode, deltaTime);
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void expectBaseline() {
    GLint value = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(static_cast<GLuint>(value), host.framebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &value);
    EXPECT_EQ(value, 0);
  }

  // The mask the look would sample, bottom row first.
  std::vector<uint8_t> readMask(int* w, int* h) {
    const GLuint texture = subject->maskTexture();
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(*w) * *h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, *w, *h, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glDeleteFramebuffers(1, &fbo);
    return bytes;
  }

  std::unique_ptr<fx::Subject> subject = std::make_unique<fx::Subject>();
  fx::Texture input;
  fx::RenderTarget host;  // stands in for the host's framebuffer
  int width = 0, height = 0;
  double time = 0.0;
};

// What the worker was given, and the mask it should report for it.
struct Probe {
  std::mutex m;
  int frames = 0;
  int w = 0, h = 0;
  float top[3] = {}, bottom[3] = {};
  std::function<float(int x, int y, int w, int h)> mask = [](int, int, int, int) { return 0.0f; };
  static void fill(void* self, const float* rgb, int32_t w, int32_t h, float* out) {
    auto* p = static_cast<Probe*>(self);
    std::lock_guard<std::mutex> lock(p->m);
    ++p->frames;
    p->w = w;
    p->h = h;
    std::memcpy(p->top, rgb, sizeof p->top);
    std::memcpy(p->bottom, rgb + static_cast<size_t>(h - 1) * w * 3, sizeof p->bottom);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) out[y * w + x] = p->mask(x, y, w, h);
  }
  int count() {
    std::lock_guard<std::mutex> lock(m);
    return frames;
  }
};

TEST(SubjectSizes, RefinedMaskKeepsProportionsWithinAbout1280) {
  struct Case {
    int w, h, mw, mh;
  };
  const Case cases[] = {{1920, 1080, 1280, 720}, {1080, 1920, 720, 1280}, {640, 480, 640, 480},
                        {1280, 1280, 1280, 1280}, {4000, 10, 1280, 3},     {1, 5000, 1, 1280},
                        {3, 0x7FFFFFFF, 1, 1280}, {0x7FFFFFFF, 3, 1280, 1}, {0, 0, 1, 1}};
  for (const Case& c : cases) {
    int mw = 0, mh = 0;
    fx::Subject::refinedMaskSize(c.w, c.h, &mw, &mh);
    EXPECT_EQ(mw, c.mw) << c.w << "x" << c.h;
    EXPECT_EQ(mh, c.mh) << c.w << "x" << c.h;
  }
}

TEST(SubjectSizes, ReducedFrameIsWideFromRatio1Point3) {
  struct Case {
    int w, h, rh;
  };
  const Case cases[] = {{1920, 1080, 144}, {1080, 1920, 256}, {640, 480, 144},
                        {1299, 1000, 256}, {1300, 1000, 144}, {100, 0, 144}};
  for (const Case& c : cases) {
    int rw = 0, rh = 0;
    fx::Subject::reducedFrameSize(c.w, c.h, &rw, &rh);
    EXPECT_EQ(rw, 256);
    EXPECT_EQ(rh, c.rh) << c.w << "x" << c.h;
  }
}

TEST_F(SubjectGl, WholeFrameGivesTheWhiteTextureAndStartsNoWorker) {
  makeInput(64, 36, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  frame(fx::PersonMode::InputAlpha);  // makes a refined mask first
  ASSERT_TRUE(subject->worker().running());
  subject->releaseGL();
  ASSERT_TRUE(subject->initGL());
  for (int i = 0; i < 3; ++i) frame(fx::PersonMode::WholeFrame);
  EXPECT_FALSE(subject->worker().running());
  EXPECT_FALSE(subject->state().hasPerson);
  int w = 0, h = 0;
  const std::vector<uint8_t> mask = readMask(&w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(mask[0], 255);
}

TEST_F(SubjectGl, InputAlphaIsTheMaskFromTheFirstFrameAndSendsNothing) {
  makeInput(64, 36, [](int x, int y, uint8_t* p) {
    p[3] = static_cast<uint8_t>((x * 4 + y * 3) % 256);
    p[0] = p[1] = p[2] = p[3] / 2;
  });
  Probe probe;
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  frame(fx::PersonMode::InputAlpha);
  int w = 0, h = 0;
  std::vector<uint8_t> mask = readMask(&w, &h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 36);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(mask[y * w + x], (x * 4 + y * 3) % 256) << x << "," << y;
  for (int i = 0; i < 4; ++i) frame(fx::PersonMode::InputAlpha);
  EXPECT_EQ(probe.count(), 0);
}

TEST_F(SubjectGl, BeforeTheFirstResultThePersonIsNowhere) {
  makeInput(64, 36, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  Probe probe;
  probe.mask = [](int, int, int, int) { return 1.0f; };
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  frame(fx::PersonMode::AiPerson);  // submits; the result cannot be here yet
  int w = 0, h = 0;
  const std::vector<uint8_t> mask = readMask(&w, &h);
  for (uint8_t v : mask) ASSERT_EQ(v, 0);
  const fx::SubjectState start;
  EXPECT_FALSE(subject->state().hasPerson);
  EXPECT_FLOAT_EQ(subject->state().box[0], start.box[0]);
}

// The frame the network sees: 256 wide, straight colour, top row first, and
// the input's alpha reported; the same when it is read back in the B, G, R, A
// order many drivers prefer (put back in order on the worker).
TEST_F(SubjectGl, ReducedFrameReachesTheWorker) {
  struct Case {
    int w, h, rh;
    bool bgra;
  };
  const Case cases[] = {{640, 480, 144, false}, {480, 640, 256, false}, {640, 480, 144, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.bgra ? " BGRA" : ""));
    freshSubject();
    if (c.bgra) subject->forceBgraReadback();
    const int half = c.h / 2;
    makeInput(c.w, c.h, [half](int, int y, uint8_t* p) {  // alpha 100, premultiplied
      p[0] = y >= half ? 100 : 0;                          // red above
      p[1] = 0;
      p[2] = y >= half ? 0 : 100;                          // blue below
      p[3] = 100;
    });
    Probe probe;
    subject->worker().setSegmentOverride(&Probe::fill, &probe);
    ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return probe.count() > 0; }));
    std::lock_guard<std::mutex> lock(probe.m);
    EXPECT_EQ(probe.w, 256);
    EXPECT_EQ(probe.h, c.rh);
    EXPECT_FLOAT_EQ(probe.top[0], 1.0f);
    EXPECT_FLOAT_EQ(probe.top[2], 0.0f);
    EXPECT_FLOAT_EQ(probe.bottom[0], 0.0f);
    EXPECT_FLOAT_EQ(probe.bottom[2], 1.0f);
  }
}

// A frame is sent at most every 1/30 s, at once when the clock runs
// backwards, and frames in Input Alpha send nothing but still deliver a
// read-back already in flight.
TEST_F(SubjectGl, SubmissionsAreSpacedByAThirtiethOfASecond) {
  struct Case {
    double step;  // time from the last submission to the next AiPerson frame
    int sent;     // frames the worker has seen at the end
  };
  const Case cases[] = {{0.02, 1}, {1.0 / 30.0, 2}, {0.05, 2}, {-1.0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step);
    freshSubject();
    makeInput(64, 36, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
    Probe probe;
    subject->worker().setSegmentOverride(&Probe::fill, &probe);
    // Each host frame completes before the next (glFinish, as a swap that
    // waits for the frame would): a driver that queues work finishes the
    // read-back only then.
    auto frameAt = [&](fx::PersonMode mode, double t) {
      subject->process(input.id, 1.0f, 1.0f, width, height, mode, 0.0f, false, t, 0.0,
                       host.framebuffer);
      glFinish();
      ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
    };
    const double t0 = 0.0;
    frameAt(fx::PersonMode::AiPerson, t0);  // sent
    for (int i = 0; i < 3; ++i) frameAt(fx::PersonMode::InputAlpha, t0);  // delivered, nothing sent
    ASSERT_EQ(probe.count(), 1);
    frameAt(fx::PersonMode::AiPerson, t0 + c.step);
    for (int i = 0; i < 3; ++i) frameAt(fx::PersonMode::InputAlpha, t0 + c.step);
    EXPECT_EQ(probe.count(), c.sent);
  }
}

// With the worker answering at once (every read-back finished and analysed
// before the next host frame), a frame is sent on every host frame up to 30
// a second, at an even cadence: every frame at 24, 25 and 30 fps, every
// other frame at 50 and 60, every fourth at 120. The clock starts far from 0
// and reads either base + i / fps in seconds or whole nanoseconds (as the
// plug-in's clock does), where a step of 1/30 s is 33,333,333 ns.
TEST_F(SubjectGl, OneFramePerHostFrameUpToThirtyASecondAtAnEvenCadence) {
  struct Rate {
    double fps;
    int every;  // host frames per frame sent
  };
  const Rate rates[] = {{24, 1}, {25, 1}, {30, 1}, {50, 2}, {60, 2}, {120, 4}};
  struct Clock {
    double base;
    bool nanoseconds;
  };
  const Clock clocks[] = {{1000.1234, false}, {259200.7, true}};
  makeInput(64, 36, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  Probe probe;
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  uint64_t sent = 0;
  for (const Rate& r : rates) {
    for (const Clock& clock : clocks) {
      const double base = clock.base;
      const bool nanoseconds = clock.nanoseconds;
      {
        SCOPED_TRACE(testing::Message() << r.fps << " fps from " << base
                                        << (nanoseconds ? " s, whole ns" : " s"));
        // One stage for all: the first frame of each case is due anyway
        // (far later, or earlier, than the last frame sent).
        const int before = probe.count();
        const int64_t baseNs = static_cast<int64_t>(base * 1e9);
        const int64_t stepNs = static_cast<int64_t>(1e9 / r.fps);
        std::vector<int> sentOn;
        double t = 0.0;
        const int frames = std::max(12, static_cast<int>(r.fps / 2));  // half a second
        for (int i = 0; i < frames; ++i) {
          t = nanoseconds ? static_cast<double>(baseNs + i * stepNs) / 1e9 : base + i / r.fps;
          subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false,
                           t, i == 0 ? 1.0 / 60.0 : 1.0 / r.fps, host.framebuffer);
          glFinish();
          ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
          uint64_t newest = 0;
          for (int k = 0; k < 3; ++k) newest = std::max(newest, subject->slot(k).sequence);
          if (newest != sent) sentOn.push_back(i);
          sent = newest;
        }
        ASSERT_FALSE(sentOn.empty());
        EXPECT_EQ(sentOn.front(), 0);
        for (size_t k = 1; k < sentOn.size(); ++k)
          EXPECT_EQ(sentOn[k] - sentOn[k - 1], r.every) << "sent on frame " << sentOn[k];
        EXPECT_EQ(static_cast<int>(sentOn.size()), (frames + r.every - 1) / r.every);
        // Each reached the worker (the last one with a frame that sends nothing).
        subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false, t,
                         0.0, host.framebuffer);
        ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
        EXPECT_EQ(probe.count() - before, static_cast<int>(sentOn.size()));
      }
    }
  }
}

// The frame step decides how much slack the 1/30 s gets: the nearest host
// frame to the mark is taken, but never one sooner than 1/36 s.
TEST(SubjectCadence, SubmissionIsDueAtTheHostFrameNearestTheThirtiethOfASecond) {
  struct Case {
    double gap, step;
    bool due;
  };
  const Case cases[] = {
      {0.033333333, 1.0 / 30, true},   // a nanosecond clock's 1/30 s
      {0.0305, 1.0 / 30, true},        // a 30 fps host frame 3 ms early
      {0.0166667, 1.0 / 60, false},    // one 60 fps frame
      {0.0300, 1.0 / 60, true},        // two 60 fps frames, one of them early
      {0.0250, 1.0 / 120, false},      // three 120 fps frames
      {0.0310, 1.0 / 120, true},       // four 120 fps frames, early
      {0.0250, 1.0 / 40, false},       // one 40 fps frame: not sooner than 1/36 s
      {0.0278, 1.0 / 40, true},
      {0.0330, 0.0, true},             // no step known: 1 ms of slack for rounding
      {0.0320, 0.0, false},
      {-0.5, 1.0 / 60, true},          // the clock went back
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fx::Subject::submissionDue(5000.0 + c.gap, 5000.0, c.step), c.due)
        << "gap " << c.gap << " step " << c.step;
  }
  EXPECT_TRUE(fx::Subject::submissionDue(5000.0, -1.0, 0.0));  // nothing sent yet
}

// Records the colour of each frame it gets and can hold the worker busy
// inside its analysis until the test lets it go.
struct HeldProbe {
  std::mutex m;
  std::condition_variable cv;
  bool hold = false, held = false;
  std::vector<float> reds;  // red of the top-left pixel of each frame
  static void fill(void* self, const float* rgb, int32_t w, int32_t h, float* mask) {
    auto* p = static_cast<HeldProbe*>(self);
    std::unique_lock<std::mutex> lock(p->m);
    p->reds.push_back(rgb[0]);
    p->held = p->hold;
    p->cv.notify_all();
    p->cv.wait(lock, [p] { return !p->hold; });
    p->held = false;
    for (int32_t i = 0; i < w * h; ++i) mask[i] = 1.0f;
  }
  void waitHeld() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return held; });
  }
  void setHold(bool on) {
    std::lock_guard<std::mutex> lock(m);
    hold = on;
    cv.notify_all();
  }
  std::vector<float> seen() {
    std::lock_guard<std::mutex> lock(m);
    return reds;
  }
};

// While the worker is busy, finished read-backs wait in their slots; a newer
// one supersedes an older one (also when both finish by the same frame); once
// the worker is free the newest reaches it, with no new frame needed.
TEST_F(SubjectGl, FinishedReadBacksWaitForTheWorkerAndTheNewestReachesIt) {
  uint8_t red = 10;
  auto upload = [&] {
    makeInput(64, 36, [&](int, int, uint8_t* p) {
      p[0] = red;
      p[1] = p[2] = 0;
      p[3] = 255;
    });
  };
  upload();
  HeldProbe probe;
  probe.setHold(true);
  subject->worker().setSegmentOverride(&HeldProbe::fill, &probe);
  double t = 300.0;
  auto frameAt = [&](double at, bool finish) {
    subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false, at,
                     1.0 / 30.0, host.framebuffer);
    expectBaseline();
    if (finish) glFinish();
  };
  frameAt(t, true);                // sends frame 10
  frameAt(t += 1.0 / 30.0, true);  // hands 10 over; sends the next (still 10)
  probe.waitHeld();                // the worker is busy with 10
  red = 20;
  upload();
  frameAt(t += 1.0 / 30.0, false);  // the second 10 finished: it waits; sends 20
  red = 30;
  upload();
  frameAt(t += 1.0 / 30.0, false);  // sends 30; 20 may or may not have finished
  glFinish();
  frameAt(t + 0.001, true);  // not due: both finished now, only the newest waits
  int ready = 0, inFlight = 0;
  for (int k = 0; k < 3; ++k) {
    ready += subject->slot(k).ready;
    inFlight += subject->slot(k).fence != nullptr;
  }
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(inFlight, 0);
  EXPECT_EQ(probe.seen().size(), 1u);

  probe.setHold(false);
  ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
  frameAt(t + 0.002, true);  // not due: only hands over what waits
  ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
  const std::vector<float> seen = probe.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FLOAT_EQ(seen[0], 10 / 255.0f);
  EXPECT_FLOAT_EQ(seen[1], 30 / 255.0f);
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(subject->slot(k).ready);
}

// Failures that leave the look without a wrong picture: a read-back that
// cannot be mapped is lost (its slot is free again), a reduced target that
// cannot be made sends nothing, and a face target that cannot be made
// sends frames without a crop. Once the fault is gone, results arrive.
TEST_F(SubjectGl, FailedMapOrTargetsLoseFramesButNothingElse) {
  struct Case {
    const char* name;
    fx::Subject::Faults faults;
    bool sends;          // read-backs are queued
    bool reachesWorker;  // and analysed
  };
  fx::Subject::Faults map, reduced, face;
  map.map = true;
  reduced.reducedTarget = true;
  face.faceTarget = true;
  const Case cases[] = {{"map", map, true, false},
                        {"reduced target", reduced, false, false},
                        {"face target", face, true, true}};
  makeInput(128, 72, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshSubject();
    Probe probe;
    probe.mask = [](int x, int y, int, int) { return x >= 100 && x < 160 && y >= 20 && y < 120 ? 1.0f : 0.0f; };
    subject->worker().setSegmentOverride(&Probe::fill, &probe);
    auto wantsFaceFrame = [&] {
      time += kFrameStep;
      subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, true, time,
                       0.0, host.framebuffer);
      expectBaseline();
      glFinish();
      ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
    };
    if (c.faults.faceTarget) {  // a person first, so that crops are wanted
      for (int i = 0; i < 12 && !subject->state().hasPerson; ++i) wantsFaceFrame();
      ASSERT_TRUE(subject->state().hasPerson);
    }
    subject->setFaults(c.faults);
    const int before = probe.count();
    for (int i = 0; i < 6; ++i) wantsFaceFrame();
    uint64_t sent = 0;
    for (int k = 0; k < 3; ++k) {
      sent = std::max(sent, subject->slot(k).sequence);
      EXPECT_FALSE(subject->slot(k).ready);  // nothing is stuck waiting
    }
    EXPECT_EQ(sent > 0, c.sends);
    EXPECT_EQ(probe.count() > before, c.reachesWorker);
    EXPECT_EQ(subject->worker().faceCropFrames(), 0u);
    if (!c.reachesWorker) {
      EXPECT_FALSE(subject->state().hasPerson);
    }

    subject->setFaults(fx::Subject::Faults());
    ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return subject->state().hasPerson; }));
  }
}

// A mask target that cannot be made gives the look nobody (a black mask) in
// every mode but Whole Frame, which keeps its white one.
TEST_F(SubjectGl, FailedMaskTargetGivesNobody) {
  makeInput(64, 36, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  Probe probe;
  probe.mask = [](int, int, int, int) { return 1.0f; };
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return subject->state().hasPerson; }));
  fx::Subject::Faults faults;
  faults.maskTarget = true;
  subject->setFaults(faults);
  struct Case {
    fx::PersonMode mode;
    uint8_t value;
  };
  const Case cases[] = {{fx::PersonMode::AiPerson, 0},
                        {fx::PersonMode::Auto, 0},
                        {fx::PersonMode::InputAlpha, 0},
                        {fx::PersonMode::WholeFrame, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    frame(c.mode);
    int w = 0, h = 0;
    const std::vector<uint8_t> mask = readMask(&w, &h);
    ASSERT_EQ(w, 1);
    ASSERT_EQ(h, 1);
    EXPECT_EQ(mask[0], c.value);
  }
  subject->setFaults(fx::Subject::Faults());
  frame(fx::PersonMode::AiPerson);
  int w = 0, h = 0;
  const std::vector<uint8_t> mask = readMask(&w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(mask[w * h / 2 + w / 2], 255);
}

std::vector<std::string> glLogged;
void captureGlLog(const char* line) { glLogged.emplace_back(line); }

// A thread that cannot be started is said once, frames go on without
// results (nobody in the mask), and the read-back waiting meanwhile reaches
// the worker as soon as a start succeeds.
TEST_F(SubjectGl, AThreadThatCannotStartIsSaidOnceAndTriedAgain) {
  fx::setHostLogFunction(&captureGlLog);
  fx::flushLog();
  glLogged.clear();
  makeInput(64, 36, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  Probe probe;
  probe.mask = [](int, int, int, int) { return 1.0f; };
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  subject->worker().setStartFault(true);
  for (int i = 0; i < 5; ++i) {  // no worker to wait for
    time += kFrameStep;
    subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false, time,
                     0.0, host.framebuffer);
    expectBaseline();
    glFinish();
  }
  EXPECT_FALSE(subject->worker().running());
  EXPECT_EQ(glLogged, std::vector<std::string>{"cannot start analysis thread"});
  EXPECT_FALSE(subject->state().hasPerson);
  int w = 0, h = 0;
  std::vector<uint8_t> mask = readMask(&w, &h);
  EXPECT_EQ(mask[w * h / 2 + w / 2], 0);

  subject->worker().setStartFault(false);
  frame(fx::PersonMode::AiPerson);  // starts the thread; hands over the waiting read-back
  EXPECT_TRUE(subject->worker().running());
  EXPECT_GE(probe.count(), 1);
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return subject->state().hasPerson; }));
  fx::setHostLogFunction(nullptr);
  EXPECT_EQ(glLogged.size(), 1u);
}

// A result the worker publishes while releaseGL waits for it belongs to the
// released session: after a new initGL it is never taken, and the first
// result of the new session replaces the state whole.
TEST_F(SubjectGl, AResultFromBeforeAReleaseIsDiscarded) {
  makeInput(128, 72, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  struct Blocks {
    std::atomic<int> x0{20};
    fxtest::Gate gate;
    std::atomic<bool> gated{true};
    static void fill(void* self, const float* rgb, int32_t w, int32_t h, float* mask) {
      auto* b = static_cast<Blocks*>(self);
      if (b->gated) fxtest::Gate::fill(&b->gate, rgb, w, h, mask);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) mask[y * w + x] = x >= b->x0 && x < b->x0 + 40 && y >= 30 && y < 100;
    }
  } blocks;
  subject->worker().setSegmentOverride(&Blocks::fill, &blocks);
  for (int i = 0; i < 12 && !blocks.gate.isEntered(); ++i) {
    time += kFrameStep;
    subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false, time,
                     0.0, host.framebuffer);
    glFinish();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(blocks.gate.waitEntered());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    blocks.gate.release();
  });
  subject->releaseGL();  // the held frame is published meanwhile
  releaser.join();
  EXPECT_GE(subject->worker().publishedResults(), 1u);
  ASSERT_TRUE(subject->initGL());
  blocks.gated = false;
  for (int i = 0; i < 4; ++i) frame(fx::PersonMode::InputAlpha, 0.0);  // take in, send nothing
  EXPECT_FALSE(subject->state().hasPerson);
  blocks.x0 = 150;
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return subject->state().hasPerson; }));
  EXPECT_FLOAT_EQ(subject->state().box[0], 150 / 256.f);
}

// A look that wants the face gets a 128 x 128 crop read back behind the
// reduced frame once a person is published; such frames must still reach
// the worker.
TEST_F(SubjectGl, FramesCarryingAFaceCropStillReachTheWorker) {
  makeInput(128, 72, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  Probe probe;
  probe.mask = [](int x, int y, int, int) { return x >= 100 && x < 160 && y >= 20 && y < 120 ? 1.0f : 0.0f; };
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  auto wantsFaceFrame = [&] {
    time += kFrameStep;
    subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, true,
                     time, 0.0, host.framebuffer);
    expectBaseline();
    glFinish();  // the host's frame completes (a queueing driver finishes the read-back)
    ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
  };
  for (int i = 0; i < 12 && !subject->state().hasPerson; ++i) wantsFaceFrame();
  ASSERT_TRUE(subject->state().hasPerson);
  const int before = probe.count();
  for (int i = 0; i < 8; ++i) wantsFaceFrame();
  EXPECT_GE(probe.count(), before + 3);
  EXPECT_FALSE(subject->state().hasFace);
}

// A host that renders offscreen and never swaps or flushes: the read-back's
// fence must reach the driver when it is set (a driver that queues work
// signals it only once something flushes), so that it has signalled by the
// next frame however long the host pauses. After a first result (the
// driver has compiled what the passes need) and with nothing in flight, one
// frame sends a read-back; the first frame after a pause of 0.5 s with no
// GL call in between must deliver it.
TEST_F(SubjectGl, ReadBacksArriveWhenTheHostNeverFlushes) {
  makeInput(128, 72, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  Probe probe;
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return probe.count() > 0; }));
  auto frameAt = [&](double t) {
    subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false,
                     t, 1.0 / 60.0, host.framebuffer);
    ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
  };
  // Frames at the same time send nothing; they let the read-backs still in
  // flight finish (glFinish) and reach the worker.
  auto inFlight = [&] {
    for (int i = 0; i < 3; ++i)
      if (subject->slot(i).fence != nullptr || subject->slot(i).ready) return true;
    return false;
  };
  for (int i = 0; i < 20 && inFlight(); ++i) {
    glFinish();
    frameAt(time);
  }
  ASSERT_FALSE(inFlight());
  const int before = probe.count();
  time += 1.0;
  frameAt(time);  // sends one
  int pauses = 0;
  for (; pauses < 10 && probe.count() == before; ++pauses) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    frameAt(time);  // the same time: nothing new is sent
  }
  EXPECT_EQ(probe.count(), before + 1);
  // Flushed when it was set, the read-back has finished during the first
  // pause. (Unflushed, zink sent it only when the next frame polled it, a
  // host frame late.)
  EXPECT_EQ(pauses, 1);
}

// releaseGL and destruction block until the frame being analysed is done;
// the GL thread's own frames never wait for it.
TEST_F(SubjectGl, ReleaseOrDestroyWhileTheWorkerIsBusy) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "releaseGL");
    freshSubject();
    makeInput(64, 36, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
    fxtest::Gate gate;
    subject->worker().setSegmentOverride(&fxtest::Gate::fill, &gate);
    // Frames 2 ms apart until the worker holds one (bounded by the gate's
    // wait below); the test never flushes: the stage's own flush gets the
    // read-back done on a driver that queues work.
    const auto deadline = std::chrono::steady_clock::now() + fxtest::Gate::kLimit;
    while (!gate.isEntered() && std::chrono::steady_clock::now() < deadline) {
      time += kFrameStep;
      subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false,
                       time, 1.0 / 60.0, host.framebuffer);
      if (!gate.isEntered()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The worker may take the frame only after the last process; wait for it.
    ASSERT_TRUE(gate.waitEntered());
    for (int i = 0; i < 3; ++i) {  // busy worker: frames go on
      time += kFrameStep;
      subject->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false,
                       time, 1.0 / 60.0, host.framebuffer);
    }
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.release();
    });
    if (destroy) {
      subject.reset();  // without releaseGL: its GL names stay behind in this test context
    } else {
      subject->releaseGL();
      EXPECT_FALSE(subject->worker().running());
    }
    releaser.join();
    if (destroy) subject = std::make_unique<fx::Subject>();
    ASSERT_TRUE(subject->initGL());
  }
}

TEST_F(SubjectGl, StagesCreatedAndDestroyedInALoopAndTwoInTurn) {
  makeInput(128, 72, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  struct Block {
    int x0, x1;
    static void fill(void* self, const float*, int32_t w, int32_t h, float* mask) {
      auto* b = static_cast<Block*>(self);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) mask[y * w + x] = x >= b->x0 && x < b->x1 && y >= 20 && y < 120;
    }
  };
  for (int i = 0; i < 10; ++i) {  // some end with a frame still in flight
    fx::Subject s;
    ASSERT_TRUE(s.initGL());
    for (int f = 0; f <= i % 4; ++f) {
      time += kFrameStep;
      s.process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false, time,
                0.0, host.framebuffer);
    }
    s.releaseGL();
  }
  Block left{10, 60}, right{150, 240};
  fx::Subject a, b;
  a.worker().setSegmentOverride(&Block::fill, &left);
  b.worker().setSegmentOverride(&Block::fill, &right);
  ASSERT_TRUE(a.initGL());
  ASSERT_TRUE(b.initGL());
  for (int i = 0; i < 12 && !(a.state().hasPerson && b.state().hasPerson); ++i) {
    time += kFrameStep;
    for (fx::Subject* s : {&a, &b}) {
      s->process(input.id, 1.0f, 1.0f, width, height, fx::PersonMode::AiPerson, 0.0f, false, time,
                 0.0, host.framebuffer);
      expectBaseline();
      glFinish();  // the host's frame completes (a queueing driver finishes the read-back)
      ASSERT_TRUE(s->worker().waitUntilIdle(kTimeout));
    }
  }
  ASSERT_TRUE(a.state().hasPerson);
  ASSERT_TRUE(b.state().hasPerson);
  EXPECT_FLOAT_EQ(a.state().box[0], 10 / 256.f);
  EXPECT_FLOAT_EQ(b.state().box[0], 150 / 256.f);
  a.releaseGL();
  b.releaseGL();
}

// CPU rendition of the joint bilateral refinement for a frame twice the
// network mask's size whose colours change only on even pixel boundaries,
// so that every texture sample in the shader lands on exact texel values.
float refineReference(const std::vector<float>& netMask, int mw, int mh,
                      const std::vector<float>& guide /* rgb, bottom row first */, int gw, int gh,
                      int px, int py, float soft) {
  auto guideAt = [&](int x, int y, int c) {
    x = std::min(std::max(x, 0), gw - 1);
    y = std::min(std::max(y, 0), gh - 1);
    return guide[(static_cast<size_t>(y) * gw + x) * 3 + c];
  };
  const float u = (px + 0.5f) / gw, v = (py + 0.5f) / gh;
  const float mpx = u * mw - 0.5f, mpy = v * mh - 0.5f;
  const int bx = static_cast<int>(std::floor(mpx)), by = static_cast<int>(std::floor(mpy));
  double acc = 0.0, wsum = 0.0;
  for (int j = -1; j <= 2; ++j) {
    for (int i = -1; i <= 2; ++i) {
      const int cx = bx + i, cy = by + j;
      const float m = netMask[std::min(std::max(cy, 0), mh - 1) * mw + std::min(std::max(cx, 0), mw - 1)];
      const float dx = cx - mpx, dy = cy - mpy;
      const double ws = std::exp(-(dx * dx + dy * dy) * 0.78);
      double dg2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double d = guideAt(px, py, c) - guideAt(2 * cx, 2 * cy, c);
        dg2 += d * d;
      }
      const double w = ws * (std::exp(-dg2 * 40.0) + 0.02);
      acc += m * w;
      wsum += w;
    }
  }
  const double m = acc / std::max(wsum, 1e-5);
  const double s = 0.03 + 0.45 * soft;
  const double t = std::min(std::max((m - (0.5 - s)) / (2 * s), 0.0), 1.0);
  return static_cast<float>(t * t * (3 - 2 * t));
}

TEST_F(SubjectGl, RefinedMaskFollowsTheNetworkMaskAndThePictureEdges) {
  struct Case {
    const char* name;
    float soft;
    int colourEdge;  // input column where the colour changes (even); 0 = uniform
  };
  const Case cases[] = {{"uniform picture, Edge Soft 0", 0.0f, 0},
                        {"uniform picture, Edge Soft 1", 1.0f, 0},
                        {"colour edge on the mask edge, Edge Soft 0", 0.0f, 200},
                        {"colour edge on the mask edge, Edge Soft 1", 1.0f, 200}};
  const int fw = 512, fh = 288, mw = 256, mh = 144;
  const int maskEdge = 100;  // network mask is 1 left of column 100
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshSubject();
    std::vector<float> guide(static_cast<size_t>(fw) * fh * 3);
    makeInput(fw, fh, [&](int x, int y, uint8_t* p) {
      const bool right = c.colourEdge > 0 && x >= c.colourEdge;
      p[0] = right ? 230 : 20;
      p[1] = right ? 200 : 40;
      p[2] = right ? 180 : 60;
      p[3] = 255;
      for (int k = 0; k < 3; ++k) guide[(static_cast<size_t>(y) * fw + x) * 3 + k] = p[k] / 255.0f;
    });
    Probe probe;
    probe.mask = [=](int x, int, int, int) { return x < maskEdge ? 1.0f : 0.0f; };
    subject->worker().setSegmentOverride(&Probe::fill, &probe);
    ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return subject->state().hasPerson; }));
    frame(fx::PersonMode::AiPerson, 0.0, c.soft);

    std::vector<float> netMask(static_cast<size_t>(mw) * mh);
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) netMask[y * mw + x] = x < maskEdge ? 1.0f : 0.0f;
    int w = 0, h = 0;
    const std::vector<uint8_t> mask = readMask(&w, &h);
    ASSERT_EQ(w, fw);
    ASSERT_EQ(h, fh);
    float worst = 0.0f;
    int partial = 0;
    for (int y = 0; y < fh; y += 41) {
      for (int x = 0; x < fw; ++x) {
        const float expected = refineReference(netMask, mw, mh, guide, fw, fh, x, y, c.soft);
        worst = std::max(worst, std::fabs(mask[y * fw + x] / 255.0f - expected));
        if (y == 0 && mask[x] > 0 && mask[x] < 255) ++partial;
      }
    }
    EXPECT_LE(worst, 1.5f / 255.0f);
    // A soft edge spans several pixels unless the picture has an edge there:
    // mask texels across a colour edge weigh about 0.02 of their distance weight.
    if (c.soft == 0.0f || c.colourEdge > 0)
      EXPECT_LE(partial, 2);
    else
      EXPECT_GE(partial, 3);
    if (c.colourEdge > 0) {
      EXPECT_GE(mask[c.colourEdge - 1], 250);
      EXPECT_LE(mask[c.colourEdge], 5);
    }
  }
}

// The mask is drawn two host frames after its frame was taken; a performer
// who moves is drawn where the frame being drawn shows them, not where the
// analysed one did, while one who stands beside them stays put, whole, as
// the first comes up to them; where they stop the drawing stops too.
TEST_F(SubjectGl, AMovingPerformerIsDrawnWhereTheFrameShowsThemNow) {
  const int fw = 512, fh = 288, bandWidth = 100, step = 6;  // pixels a host frame
  // A second person, x 306 to 376: the first comes up to 2 pixels of them
  // (the mask drawn last, a frame old, has them 8 pixels apart).
  const int standing = 306, standingWidth = 70;
  int left = 60;
  auto pixel = [&](int x, int, uint8_t* p) {
    const bool band =
        (x >= left && x < left + bandWidth) || (x >= standing && x < standing + standingWidth);
    p[0] = p[1] = p[2] = band ? 230 : 30;
    p[3] = 255;
  };
  makeInput(fw, fh, pixel);
  // The host's texture is written anew each frame, as a host's input is.
  std::vector<uint8_t> bytes(static_cast<size_t>(fw) * fh * 4);
  auto picture = [&] {
    for (int y = 0; y < fh; ++y)
      for (int x = 0; x < fw; ++x) pixel(x, y, &bytes[(static_cast<size_t>(y) * fw + x) * 4]);
    glBindTexture(GL_TEXTURE_2D, input.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
  };
  // The people are where the analysed frame is bright.
  struct Bright {
    static void fill(void*, const float* rgb, int32_t w, int32_t h, float* out) {
      for (int32_t i = 0; i < w * h; ++i) out[i] = rgb[i * 3] > 0.5f ? 1.0f : 0.0f;
    }
  };
  subject->worker().setSegmentOverride(&Bright::fill, nullptr);
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return subject->state().hasPerson; }));
  // On the middle row: the first drawn pixel, and how much of the standing
  // person is drawn.
  int drawnLeft = -1, standingDrawn = 0;
  auto readRow = [&] {
    int w = 0, h = 0;
    const std::vector<uint8_t> mask = readMask(&w, &h);
    const uint8_t* row = &mask[static_cast<size_t>(h / 2) * w];
    drawnLeft = -1;
    for (int x = 0; x < w && drawnLeft < 0; ++x)
      if (row[x] >= 128) drawnLeft = x;
    standingDrawn = 0;
    for (int x = standing; x < standing + standingWidth; ++x) standingDrawn += row[x] >= 128;
  };
  int worst = 0, leastStanding = standingWidth;
  for (int k = 0; k < 24; ++k) {
    left += step;
    picture();
    frame(fx::PersonMode::AiPerson);
    // Read on every frame, as a host that shows its frames waits for them
    // (a driver that runs frames behind, like zink, holds read-backs back
    // while nothing waits).
    readRow();
    if (k < 12) continue;
    worst = std::max(worst, std::abs(drawnLeft - left));
    leastStanding = std::min(leastStanding, standingDrawn);
  }
  // The mask drawn is a frame old (the worker is done within the frame):
  // drawn where it was, its edge would trail by 6 pixels.
  EXPECT_LE(worst, 2);
  EXPECT_EQ(leastStanding, standingWidth);
  for (int k = 0; k < 16; ++k) frame(fx::PersonMode::AiPerson);
  readRow();
  EXPECT_EQ(drawnLeft, left);
  EXPECT_EQ(standingDrawn, standingWidth);
  subject->worker().setSegmentOverride(nullptr, nullptr);
}

TEST_F(SubjectGl, AutoTakesTheInputAlphaOnlyWhenTheInputIsTransparent) {
  struct Case {
    uint8_t alpha;
    uint8_t expected;  // the mask: the input's alpha, or the network's 255
  };
  const Case cases[] = {{100, 100}, {255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << int(c.alpha));
    freshSubject();
    makeInput(128, 72, [&](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = c.alpha; });
    Probe probe;
    probe.mask = [](int, int, int, int) { return 1.0f; };
    subject->worker().setSegmentOverride(&Probe::fill, &probe);
    ASSERT_TRUE(framesUntil(fx::PersonMode::Auto, [&] { return subject->state().hasPerson; }));
    EXPECT_EQ(subject->state().inputHasAlpha, c.alpha < 128);
    frame(fx::PersonMode::Auto);
    int w = 0, h = 0;
    const std::vector<uint8_t> mask = readMask(&w, &h);
    EXPECT_EQ(mask[w * h / 2 + w / 2], c.expected);
  }
}

TEST_F(SubjectGl, FirstResultReplacesTheStateAndLaterOnesEase) {
  makeInput(128, 72, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  // Network masks: a block on the left, then a larger one on the right.
  std::atomic<int> block{0};
  Probe probe;
  probe.mask = [&block](int x, int y, int, int) {
    return block == 0 ? (x >= 20 && x < 60 && y >= 30 && y < 100 ? 1.0f : 0.0f)
                      : (x >= 150 && x < 230 && y >= 10 && y < 130 ? 1.0f : 0.0f);
  };
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  const float first[4] = {20 / 256.f, 1 - 100 / 144.f, 60 / 256.f, 1 - 30 / 144.f};
  const float second[4] = {150 / 256.f, 1 - 130 / 144.f, 230 / 256.f, 1 - 10 / 144.f};

  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return subject->state().hasPerson; }, 0.0));
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(subject->state().box[i], first[i]);  // at once

  block = 1;
  const float firstCoverage = subject->state().coverage;
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson,
                          [&] { return subject->state().coverage != firstCoverage; }, 0.0));
  EXPECT_FLOAT_EQ(subject->state().coverage, 80 * 120 / (256.f * 144.f));  // at once
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(subject->state().box[i], first[i]);  // dt 0: still

  frame(fx::PersonMode::AiPerson, 0.25);
  const float moved = static_cast<float>(1.0 - std::exp(-14.0 * 0.25));  // 97 %
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(subject->state().box[i], first[i] + (second[i] - first[i]) * moved, 1e-5f);

  // After a new initGL the first result replaces the state whole again.
  // Frames in Input Alpha send nothing but take in what is still in flight.
  block = 0;
  for (int i = 0; i < 4; ++i) frame(fx::PersonMode::InputAlpha, 0.0);
  const float settled = subject->state().box[0];  // between the two boxes
  subject->releaseGL();
  ASSERT_TRUE(subject->initGL());
  // With deltaTime 0 only a whole replacement can move the box.
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson,
                          [&] { return subject->state().box[0] != settled; }, 0.0));
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(subject->state().box[i], first[i]);
}

TEST_F(SubjectGl, ANewMaskSizeRecreatesTheNetworkMask) {
  Probe probe;
  probe.mask = [](int x, int, int w, int) { return x < w / 2 ? 1.0f : 0.0f; };
  subject->worker().setSegmentOverride(&Probe::fill, &probe);
  const int sizes[][2] = {{128, 72}, {72, 128}};  // 256 x 144, then 256 x 256 network masks
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    makeInput(size[0], size[1], [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 200; });
    const int before = probe.count();
    ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return probe.count() > before + 1; }));
    frame(fx::PersonMode::AiPerson);
    int w = 0, h = 0;
    const std::vector<uint8_t> mask = readMask(&w, &h);
    const int row = h / 2 * w;
    EXPECT_EQ(mask[row + 2], 255);          // left half is the person
    EXPECT_EQ(mask[row + w - 3], 0);
  }
}

// A real photo through the real network: after a few frames the refined
// full-resolution mask covers the same people as the reference runtime's
// mask of the same crop.
TEST_F(SubjectGl, RefinedMaskSeparatesThePersonInAPhoto) {
  int pw = 0, ph = 0;
  std::vector<uint8_t> photo;
  ASSERT_TRUE(fxtest::readPpm(std::string(FX_SOURCE_DIR) + "/tests/fixtures/subject/bar55_384x216.ppm", &pw, &ph, &photo));
  const std::vector<float> reference =
      fxtest::readFloats(fxtest::nnFixture("seg_wide_1x144x256x1_bar55.mask.f32"));
  ASSERT_EQ(reference.size(), 256u * 144u);
  makeInput(pw, ph, [&](int x, int y, uint8_t* p) {
    const uint8_t* src = &photo[(static_cast<size_t>(ph - 1 - y) * pw + x) * 3];
    p[0] = src[0];
    p[1] = src[1];
    p[2] = src[2];
    p[3] = 255;
  });
  // The whole frame's mask alone: the refinement is what is tested here.
  subject->worker().setPoseOverride(&fxtest::someoneInView, nullptr);
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] { return subject->state().hasPerson; }));
  // Eight more results, past the mask's easing in (counted in results: a
  // driver that runs frames behind, on a busy machine, delivers them late).
  const uint64_t entered = subject->worker().publishedResults();
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson,
                          [&] { return subject->worker().publishedResults() >= entered + 8; }));
  frame(fx::PersonMode::AiPerson);

  int w = 0, h = 0;
  const std::vector<uint8_t> mask = readMask(&w, &h);
  ASSERT_EQ(w, pw);
  ASSERT_EQ(h, ph);
  int both = 0, either = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int rx = x * 256 / w, ry = 143 - y * 144 / h;  // reference rows are top first
      const bool want = reference[ry * 256 + rx] >= 0.5f;
      const bool got = mask[y * w + x] >= 128;
      both += want && got;
      either += want || got;
    }
  }
  ASSERT_GT(either, 0);
  const double iou = static_cast<double>(both) / either;
  EXPECT_GE(iou, 0.9) << "intersection over union " << iou;
  const fx::SubjectState& s = subject->state();
  EXPECT_GT(s.coverage, 0.2f);
  EXPECT_FALSE(s.inputHasAlpha);
  // The two people fill the middle of the picture; the box holds its centre.
  EXPECT_LT(s.box[0], 0.5f);
  EXPECT_GT(s.box[2], 0.5f);
  EXPECT_LT(s.box[1], 0.5f);
  EXPECT_GT(s.box[3], 0.5f);
  std::printf("refined mask vs reference: IoU %.4f, coverage %.3f, box %.3f %.3f %.3f %.3f, head %.3f %.3f %.3f\n",
              iou, s.coverage, s.box[0], s.box[1], s.box[2], s.box[3], s.head[0], s.head[1], s.head[2]);
}

}  // namespace

namespace {

// Records the last 256 x 256 person crop the segmentation sees (and finds
// nobody in the whole frame).
struct CropRecorder {
  std::mutex m;
  std::vector<float> crop;
  int crops = 0;
  static void fill(void* self, const float* rgb, int32_t w, int32_t h, float* mask) {
    auto* r = static_cast<CropRecorder*>(self);
    std::fill(mask, mask + static_cast<size_t>(w) * h, 0.0f);
    if (w != fx::kCropPixels || h != fx::kCropPixels) return;
    std::lock_guard<std::mutex> lock(r->m);
    r->crop.assign(rgb, rgb + static_cast<size_t>(w) * h * 3);
    ++r->crops;
  }
};

// Someone sure, whose body square is the given rectangle (x0, y0, x1, y1,
// frame coordinates, y up; already square in pixels for the test's frame).
struct OnePerson {
  float body[4];
  static int32_t detect(void* self, const uint8_t*, int32_t, int32_t, fx::PoseDetection* out, int32_t maxOut,
                        float* best) {
    const auto* p = static_cast<const OnePerson*>(self);
    *best = 0.95f;
    if (maxOut < 1) return 0;
    fx::PoseDetection& d = out[0];
    d = fx::PoseDetection();
    d.score = 0.95f;
    std::copy(p->body, p->body + 4, d.body);
    d.keypoints[0][0] = (p->body[0] + p->body[2]) / 2;
    d.keypoints[0][1] = (p->body[1] + p->body[3]) / 2;
    d.keypoints[1][0] = d.keypoints[0][0];
    d.keypoints[1][1] = d.keypoints[0][1] + (p->body[3] - p->body[1]) / 2.5f;
    return 1;
  }
};

}  // namespace

// A person far away is a few pixels of the reduced frame: their crop is taken
// from the full picture. Stripes 2 pixels wide in a 1024 x 576 input average
// to grey in the 256-pixel-wide reduced frame, but stand out in the crop; the
// crop's top row is the top of the person's rectangle.
TEST_F(SubjectGl, APersonCropComesFromTheFullPicture) {
  const int w = 1024, h = 576;
  // The body square: 0.2 frame heights high, as wide in pixels, around (0.5, 0.5).
  const float side = 0.2f, sideX = side * h / w;
  OnePerson person{{0.5f - sideX / 2, 0.4f, 0.5f + sideX / 2, 0.6f}};
  makeInput(w, h, [&](int x, int y, uint8_t* p) {
    const bool stripe = (x / 2) % 2 == 0;
    const bool top = y >= h / 2;  // the upper half is red, the lower half green, under the stripes
    p[0] = top ? (stripe ? 255 : 60) : 0;
    p[1] = top ? 0 : (stripe ? 255 : 60);
    p[2] = 0;
    p[3] = 255;
  });
  CropRecorder recorder;
  subject->worker().setSegmentOverride(&CropRecorder::fill, &recorder);
  subject->worker().setPoseOverride(&OnePerson::detect, &person);
  // The first crop, drawn into a target made on that frame (making it binds
  // its texture: the crop must still sample the picture).
  ASSERT_TRUE(
      framesUntil(fx::PersonMode::AiPerson, [&] { return subject->personCropTarget().texture.id != 0; }));
  {
    const int n = fx::kCropPixels;
    std::vector<uint8_t> first(static_cast<size_t>(n) * n * 4);
    glBindTexture(GL_TEXTURE_2D, subject->personCropTarget().texture.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, first.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int high = 0;
    const uint8_t* row = first.data() + static_cast<size_t>(n - 1 - n / 4) * n * 4;  // a quarter from the top
    for (int col = 0; col < n; ++col) high = std::max<int>(high, row[col * 4]);
    EXPECT_GT(high, 215);
  }
  ASSERT_TRUE(framesUntil(fx::PersonMode::AiPerson, [&] {
    std::lock_guard<std::mutex> lock(recorder.m);
    return recorder.crops >= 3;
  }));
  // The stand-ins live on this stack: the worker lets go of them first.
  ASSERT_TRUE(subject->worker().waitUntilIdle(kTimeout));
  subject->worker().setSegmentOverride(nullptr, nullptr);
  subject->worker().setPoseOverride(nullptr, nullptr);
  std::lock_guard<std::mutex> lock(recorder.m);
  const int n = fx::kCropPixels;
  auto at = [&](int row, int col, int k) { return recorder.crop[(static_cast<size_t>(row) * n + col) * 3 + k]; };
  // Along a row of the crop's upper part: the stripes, not their average.
  float low = 1.0f, high = 0.0f;
  for (int col = 16; col < n - 16; ++col) {
    low = std::min(low, at(n / 4, col, 0));
    high = std::max(high, at(n / 4, col, 0));
  }
  EXPECT_GT(high, 0.85f);
  EXPECT_LT(low, 0.35f);
  // Top rows red, bottom rows green: rows top first, and the crop's rectangle
  // (grown by a tenth) straddles the middle of the frame.
  EXPECT_GT(at(8, n / 2, 0) + at(8, n / 2 + 2, 0), 0.5f);
  EXPECT_EQ(at(8, n / 2, 1), 0.0f);
  EXPECT_GT(at(n - 8, n / 2, 1) + at(n - 8, n / 2 + 2, 1), 0.5f);
  EXPECT_EQ(at(n - 8, n / 2, 0), 0.0f);
  ASSERT_NE(subject->personCropTarget().texture.id, 0u);
}
