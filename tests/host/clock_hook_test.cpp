// The shipping plug-in reads its own steady clock: a host process that
// exports a function named qorfx_host_clock_ns (which earlier builds looked
// up in the host) cannot replace it. The test builds of a plug-in take the
// host's clock only when fxhost hands it over through their own export.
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

#if defined(_WIN32)
#define FX_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define FX_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A clock that stands still: what a host exporting this name would impose.
FX_TEST_EXPORT int64_t qorfx_host_clock_ns() { return 5'000'000'000; }

namespace {

// Draws frames of a fixed picture 300 ms apart (real time) and gives the
// last two read-backs.
void twoFramesApart(const char* path, bool* takesHostClock, std::vector<uint8_t>* first,
                    std::vector<uint8_t>* second) {
  constexpr int kW = 160, kH = 90;
  fxhost::GlContext context;
  std::string error;
  ASSERT_TRUE(context.create(&error)) << error;
  fxhost::Plugin plugin;
  ASSERT_TRUE(plugin.load(path, &error)) << error;
  *takesHostClock = plugin.takesHostClock();
  fxhost::GlFrame frame;
  ASSERT_TRUE(frame.create(kW, kH));
  std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>((i * 37) % 251);
  frame.upload(picture);
  fxhost::Instance instance;
  ASSERT_TRUE(instance.create(plugin, kW, kH, &error)) << error;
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

TEST(ClockHook, AHostExportingTheOldHookNameDoesNotStopTheShippingClock) {
  bool takesHostClock = true;
  std::vector<uint8_t> first, second;
  twoFramesApart(FX_SHIPPING_PLUGIN_PATH, &takesHostClock, &first, &second);
  EXPECT_FALSE(takesHostClock);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second) << "the shipping plug-in's clock stood still with the host's";
}

TEST(ClockHook, ATestBuildOnAStandingSimulatedClockDrawsTheSameFrame) {
  fxhost::setSimulatedTime(7.0);
  bool takesHostClock = false;
  std::vector<uint8_t> first, second;
  twoFramesApart(FX_PLUGIN_PATH, &takesHostClock, &first, &second);
  fxhost::useRealClock();
  EXPECT_TRUE(takesHostClock);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

}  // namespace
