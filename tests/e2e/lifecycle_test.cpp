// Instances of the plug-in under a running analysis worker, through plugMain:
// destroyed while frames are in flight or being analysed, created and
// destroyed many times in a row, two instances processing in turn, and the
// library unloaded and loaded again after its instances are gone. No crash,
// no hang, no thread left behind, and results still right afterwards.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "hosted_plugin_test.h"
#include "gl_context.h"
#include "host.h"
#include "program_paths.h"
#include "thread_count.h"

namespace {

constexpr int kMaxFrames = 3000;
constexpr double kMinIou = 0.95;

class LifecycleTest : public e2e::HostedPluginTest {
 protected:
  LifecycleTest() : HostedPluginTest(FX_MASK_LOOK_PATH, 20.0) {}
  void SetUp() override {
    HostedPluginTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(e2e::loadPicture("bar55.png", &bar55, &error)) << error;
    ASSERT_TRUE(e2e::loadPgm("bar55.ref_mask.pgm", &bar55Reference, &error)) << error;
    ASSERT_TRUE(e2e::loadPicture("astronaut.png", &astronaut, &error)) << error;
    ASSERT_TRUE(e2e::loadPgm("astronaut.ref_mask.pgm", &astronautReference, &error)) << error;
  }
  // A new instance on bar55 still delivers the right mask.
  void expectFreshInstanceWorks() {
    e2e::Session session;
    std::string error;
    ASSERT_TRUE(session.open(plugin, bar55, "AI Person", &error)) << error;
    int frames = 0;
    const e2e::Received r = e2e::runUntilPerson(session, &clock, kMaxFrames, &frames);
    EXPECT_LT(frames, kMaxFrames);
    EXPECT_GE(e2e::iou(e2e::resample(r.mask, bar55Reference.width, bar55Reference.height),
                       bar55Reference),
              kMinIou);
    session.close();
  }

  e2e::Picture bar55, astronaut;
  e2e::Mask bar55Reference, astronautReference;
};

// Destroying after 1 to 8 frames with no pause catches the instance with a
// read-back in flight, a frame waiting in the hand-off, and the network
// running. Each destroy must join the worker: the thread count is back where
// it was before the instance, every time.
TEST_F(LifecycleTest, DestroyWithWorkInFlightLeavesNoThread) {
  const int baseline = fxtest::steadyThreadCount();
  const int frameCounts[] = {1, 2, 3, 4, 6, 8};
  for (int round = 0; round < 2; ++round) {
    for (int frames : frameCounts) {
      e2e::Session session;
      std::string error;
      ASSERT_TRUE(session.open(plugin, round % 2 ? astronaut : bar55, "AI Person", &error)) << error;
      for (int i = 0; i < frames; ++i) {
        clock += 1.0 / 30.0;
        ASSERT_TRUE(session.process(clock));
      }
      EXPECT_TRUE(session.destroy());
      session.close();
      EXPECT_EQ(fxtest::steadyThreadCount(), baseline) << "after " << frames << " frames, round " << round;
    }
  }
  expectFreshInstanceWorks();
}

// Many instances alive at once, each with its own worker, then destroyed in
// creation order and in reverse.
TEST_F(LifecycleTest, ManyInstancesCreatedAndDestroyed) {
  const int baseline = fxtest::steadyThreadCount();
  constexpr int kCount = 4;
  for (bool reverse : {false, true}) {
    e2e::Session sessions[kCount];
    std::string error;
    for (auto& s : sessions) ASSERT_TRUE(s.open(plugin, bar55, "AI Person", &error)) << error;
    for (int frame = 0; frame < 4; ++frame) {
      clock += 1.0 / 30.0;
      for (auto& s : sessions) ASSERT_TRUE(s.process(clock));
    }
    EXPECT_GT(fxtest::steadyThreadCount(), baseline) << "the instances run no workers";
    for (int i = 0; i < kCount; ++i) sessions[reverse ? kCount - 1 - i : i].close();
    EXPECT_EQ(fxtest::steadyThreadCount(), baseline);
  }
  expectFreshInstanceWorks();
}

// Two instances on different pictures, one frame each in turn: each gets its
// own picture's mask (nothing of one stage leaks into the other).
TEST_F(LifecycleTest, TwoInstancesInTurnKeepTheirOwnMasks) {
  e2e::Session a, b;
  std::string error;
  ASSERT_TRUE(a.open(plugin, bar55, "AI Person", &error)) << error;
  ASSERT_TRUE(b.open(plugin, astronaut, "AI Person", &error)) << error;
  bool doneA = false, doneB = false;
  e2e::PersonSettled settledA, settledB;
  e2e::Received ra, rb;
  for (int i = 0; i < kMaxFrames && !(doneA && doneB); ++i) {
    clock += 1.0 / 30.0;
    ASSERT_TRUE(a.process(clock));
    ra = a.received();
    ASSERT_TRUE(b.process(clock));
    rb = b.received();
    doneA = settledA(ra.mask) || doneA;
    doneB = settledB(rb.mask) || doneB;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(doneA && doneB);
  // A few more rounds so that each stage has taken several results.
  for (int i = 0; i < 30; ++i) {
    clock += 1.0 / 30.0;
    ASSERT_TRUE(a.process(clock));
    ASSERT_TRUE(b.process(clock));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ra = a.received();
  rb = b.received();
  EXPECT_GE(e2e::iou(e2e::resample(ra.mask, bar55Reference.width, bar55Reference.height),
                     bar55Reference),
            kMinIou);
  EXPECT_GE(e2e::iou(e2e::resample(rb.mask, astronautReference.width, astronautReference.height),
                     astronautReference),
            kMinIou);
  a.close();
  b.close();
}

// The host unloads the library after destroying an instance whose worker was
// busy, then loads it again and carries on.
TEST_F(LifecycleTest, UnloadAndReloadAfterDestroy) {
  for (int round = 0; round < 3; ++round) {
    e2e::Session session;
    std::string error;
    ASSERT_TRUE(session.open(plugin, bar55, "AI Person", &error)) << error;
    for (int i = 0; i < 3; ++i) {
      clock += 1.0 / 30.0;
      ASSERT_TRUE(session.process(clock));
    }
    session.close();
    plugin.unload();
    ASSERT_TRUE(plugin.load(FX_MASK_LOOK_PATH, &error)) << error;
  }
  expectFreshInstanceWorks();
}

}  // namespace
