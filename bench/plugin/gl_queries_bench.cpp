// GL state queries the plug-in makes per frame, counted through plugMain.
//
// On drivers with a threaded front end (NVIDIA's "threaded optimisation",
// Mesa's glthread) every glGet*, glIsEnabled, glIsTexture and glGetError
// waits until the driver thread has caught up, so the count matters more
// than the calls' own cost. This program defines those entry points itself
// (the executable exports them, and the dynamic linker binds the plug-in's
// calls to the executable's definitions first), counts the calls made
// inside ProcessOpenGL and forwards each one to the GL library.
//
// It prints the queries per frame in "AI Person" (frames with and without a
// read-back or a mask upload alike, over 300 frames at 30 fps of real time,
// so that results arrive) and in "Whole Frame", by entry point; and the time
// to create an instance, the first of the process and a second one.
//
// Run: MESA_SHADER_CACHE_DISABLE=true build/bench/plugin/gl_queries_bench
#include <GL/glew.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gl_context.h"
#include "host.h"
#include "media.h"
#include "program_paths.h"

namespace {

enum Query { kGetIntegerv, kGetFloatv, kGetBooleanv, kIsEnabled, kIsTexture, kGetError, kQueries };
const char* const kQueryNames[kQueries] = {"glGetIntegerv", "glGetFloatv", "glGetBooleanv",
                                           "glIsEnabled",   "glIsTexture", "glGetError"};
bool counting = false;
long counts[kQueries] = {};

template <typename F>
F next(const char* name) {
  static_assert(sizeof(F) == sizeof(void*), "function pointer");
  void* p = dlsym(RTLD_NEXT, name);
  F f;
  std::copy(reinterpret_cast<const char*>(&p), reinterpret_cast<const char*>(&p) + sizeof p,
            reinterpret_cast<char*>(&f));
  return f;
}

void count(Query q) {
  if (counting) ++counts[q];
}

}  // namespace

// Default visibility: the project builds with hidden symbols.
#define FX_EXPORTED __attribute__((visibility("default")))

extern "C" {
FX_EXPORTED void glGetIntegerv(GLenum name, GLint* data) {
  static const auto f = next<void (*)(GLenum, GLint*)>("glGetIntegerv");
  count(kGetIntegerv);
  f(name, data);
}
FX_EXPORTED void glGetFloatv(GLenum name, GLfloat* data) {
  static const auto f = next<void (*)(GLenum, GLfloat*)>("glGetFloatv");
  count(kGetFloatv);
  f(name, data);
}
FX_EXPORTED void glGetBooleanv(GLenum name, GLboolean* data) {
  static const auto f = next<void (*)(GLenum, GLboolean*)>("glGetBooleanv");
  count(kGetBooleanv);
  f(name, data);
}
FX_EXPORTED GLboolean glIsEnabled(GLenum cap) {
  static const auto f = next<GLboolean (*)(GLenum)>("glIsEnabled");
  count(kIsEnabled);
  return f(cap);
}
FX_EXPORTED GLboolean glIsTexture(GLuint texture) {
  static const auto f = next<GLboolean (*)(GLuint)>("glIsTexture");
  count(kIsTexture);
  return f(texture);
}
FX_EXPORTED GLenum glGetError() {
  static const auto f = next<GLenum (*)()>("glGetError");
  count(kGetError);
  return f();
}
}

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 300;

bool run(const char* mode, std::string* error) {
  fxmedia::Image photo, big;
  if (!fxmedia::readImage(std::string(FX_SOURCE_DIR) + "/tests/fixtures/e2e/bar55.png", &photo, error) ||
      !fxmedia::scaleImage(photo, kWidth, kHeight, &big, error))
    return false;
  fxmedia::premultiply(&big);
  fxmedia::flipRows(&big);
  fxhost::Plugin plugin;
  if (!plugin.load(FX_PLUGIN_PATH, error)) return false;
  fxhost::GlFrame frame;
  if (!frame.create(kWidth, kHeight)) {
    *error = "cannot create the host frame";
    return false;
  }
  frame.upload(big.rgba);
  // Instance creation, the first in this process and one more (its programs
  // from the stored binaries where the driver offers them).
  using Clock = std::chrono::steady_clock;
  const Clock::time_point c0 = Clock::now();
  fxhost::Instance instance;
  if (!instance.create(plugin, kWidth, kHeight, error)) return false;
  const Clock::time_point c1 = Clock::now();
  fxhost::Instance second;
  if (!second.create(plugin, kWidth, kHeight, error)) return false;
  const Clock::time_point c2 = Clock::now();
  second.destroy();
  std::printf("%-12s  instance creation %.1f ms, another %.1f ms\n", mode,
              std::chrono::duration<double, std::milli>(c1 - c0).count(),
              std::chrono::duration<double, std::milli>(c2 - c1).count());
  if (!instance.setOption("Person", mode)) {
    *error = std::string("cannot set Person to ") + mode;
    return false;
  }
  std::fill(counts, counts + kQueries, 0L);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    glBindFramebuffer(GL_FRAMEBUFFER, frame.framebuffer());
    counting = true;
    instance.process(frame.inputTexture(), kWidth, kHeight, kWidth, kHeight, frame.framebuffer());
    counting = false;
    glFinish();  // the host's frame completes, as a swap would make it
    std::this_thread::sleep_until(start + std::chrono::microseconds(33333 * (i + 1)));
  }
  long total = 0;
  std::printf("%-12s", mode);
  for (int q = 0; q < kQueries; ++q) {
    std::printf("  %s %.2f", kQueryNames[q], static_cast<double>(counts[q]) / kFrames);
    total += counts[q];
  }
  std::printf("  | all %.2f per frame\n", static_cast<double>(total) / kFrames);
  instance.destroy();
  frame.release();
  plugin.unload();
  return true;
}

}  // namespace

int main() {
  fxhost::GlContext context;
  std::string error;
  if (!context.create(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  {
    // What the driver prefers for reading an RGBA8 framebuffer (the
    // plug-in reads back in B, G, R, A order when this says so).
    fxhost::GlFrame probe;
    GLint format = 0, type = 0;
    if (probe.create(4, 4)) {
      glBindFramebuffer(GL_FRAMEBUFFER, probe.framebuffer());
      glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
      glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      probe.release();
    }
    std::printf("%s: preferred read format 0x%x, type 0x%x (GL_BGRA 0x80e1, GL_RGBA 0x1908)\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)), format, type);
  }
  for (const char* mode : {"AI Person", "Whole Frame"}) {
    if (!run(mode, &error)) {
      std::fprintf(stderr, "%s: %s\n", mode, error.c_str());
      return 1;
    }
  }
  return 0;
}
