// A host that loads the shipping plug-in, runs an instance whose analysis
// worker is busy on a real photo, destroys it and unloads the library, over
// and over (twenty times on Windows, where unloading is FreeLibrary; the
// Windows suite runs it under Wine). Workers are joined when the instance is
// destroyed, and the library pins itself once a worker has started, so the
// unload never pulls the code from under a thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "fixture_files.h"
#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

namespace {

// Whether the library at `path` is still mapped in this process.
bool libraryStillLoaded(const std::string& path) {
#if defined(_WIN32)
  const std::string name = path.substr(path.find_last_of("/\\") + 1);
  const std::wstring wide(name.begin(), name.end());
  return GetModuleHandleW(wide.c_str()) != nullptr;
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
#endif
}

// The fixture photo as the host uploads it: RGBA, bottom row first.
bool photoBottomFirst(int* w, int* h, std::vector<uint8_t>* rgba) {
  std::vector<uint8_t> rgb;
  if (!fxtest::readPpm(std::string(FX_SOURCE_DIR) + "/tests/fixtures/subject/bar55_384x216.ppm", w,
                       h, &rgb))
    return false;
  rgba->resize(static_cast<size_t>(*w) * *h * 4);
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) {
      const uint8_t* in = &rgb[(static_cast<size_t>(*h - 1 - y) * *w + x) * 3];
      uint8_t* out = &(*rgba)[(static_cast<size_t>(y) * *w + x) * 4];
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 255;
    }
  return true;
}

// Twenty cycles where unloading is FreeLibrary (the case the pinning is for);
// five on Linux, where the same code path is cheaper to show.
#if defined(_WIN32)
constexpr int kCycles = 20;
#else
constexpr int kCycles = 5;
#endif

TEST(ReloadCycle, LoadInstantiateProcessDestroyUnloadRepeatedly) {
  fxhost::GlContext context;
  std::string error;
  ASSERT_TRUE(context.create(&error)) << error;
  int w = 0, h = 0;
  std::vector<uint8_t> photo;
  ASSERT_TRUE(photoBottomFirst(&w, &h, &photo));
  fxhost::GlFrame frame;
  ASSERT_TRUE(frame.create(w, h));
  frame.upload(photo);

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    fxhost::Plugin plugin;
    ASSERT_TRUE(plugin.load(FX_PLUGIN_PATH, &error)) << error;
    {
      fxhost::Instance instance;
      ASSERT_TRUE(instance.create(plugin, static_cast<uint32_t>(w), static_cast<uint32_t>(h), &error))
          << error;
      ASSERT_TRUE(instance.setOption("Person", "AI Person"));
      // Frames a little more than 1/30 s apart: reduced frames go to the
      // worker, which is usually still analysing one when the instance goes.
      for (int f = 0; f < 4; ++f) {
        ASSERT_TRUE(instance.process(frame.inputTexture(), static_cast<uint32_t>(w),
                                     static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                                     static_cast<uint32_t>(h), frame.framebuffer()));
        std::this_thread::sleep_for(std::chrono::milliseconds(35));
      }
      ASSERT_TRUE(instance.destroy());
    }
    EXPECT_TRUE(plugin.lines().empty()) << plugin.lines().front();
    plugin.unload();
    // The first worker pinned the library: it stays mapped after the unload.
    EXPECT_TRUE(libraryStillLoaded(FX_PLUGIN_PATH));
  }
  frame.release();
}

}  // namespace
