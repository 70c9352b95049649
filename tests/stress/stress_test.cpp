// Stress through plugMain with the shipping plug-in: hundreds of instances
// created, processed in every person mode, resized and destroyed in varying
// orders (including the orders hosts use: metadata before initialise,
// initialise after instantiate, deinitialise before destroy), destroyed while
// the worker is mid-analysis, sixteen at once, GL teardown and a new context,
// and the library unloaded and loaded again between instances. Afterwards the
// process is back at its baseline: resident memory (within a margin for the
// allocator), thread count, live GL objects, no GL error. Each case prints
// its figures.
//
// FX_STRESS_INSTANCES sets the number of instances of the long case (default
// 60). Unlike the other tests these keep Mesa's shader cache (in the build
// directory): compiling the same programs for every new instance would make
// the run several times longer and test nothing more.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl_context.h"
#include "thread_count.h"
#include "host.h"
#include "program_paths.h"

namespace {

constexpr uint32_t kMixIndex = 7;
constexpr uint32_t kPersonIndex = 8;
#ifndef FX_SANITIZER_BUILD
// Resident memory may grow this much without counting as a leak (measured
// after giving free heap pages back): llvmpipe keeps compiled shader
// variants, and the allocator's arenas fragment.
constexpr long kRssMarginKb = 24 * 1024;
#endif

// Host call codes used directly.
constexpr uint32_t kGetNumParameters = 4;
constexpr uint32_t kGetParameterName = 5;
constexpr uint32_t kGetParameterDefault = 6;
constexpr uint32_t kDeinitialise = 2;
constexpr uint32_t kInitialise = 34;

#if defined(__GLIBC__)
// glibc raises its mmap threshold each time a large mapped block is freed, so
// later large blocks (the networks' tensor storage, a few MB each) come from
// the heap and stay resident after they are freed: 15-30 MB that depends on
// the order of frees, not on what is still allocated. A fixed threshold keeps
// large blocks mapped and given back, so the figure shows what is held.
[[maybe_unused]] const bool kFixedMmapThreshold = mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1;
#endif

long residentKb() {
#if defined(__GLIBC__)
  malloc_trim(0);  // freed heap pages of every arena back to the system first
#endif
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Live GL objects of each kind, found by asking for every name up to a bound
// (names are small integers handed out from 1).
struct GlObjects {
  int textures = 0, buffers = 0, framebuffers = 0, programs = 0, shaders = 0, vertexArrays = 0,
      samplers = 0;
  bool operator==(const GlObjects& o) const {
    return textures == o.textures && buffers == o.buffers && framebuffers == o.framebuffers &&
           programs == o.programs && shaders == o.shaders && vertexArrays == o.vertexArrays &&
           samplers == o.samplers;
  }
  std::string text() const {
    char line[160];
    std::snprintf(line, sizeof line,
                  "%d textures, %d buffers, %d framebuffers, %d programs, %d shaders, %d vertex "
                  "arrays, %d samplers",
                  textures, buffers, framebuffers, programs, shaders, vertexArrays, samplers);
    return line;
  }
};

GlObjects liveGlObjects() {
  constexpr GLuint kBound = 8192;
  GlObjects n;
  for (GLuint name = 1; name < kBound; ++name) {
    n.textures += glIsTexture(name) == GL_TRUE;
    n.buffers += glIsBuffer(name) == GL_TRUE;
    n.framebuffers += glIsFramebuffer(name) == GL_TRUE;
    n.programs += glIsProgram(name) == GL_TRUE;
    n.shaders += glIsShader(name) == GL_TRUE;
    n.vertexArrays += glIsVertexArray(name) == GL_TRUE;
    n.samplers += glIsSampler(name) == GL_TRUE;
  }
  return n;
}

struct Figures {
  long rssKb;
  int threads;
  GlObjects objects;
};

Figures measure() { return {residentKb(), fxtest::steadyThreadCount(), liveGlObjects()}; }

void print(const char* what, const Figures& f) {
  std::printf("%-28s RSS %7.1f MB, %3d threads, %s\n", what, f.rssKb / 1024.0, f.threads,
              f.objects.text().c_str());
  std::fflush(stdout);
}

// Workers are joined by the destroy call itself; give the kernel a moment to
// drop finished threads from /proc before counting.
int settledThreadCount(int wanted) {
  int count = fxtest::threadCount();
  for (int i = 0; i < 50 && count != wanted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = fxtest::threadCount();
  }
  return count;
}

void expectBackAtBaseline(const Figures& baseline, const char* what) {
  const Figures after{residentKb(), settledThreadCount(baseline.threads), liveGlObjects()};
  print(what, after);
  EXPECT_EQ(after.threads, baseline.threads);
  EXPECT_TRUE(after.objects == baseline.objects)
      << "GL objects " << after.objects.text() << " (baseline " << baseline.objects.text() << ")";
#ifndef FX_SANITIZER_BUILD  // sanitizer allocators keep freed memory
  // The margin is set for llvmpipe, whose own share is small and steady.
  // Other drivers keep much more for themselves across contexts and
  // programs (zink over lavapipe about 2 MB per instance made and destroyed,
  // in buffer and pipeline caches the process cannot tell from its own), so
  // there the figure is printed and the llvmpipe run is the one that
  // guards the plug-in's memory.
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer && std::strncmp(renderer, "llvmpipe", 8) == 0)  // zink's names its Vulkan device
    EXPECT_LT(after.rssKb - baseline.rssKb, kRssMarginKb) << "resident memory grew";
  else
    std::printf("resident memory grew %.1f MB on %s: not checked on this driver\n",
                (after.rssKb - baseline.rssKb) / 1024.0, renderer ? renderer : "?");
#endif
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The host's side: an RGBA input with a bright figure and its framebuffer.
struct Host {
  fxhost::GlFrame frame;
  bool create(int w, int h) {
    if (!frame.create(w, h)) return false;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        const bool figure = x > w * 2 / 5 && x < w * 3 / 5 && y > h / 8 && y < h * 7 / 8;
        p[0] = figure ? 220 : static_cast<uint8_t>(x * 255 / w);
        p[1] = figure ? 190 : 50;
        p[2] = figure ? 170 : static_cast<uint8_t>(y * 255 / h);
        p[3] = 255;
      }
    frame.upload(rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
  }
};

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
    setenv("MESA_SHADER_CACHE_DIR", (std::string(FX_BINARY_DIR) + "/mesa-shader-cache").c_str(), 1);
    std::string error;
    ASSERT_TRUE(context.create(&error)) << error;
    fxhost::setSimulatedTime(clock);
    ASSERT_TRUE(plugin.load(FX_PLUGIN_PATH, &error)) << error;
    ASSERT_TRUE(host.create(96, 54));
    // One instance through every mode first: the driver, the network tables
    // and the allocator reach their working size before the baseline.
    fxhost::Instance warm;
    ASSERT_TRUE(warm.create(plugin, 96, 54, &error)) << error;
    for (int mode = 0; mode < 4; ++mode) {
      warm.setParam(kPersonIndex, static_cast<float>(mode));
      for (int i = 0; i < 4; ++i) frame(warm);
    }
    warm.destroy();
    // Hosts' queries before any instance exist; answered from the prototype.
    plugin.call(kGetNumParameters, 0);
  }
  void TearDown() override {
    host.frame.release();
    plugin.unload();
    context.destroy();
  }

  bool frame(fxhost::Instance& inst, uint32_t w = 96, uint32_t h = 54) {
    clock += 1.0 / 30.0;
    fxhost::setSimulatedTime(clock);
    glBindFramebuffer(GL_FRAMEBUFFER, host.frame.framebuffer());
    const bool drawn = inst.process(host.frame.inputTexture(), w, h, 96, 54, host.frame.framebuffer());
    std::string diff;
    EXPECT_TRUE(fxhost::checkGlBaseline(host.frame.framebuffer(), &diff)) << diff;
    return drawn;
  }

  double clock = 30.0;
  fxhost::GlContext context;
  fxhost::Plugin plugin;
  Host host;
};

TEST_F(StressTest, HundredsOfInstancesInVaryingOrders) {
  const char* configured = std::getenv("FX_STRESS_INSTANCES");
  const int total = configured ? std::max(1, std::atoi(configured)) : 60;
  const Figures baseline = measure();
  print("baseline", baseline);
  int made = 0, round = 0;
  long peakKb = baseline.rssKb;
  while (made < total) {
    const int count = std::min(1 + round % 4, total - made);
    // Host orders: some read metadata first, some initialise after
    // instantiating, some deinitialise before destroying.
    if (round % 3 == 0)
      for (uint32_t i = 0; i < 10; ++i) {
        plugin.call(kGetParameterName, i);
        plugin.call(kGetParameterDefault, i);
      }
    std::vector<fxhost::Instance> instances(static_cast<size_t>(count));
    std::string error;
    for (auto& inst : instances) {
      ASSERT_TRUE(inst.create(plugin, 96, 54, &error)) << error << " (instance " << made << ")";
      ++made;
    }
    if (round % 3 == 1) plugin.call(kInitialise, 0);
    const int frames = 1 + round % 6;
    for (int i = 0; i < frames; ++i)
      for (size_t k = 0; k < instances.size(); ++k) {
        fxhost::Instance& inst = instances[k];
        inst.setParam(kPersonIndex, static_cast<float>((round + k + i) % 4));
        inst.setParam(kMixIndex, (round + i) % 7 == 0 ? 0.0f : 1.0f);
        if ((round + i) % 5 == 2) inst.resize(37 + i, 91 - i);  // odd, changing sizes
        EXPECT_TRUE(frame(inst, 96 - i, 54));
        if ((round + i) % 5 == 2) inst.resize(96, 54);
      }
    peakKb = std::max(peakKb, residentKb());
    if (round % 3 == 2) plugin.call(kDeinitialise, 0);
    // Destroyed right after an analysis frame, in one of three orders.
    for (size_t k = 0; k < instances.size(); ++k) {
      const size_t n = instances.size();
      const size_t index = round % 3 == 0 ? k : round % 3 == 1 ? n - 1 - k : (k + n / 2) % n;
      EXPECT_TRUE(instances[index].destroy());
    }
    ++round;
  }
  std::printf("%d instances in %d rounds, peak RSS %.1f MB\n", made, round, peakKb / 1024.0);
  expectBackAtBaseline(baseline, "after");
}

TEST_F(StressTest, SixteenAtOnceWithAnalysesInFlight) {
  const Figures baseline = measure();
  print("baseline", baseline);
  std::vector<fxhost::Instance> instances(16);
  std::string error;
  for (auto& inst : instances) {
    ASSERT_TRUE(inst.create(plugin, 96, 54, &error)) << error;
    inst.setParam(kPersonIndex, 1.0f);  // AI Person: each runs its worker
  }
  for (int i = 0; i < 6; ++i)
    for (auto& inst : instances) EXPECT_TRUE(frame(inst));
  const Figures busy = measure();
  print("16 instances", busy);
  EXPECT_GT(busy.threads, baseline.threads);
  for (size_t k = 0; k < instances.size(); ++k) EXPECT_TRUE(instances[(k * 7) % 16].destroy());
  expectBackAtBaseline(baseline, "after");
}

// GL teardown on one context, then instances on a new one, then the library
// unloaded and loaded again between instances.
TEST_F(StressTest, NewContextAndReloadedLibrary) {
  std::string error;
  {
    fxhost::Instance inst;
    ASSERT_TRUE(inst.create(plugin, 96, 54, &error)) << error;
    inst.setParam(kPersonIndex, 1.0f);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame(inst));
    EXPECT_TRUE(inst.destroy());
  }
  host.frame.release();
  context.destroy();
  ASSERT_TRUE(context.create(&error)) << error;
  ASSERT_TRUE(host.create(96, 54));
  const Figures baseline = measure();
  print("new context", baseline);
  for (int round = 0; round < 6; ++round) {
    fxhost::Instance inst;
    ASSERT_TRUE(inst.create(plugin, 96, 54, &error)) << error;
    inst.setParam(kPersonIndex, static_cast<float>(round % 4));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame(inst));
    EXPECT_TRUE(inst.destroy());
    plugin.unload();
    ASSERT_TRUE(plugin.load(FX_PLUGIN_PATH, &error)) << error;
  }
  expectBackAtBaseline(baseline, "after 6 reloads");
}

}  // namespace
