// The headless host drives a plug-in that is not ours the way a real host
// does: sdk_style_mixer.cpp draws into whatever framebuffer is bound, within
// the viewport the host set, mixes two inputs, has text, file, integer, hue
// and option rows, and counts the calls it gets. Through fxhost and through
// the qorfx-host command line.
#include <GL/glew.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

namespace {

// The values are the mixer's parameter numbers: they index the list from params() and go to
// setParam and getParam as they are, so their order must stay that of the mixer's own parameters.
enum : uint32_t { kAmount, kLabel, kHue, kCount, kMode, kClip, kTime };

// The mixer's call counter, through a handle of our own (which also keeps
// the library loaded after the host unloads it).
class CallCounter {
 public:
  // Opening the same path again gives the library already in the process, so the counter read here
  // is the one the plug-in under test raises. If the library or the symbol is not found, calls_
  // stays null and valid() is false.
  CallCounter() {
    handle_ = dlopen(SDK_STYLE_MIXER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_) calls_ = reinterpret_cast<int (*)(uint32_t)>(dlsym(handle_, "sdkStyleCalls"));
  }
  ~CallCounter() {
    if (handle_) dlclose(handle_);
  }
  bool valid() const { return calls_ != nullptr; }
  // Without the symbol each code gives -1, so a check such as "one more than before" fails instead
  // of calling through null.
  int operator()(uint32_t code) const { return calls_ ? calls_(code) : -1; }

 private:
  void* handle_ = nullptr;
  int (*calls_)(uint32_t) = nullptr;
};

TEST(HeadlessHost, ReadsEveryParameterAsAHostDoes) {
  fxhost::Plugin plugin;
  std::string error;
  ASSERT_TRUE(plugin.load(SDK_STYLE_MIXER_PATH, &error)) << error;
  EXPECT_EQ(plugin.info().type, 2u);
  const std::vector<fxhost::ParamInfo> params = plugin.params();
  // An ASSERT, because the lines below index the vector up to kTime (6) and would read past the
  // end of a shorter one.
  ASSERT_EQ(params.size(), 7u);
  EXPECT_EQ(params[kLabel].type, 100u);
  EXPECT_EQ(params[kLabel].defaultText, "hello");
  EXPECT_EQ(params[kClip].type, 14u);
  EXPECT_EQ(params[kClip].defaultText, "none.mov");
  EXPECT_EQ(params[kHue].type, 200u);
  EXPECT_FLOAT_EQ(params[kHue].defaultValue, 0.25f);
  EXPECT_FLOAT_EQ(params[kCount].rangeMin, 1.0f);
  EXPECT_FLOAT_EQ(params[kCount].rangeMax, 8.0f);
  EXPECT_FLOAT_EQ(params[kCount].defaultValue, 3.0f);
  ASSERT_EQ(params[kMode].options.size(), 2u);
  EXPECT_EQ(params[kMode].options[1], "High");
  // An option carries a value of its own besides its position: "High" is at index 1 but stands for
  // 20.
  EXPECT_FLOAT_EQ(params[kMode].optionValues[1], 20.0f);
  EXPECT_EQ(params[kAmount].group, "Mixer");
  EXPECT_FALSE(params[kTime].visible);
}

TEST(HeadlessHost, InitialisesAndDeinitialisesTheLibrary) {
  CallCounter calls;
  ASSERT_TRUE(calls.valid());
  // The counts run on for as long as the library stays loaded, so the test compares with these
  // starting values, not with zero.
  const int initialised = calls(34), deinitialised = calls(2);
  {
    fxhost::Plugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.load(SDK_STYLE_MIXER_PATH, &error)) << error;
    EXPECT_EQ(calls(34), initialised + 1);
    EXPECT_EQ(calls(2), deinitialised);
  }
  // The plug-in went out of scope at the brace above, which unloaded it. The counter can still be
  // called because its own handle keeps the library in memory.
  EXPECT_EQ(calls(2), deinitialised + 1) << "unloading sends deinitialise (2)";
}

class HeadlessHostFrames : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, on whatever was set up by
  // then.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context.create(&error)) << error;
    ASSERT_TRUE(plugin.load(SDK_STYLE_MIXER_PATH, &error)) << error;
  }
  // What was made last goes first: the instance before the plug-in whose code it uses, and the GL
  // context after everything that holds GL objects. The simulated clock outlives the fixture, so
  // it is put back for the next test.
  void TearDown() override {
    instance.destroy();
    frame.release();
    plugin.unload();
    fxhost::useRealClock();
    context.destroy();
  }
  // Paints one input in a single opaque colour. The size comes from the frame, so frame.create
  // must come first.
  void fill(int input, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba(static_cast<size_t>(frame.width()) * frame.height() * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = 255;
    }
    frame.upload(rgba, input);
  }

  // Declared first and so destroyed last, which keeps the library loaded while the other members
  // are torn down.
  CallCounter calls;
  fxhost::GlContext context;
  fxhost::Plugin plugin;
  fxhost::GlFrame frame;
  fxhost::Instance instance;
};

TEST_F(HeadlessHostFrames, TwoInputsDrawnIntoItsFramebufferInsideItsViewport) {
  constexpr int kW = 16, kH = 8;
  ASSERT_TRUE(frame.create(kW, kH, false, 2));
  ASSERT_EQ(frame.inputs().size(), 2u);
  fill(0, 255, 0, 0);
  fill(1, 0, 0, 255);
  std::string error;
  ASSERT_TRUE(instance.create(plugin, fxhost::HostViewport{4, 2, 8, 4}, &error)) << error;
  ASSERT_TRUE(instance.setParam(kAmount, 0.5f));
  // Whatever the context had bound before, the frame goes to the host's
  // framebuffer: the host binds it and sets its viewport before the call.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // A viewport left at this size would let the mixer draw a single pixel at most, and the loop
  // below would notice.
  glViewport(0, 0, 1, 1);
  ASSERT_TRUE(instance.process(frame.inputs(), frame.framebuffer()));
  std::string diff;
  EXPECT_TRUE(fxhost::checkGlBaseline(frame.framebuffer(), &diff)) << diff;
  const std::vector<uint8_t> out = frame.readBack();
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
      const uint8_t* p = &out[(static_cast<size_t>(y) * kW + x) * 4];
      // The viewport {4, 2, 8, 4} is x, y, width, height: columns 4 to 11 and rows 2 to 5.
      const bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
      if (inside) {
        // Half of 255 is 127.5, which may round either way, hence the tolerance of 1.
        EXPECT_NEAR(p[0], 128, 1);
        EXPECT_EQ(p[1], 0);
        EXPECT_NEAR(p[2], 128, 1);
        EXPECT_EQ(p[3], 255);
      } else {
        // The mixer writes alpha 255 where it draws, so alpha 0 shows that nothing was drawn
        // outside the viewport.
        EXPECT_EQ(p[3], 0);
      }
    }
  }
}

TEST_F(HeadlessHostFrames, SendsTheTimeWithEveryFrameUnlessToldNot) {
  ASSERT_TRUE(frame.create(4, 4, false, 2));
  std::string error;
  ASSERT_TRUE(instance.create(plugin, 4, 4, &error)) << error;
  const int sent = calls(20);
  fxhost::setSimulatedTime(12.5);
  ASSERT_TRUE(instance.process(frame.inputs(), frame.framebuffer()));
  EXPECT_FLOAT_EQ(instance.getParam(kTime), 12.5f);
  fxhost::setSimulatedTime(13.0);
  ASSERT_TRUE(instance.process(frame.inputs(), frame.framebuffer()));
  EXPECT_FLOAT_EQ(instance.getParam(kTime), 13.0f);
  // One call of function 20 for each of the two frames; the third frame, drawn with sending
  // switched off, must leave the count there.
  EXPECT_EQ(calls(20), sent + 2);
  instance.setSendsTime(false);
  ASSERT_TRUE(instance.process(frame.inputs(), frame.framebuffer()));
  EXPECT_EQ(calls(20), sent + 2);
}

// --- the command line ---------------------------------------------------------

std::string run(const std::string& command, int* status) {
  // If the pipe cannot be opened, status is left alone, so callers start it at -1 to make their
  // check for 0 fail. Error output is merged in, so a failed check can print it.
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

TEST(HeadlessHostCommand, InfoShowsEveryTypeWithRangesAndOptionValues) {
  int status = -1;
  const std::string out =
      run(std::string("'") + QORFX_HOST_PATH + "' info '" + SDK_STYLE_MIXER_PATH + "'", &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* wanted : {"type:        mixer", "Label      text       default \"hello\"",
                             "Clip       file       default \"none.mov\"", "Hue        hue",
                             "Count      integer    default 3     range 1..8",
                             "options Low = 10 | High = 20", "Time", "hidden"})
    EXPECT_NE(out.find(wanted), std::string::npos) << "missing \"" << wanted << "\" in\n" << out;
  // This searches the whole output, error output included, so the word may not turn up in a
  // printed name or path either.
  EXPECT_EQ(out.find("other"), std::string::npos) << out;
}

// Writes a binary PPM of one colour, three bytes a pixel after the text header. A file that cannot
// be opened gives false.
bool writePpm(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << w << " " << h << "\n255\n";
  for (int i = 0; i < w * h; ++i) file << static_cast<char>(r) << static_cast<char>(g) << static_cast<char>(b);
  return static_cast<bool>(file);
}

TEST(HeadlessHostCommand, RendersAnSdkStyleMixerFromTwoPictures) {
  const std::string dir = ::testing::TempDir();
  const std::string red = dir + "/hh_red.ppm", blue = dir + "/hh_blue.ppm", out = dir + "/hh_out.pam";
  ASSERT_TRUE(writePpm(red, 8, 6, 255, 0, 0));
  ASSERT_TRUE(writePpm(blue, 8, 6, 0, 0, 255));
  // A picture left by an earlier run must not pass for this one's.
  std::remove(out.c_str());
  int status = -1;
  const std::string log = run(std::string("'") + QORFX_HOST_PATH + "' render '" +
                                  SDK_STYLE_MIXER_PATH + "' '" + red + "' '" + out +
                                  "' --frames 2 --second '" + blue + "' --set Amount=0.25",
                              &status);
  ASSERT_EQ(status, 0) << log;
  std::ifstream file(out, std::ios::binary);
  std::string header, line;
  // The PAM header is lines of text up to ENDHDR. getline also takes that line's newline, so the
  // read below starts at the first pixel byte.
  while (std::getline(file, line)) {
    header += line + "\n";
    if (line == "ENDHDR") break;
  }
  ASSERT_NE(header.find("WIDTH 8\nHEIGHT 6\nDEPTH 4"), std::string::npos) << header;
  std::vector<unsigned char> pixels(8 * 6 * 4);
  // Fails if fewer than 8 * 6 * 4 = 192 bytes follow the header.
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size())));
  for (size_t i = 0; i < pixels.size(); i += 4) {
    SCOPED_TRACE("pixel " + std::to_string(i / 4));
    // Amount is the second picture's share: red keeps 0.75 * 255 = 191.25 and blue gets 0.25 * 255
    // = 63.75, so swapped inputs would fail.
    EXPECT_NEAR(pixels[i], 191, 1);
    EXPECT_EQ(pixels[i + 1], 0);
    EXPECT_NEAR(pixels[i + 2], 64, 1);
    EXPECT_EQ(pixels[i + 3], 255);
  }
}

}  // namespace
