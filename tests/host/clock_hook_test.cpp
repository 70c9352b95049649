// The plug-in's frame clock: the host's time when the host sends it with each
// frame (function 20), its own steady clock when the host sends none. A host
// process that exports a function named qorfx_host_clock_ns (which earlier
// builds looked up in the host) has no say either way.
//
// Seen through the ASCII look: with "Flicker" at 100 % the glyphs change
// several times a second, so two frames drawn 300 ms apart differ when the
// plug-in's clock runs, and are identical when its clock stands still.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

#if defined(_WIN32)
#define FX_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define FX_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A clock that stands still: what a host exporting this name would impose.
FX_TEST_EXPORT int64_t qorfx_host_clock_ns() { return 5'000'000'000; }

namespace {

// Draws frames of a fixed picture 300 ms apart (real time) and gives the
// last two read-backs. sendsTime: the host sends its time with each frame.
void twoFramesApart(bool sendsTime, std::vector<uint8_t>* first, std::vector<uint8_t>* second) {
  constexpr int kW = 160, kH = 90;
  fxhost::GlContext context;
  std::string error;
  ASSERT_TRUE(context.create(&error)) << error;
  fxhost::Plugin plugin;
  ASSERT_TRUE(plugin.load(FX_PLUGIN_PATH, &error)) << error;
  fxhost::GlFrame frame;
  ASSERT_TRUE(frame.create(kW, kH));
  std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>((i * 37) % 251);
  frame.upload(picture);
  fxhost::Instance instance;
  ASSERT_TRUE(instance.create(plugin, kW, kH, &error)) << error;
  instance.setSendsTime(sendsTime);
  ASSERT_TRUE(instance.setOption("Person", "Whole Frame"));
  ASSERT_TRUE(instance.setParamByName("Flicker", 1.0f));
  auto draw = [&](std::vector<uint8_t>* out) {
    ASSERT_TRUE(instance.process(frame.inputTexture(), kW, kH, kW, kH, frame.framebuffer()));
    if (out) *out = frame.readBack();
  };
  // The first frame and the first read-back of the host frame are slow on
  // some drivers (zink compiles its read path on first use: over 0.7 s with
  // the shader cache off); done once before the timed pair, so that the pair
  // stays within one run (a pause over 1 s starts a new run at time 0).
  std::vector<uint8_t> warmUp;
  draw(&warmUp);
  draw(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  draw(second);
  ASSERT_TRUE(instance.destroy());
  frame.release();
}

TEST(FrameClock, WithoutTheHostsTimeThePluginsOwnClockRuns) {
  fxhost::setSimulatedTime(7.0);  // not sent: the plug-in must not stand still
  std::vector<uint8_t> first, second;
  twoFramesApart(false, &first, &second);
  fxhost::useRealClock();
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second) << "the plug-in's own clock stood still";
}

TEST(FrameClock, TheHostsStandingTimeHoldsTheFrame) {
  fxhost::setSimulatedTime(7.0);  // sent with every frame through function 20
  std::vector<uint8_t> first, second;
  twoFramesApart(true, &first, &second);
  fxhost::useRealClock();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second) << "the plug-in ran on its own clock while the host's stood";
}

}  // namespace
