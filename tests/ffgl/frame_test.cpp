// Frames as the look receives them, driven through plugMain with the host's
// time sent before each frame (function 20) or with none: time and frame
// step, runs, the frame counter, the copy path at low
// "Mix", resume, the person flag, beat information and the failing checks.
// The test look writes what it receives into the bottom row of an RGBA32F
// host framebuffer (see test_look.cpp).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

namespace {

constexpr uint32_t kMixIndex = 8;
constexpr uint32_t kPersonIndex = 9;
constexpr int kWidth = 16;
constexpr int kHeight = 8;

struct Received {
  float time, deltaTime, frameIndex, resumes;
  float bpm, barPhase, maxU, maxV;
  float width, height, mix, person;
  float maskTexture, hasSubject, inputTexture, framebuffer;
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context.create(&error)) << error;
    fxhost::setSimulatedTime(100.0);
    ASSERT_TRUE(plugin.load(FX_TEST_LOOK_PATH, &error)) << error;
    ASSERT_TRUE(frame.create(kWidth, kHeight, true));
    ASSERT_TRUE(instance.create(plugin, kWidth, kHeight, &error)) << error;
    // Whole Frame keeps the analysis worker idle; the person cases set it.
    ASSERT_TRUE(instance.setParam(kPersonIndex, 3.0f));
  }
  void TearDown() override {
    instance.destroy();
    frame.release();
    plugin.unload();
    context.destroy();
  }

  // One frame at the given simulated time; true when drawn.
  bool frameAt(double seconds, uint32_t width = kWidth, uint32_t height = kHeight) {
    fxhost::setSimulatedTime(seconds);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.framebuffer());
    const bool drawn =
        instance.process(frame.inputTexture(), width, height, kWidth, kHeight, frame.framebuffer());
    std::string diff;
    EXPECT_TRUE(fxhost::checkGlBaseline(frame.framebuffer(), &diff)) << diff;
    return drawn;
  }

  Received received() const {
    const std::vector<float> pixels = frame.readBackFloat();
    Received r;
    std::memcpy(&r, pixels.data(), sizeof r);
    return r;
  }

  fxhost::GlContext context;
  fxhost::Plugin plugin;
  fxhost::GlFrame frame;
  fxhost::Instance instance;
};

TEST_F(FrameTest, TimeStepAndRuns) {
  const struct {
    const char* what;
    double at;
    float time, deltaTime, frameIndex;
  } cases[] = {
      {"first frame", 100.0, 0.0f, 1.0f / 60, 0},
      {"next frame", 100.02, 0.02f, 0.02f, 1},
      {"same time again", 100.02, 0.02f, 0.0f, 2},
      {"0.5 s later: step capped", 100.52, 0.52f, 0.25f, 3},
      {"exactly 1 s later: same run", 101.52, 1.52f, 0.25f, 4},
      {"1.5 s later: new run", 103.02, 0.0f, 0.25f, 5},
      {"then 0.01 s", 103.03, 0.01f, 0.01f, 6},
      {"0.25 s exactly", 103.28, 0.26f, 0.25f, 7},
      {"2 s backwards (a scrub): new run", 101.28, 0.0f, 0.25f, 8},
      {"then 0.02 s", 101.30, 0.02f, 0.02f, 9},
      {"0.001 s backwards: new run", 101.299, 0.0f, 0.25f, 10},
      {"then 1/30 s", 101.299 + 1.0 / 30, 1.0f / 30, 1.0f / 30, 11},
      {"1000 s forwards: new run", 1101.0, 0.0f, 0.25f, 12},
      {"a negative host time: new run", -5.0, 0.0f, 0.25f, 13},
      {"then 0.1 s", -4.9, 0.1f, 0.1f, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(frameAt(c.at));
    const Received r = received();
    EXPECT_NEAR(r.time, c.time, 1e-5);
    EXPECT_NEAR(r.deltaTime, c.deltaTime, 1e-5);
    EXPECT_EQ(r.frameIndex, c.frameIndex);
  }
}

// Without the host's time the plug-in's own steady clock runs; changing
// between the two clocks starts a new run, as their times are unrelated.
TEST_F(FrameTest, OwnClockWhenTheHostSendsNoTime) {
  ASSERT_TRUE(frameAt(100.0));
  ASSERT_TRUE(frameAt(100.02));
  instance.setSendsTime(false);
  // The simulated time is not sent: the own clock advances in real time.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(frameAt(100.04));
  EXPECT_EQ(received().time, 0.0f) << "new run on the own clock";
  EXPECT_NEAR(received().deltaTime, 0.25f, 1e-6);
  fxhost::setSimulatedTime(500.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_TRUE(frameAt(500.0));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Received own = received();
  EXPECT_GE(own.deltaTime, 0.039f);
  EXPECT_LE(own.deltaTime, std::min(elapsed, 0.25) + 1e-3);
  // One step since the own clock's run began: the run's time is that step,
  // unless the step was capped (a slow frame, as on a loaded machine or a
  // driver that queues work).
  EXPECT_LE(own.time, elapsed + 1e-3);
  if (own.time < 0.25f)
    EXPECT_NEAR(own.time, own.deltaTime, 1e-6);
  else
    EXPECT_NEAR(own.deltaTime, 0.25f, 1e-6);
  instance.setSendsTime(true);
  ASSERT_TRUE(frameAt(500.0));
  EXPECT_EQ(received().time, 0.0f) << "new run on the host's clock";
  ASSERT_TRUE(frameAt(500.05));
  EXPECT_NEAR(received().time, 0.05f, 1e-5);
  EXPECT_NEAR(received().deltaTime, 0.05f, 1e-5);
}

// The host's time sent once and then no more: one frame on it, then the own
// clock (a host that stopped sending does not freeze the picture).
TEST_F(FrameTest, ATimeSentOnceDoesNotFreezeTheClock) {
  ASSERT_TRUE(instance.setTime(42.0));
  instance.setSendsTime(false);
  ASSERT_TRUE(frameAt(0.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(frameAt(0.0));
  EXPECT_EQ(received().time, 0.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(frameAt(0.0));
  EXPECT_GT(received().deltaTime, 0.015f);
}

TEST_F(FrameTest, TimesThatAreNotFiniteAreRefused) {
  EXPECT_TRUE(instance.setTime(1.5));
  EXPECT_FALSE(instance.setTime(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(instance.setTime(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(plugin.callValue(20, 0, instance.handle()), fxhost::kFail) << "null time record";
}

TEST_F(FrameTest, BadFramesLeaveTheClockOrTheCounterAlone) {
  ASSERT_TRUE(frameAt(100.0));
  // Handle 0 and HardwareWidth 0 fail before the clock is read.
  fxhost::setSimulatedTime(100.1);
  EXPECT_FALSE(instance.process(0, kWidth, kHeight, kWidth, kHeight, frame.framebuffer()));
  EXPECT_FALSE(instance.process(frame.inputTexture(), kWidth, kHeight, 0, kHeight,
                                frame.framebuffer()));
  ASSERT_TRUE(frameAt(100.2));
  EXPECT_NEAR(received().deltaTime, 0.2f, 1e-5) << "the failed frames did not touch the clock";
  EXPECT_EQ(received().frameIndex, 1.0f);
  // A zero-size viewport fails after the clock advanced, before the counter.
  ASSERT_TRUE(instance.resize(0, kHeight));
  EXPECT_FALSE(frameAt(100.3));
  ASSERT_TRUE(instance.resize(kWidth, kHeight));
  ASSERT_TRUE(frameAt(100.32));
  EXPECT_NEAR(received().deltaTime, 0.02f, 1e-5);
  EXPECT_EQ(received().frameIndex, 2.0f);
}

TEST_F(FrameTest, FrameInfoFields) {
  ASSERT_TRUE(instance.setBeat(128.0f, 0.5f));
  ASSERT_TRUE(instance.setParam(kMixIndex, 0.75f));
  ASSERT_TRUE(frameAt(100.0, 12, 6));
  const Received r = received();
  EXPECT_EQ(r.bpm, 128.0f);
  EXPECT_EQ(r.barPhase, 0.5f);
  EXPECT_EQ(r.maxU, 12.0f / 16.0f);
  EXPECT_EQ(r.maxV, 6.0f / 8.0f);
  EXPECT_EQ(r.width, float(kWidth));
  EXPECT_EQ(r.height, float(kHeight));
  EXPECT_EQ(r.mix, 0.75f);
  EXPECT_NE(r.maskTexture, 0.0f);
  EXPECT_EQ(r.hasSubject, 1.0f);
  EXPECT_EQ(r.inputTexture, float(frame.inputTexture()));
  EXPECT_EQ(r.framebuffer, float(frame.framebuffer()));
}

TEST_F(FrameTest, BeatInfoIsCheckedBeforeItIsKept) {
  const struct {
    const char* what;
    float bpm, barPhase;
    float keptBpm, keptPhase;
  } cases[] = {
      {"initial values", std::nanf(""), std::nanf(""), 120.0f, 0.0f},
      {"plain", 90.0f, 0.5f, 90.0f, 0.5f},
      {"bpm 0 ignored, phase 2.25 wraps", 0.0f, 2.25f, 90.0f, 0.25f},
      {"bpm 1000 ignored, phase -0.25 wraps", 1000.0f, -0.25f, 90.0f, 0.75f},
      {"bpm infinite ignored, phase 1e6 ignored", std::numeric_limits<float>::infinity(), 1e6f,
       90.0f, 0.75f},
      {"bpm 999, phase 999999.5 keeps its fraction", 999.0f, 999999.5f, 999.0f, 0.5f},
      {"phase 9e6 ignored", 60.0f, 9e6f, 60.0f, 0.5f},
      {"tiny negative phase wraps into [0, 1)", 60.0f, -1e-9f, 60.0f, 0.0f},
  };
  double t = 100.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(instance.setBeat(c.bpm, c.barPhase));
    ASSERT_TRUE(frameAt(t += 0.02));
    EXPECT_EQ(received().bpm, c.keptBpm);
    EXPECT_EQ(received().barPhase, c.keptPhase);
  }
}

TEST_F(FrameTest, LowMixCopiesTheUsedPartOfTheInput) {
  // Red where the used 8 x 4 part is (plus one texel of margin for the
  // filter), blue beyond it.
  std::vector<uint8_t> rgba(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &rgba[(y * kWidth + x) * 4];
      const bool used = x <= 8 && y <= 4;
      p[0] = used ? 255 : 0;
      p[2] = used ? 0 : 255;
      p[3] = 255;
    }
  frame.upload(rgba);
  const struct {
    float mix;
    bool copied;
  } cases[] = {{0.0f, true}, {0.002f, true}, {0.003f, false}, {1.0f, false}};
  double t = 100.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mix);
    ASSERT_TRUE(instance.setParam(kMixIndex, c.mix));
    fxhost::setSimulatedTime(t += 0.02);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.framebuffer());
    ASSERT_TRUE(instance.process(frame.inputTexture(), 8, 4, kWidth, kHeight, frame.framebuffer()));
    const std::vector<float> out = frame.readBackFloat();
    if (c.copied) {
      for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], 1.0f) << "pixel " << i / 4;
        ASSERT_EQ(out[i + 2], 0.0f) << "pixel " << i / 4;
      }
    } else {
      EXPECT_EQ(received().mix, c.mix) << "the look drew this frame";
    }
  }
}

TEST_F(FrameTest, CountingAndResumeThroughCopiedFrames) {
  const struct {
    float mix;
    float frameIndexSeen;  // -1: copy frame, the look sees nothing
    float resumes;
  } cases[] = {{1.0f, 0, 0}, {0.0f, -1, 0}, {0.0f, -1, 0}, {0.5f, 3, 1}, {0.5f, 4, 1},
               {0.001f, -1, 1}, {1.0f, 6, 2}};
  double t = 100.0;
  for (const auto& c : cases) {
    ASSERT_TRUE(instance.setParam(kMixIndex, c.mix));
    ASSERT_TRUE(frameAt(t += 0.02));
    if (c.frameIndexSeen < 0) continue;
    EXPECT_EQ(received().frameIndex, c.frameIndexSeen);
    EXPECT_EQ(received().resumes, c.resumes) << "frame " << c.frameIndexSeen;
  }
}

TEST_F(FrameTest, PersonFlagFollowsTheRoundedMode) {
  const struct {
    float person;
    float firstValue;  // 1 makes the test look decline the subject stage
    float flag;
  } cases[] = {{3.0f, 0.5f, 0}, {2.5f, 0.5f, 0}, {2.49f, 0.5f, 1}, {0.0f, 0.5f, 1},
               {2.0f, 1.0f, 0}};
  double t = 100.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.person);
    ASSERT_TRUE(instance.setParam(kPersonIndex, c.person));
    ASSERT_TRUE(instance.setParam(0, c.firstValue));
    ASSERT_TRUE(frameAt(t += 0.02));
    EXPECT_EQ(received().person, c.flag);
    EXPECT_NE(received().maskTexture, 0.0f);
  }
}

}  // namespace
