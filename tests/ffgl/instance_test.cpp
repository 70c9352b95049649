// Instances as a host drives them through plugMain on a real headless GL
// context: creation with defaults, parameter set/get/display, frames, resize,
// destruction, the failure paths and bad instance calls. After every call that
// may touch GL the host checks the GL baseline.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

namespace {

// Tests a loaded plug-in library through raw function codes and through the Instance wrapper. A
// single GL context serves the whole suite, while each test loads its own Plugin and creates its
// instances as locals, so they go out of scope before the library object does. Value checks mostly
// run as tables on one instance, where a row sees what earlier rows stored. Because the context is
// shared, a test that binds a framebuffer has to put 0 back before it ends.
constexpr uint32_t kFail = fxhost::kFail;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class InstanceTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The context lives in a static pointer because a static
  // function has no fixture object to store it in.
  static void SetUpTestSuite() {
    context = new fxhost::GlContext();
    std::string error;
    ASSERT_TRUE(context->create(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete context;
    context = nullptr;
  }

  // Dropping the lines logged while loading means plugin.lines() later holds only what the test
  // itself caused; the failing-creation test counts on this when it expects exactly one line. A
  // failed ASSERT here returns from load() only, not from the calling test.
  void load(const char* path) {
    std::string error;
    ASSERT_TRUE(plugin.load(path, &error)) << error;
    plugin.clearLines();
  }

  // `framebuffer` is the binding expected after the call: 0 where the test bound nothing, the
  // frame's own framebuffer while drawing.
  void expectBaseline(uint32_t framebuffer, const char* after) {
    std::string diff;
    EXPECT_TRUE(fxhost::checkGlBaseline(framebuffer, &diff)) << "after " << after << ": " << diff;
  }

  static fxhost::GlContext* context;
  fxhost::Plugin plugin;
};

fxhost::GlContext* InstanceTest::context = nullptr;

struct SetCase {
  const char* what;
  uint32_t index;
  float value;
  bool accepted;
  // For a refused set this is the value left by an earlier row, or 0 when the index does not
  // exist.
  float stored;          // value read back afterwards
  const char* display;   // display text afterwards
};

// Applies the rows in order to one instance without resetting it, so reordering a table can change
// what its refused rows should read back. The checks are EXPECTs, so one bad row does not hide the
// ones after it.
void runSetCases(fxhost::Instance& inst, const SetCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const SetCase& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(inst.setParam(c.index, c.value), c.accepted);
    EXPECT_FLOAT_EQ(inst.getParam(c.index), c.stored);
    EXPECT_EQ(inst.display(c.index), c.display);
  }
}

TEST_F(InstanceTest, AsciiDefaultsAfterCreation) {
  load(FX_PLUGIN_PATH);
  fxhost::Instance inst;
  std::string error;
  ASSERT_TRUE(inst.create(plugin, 64, 36, &error)) << error;
  expectBaseline(0, "create");
  // The stored value and the shown text are checked separately, since equal values can read
  // differently: indices 0 and 1 both hold 0.35 but show "41" and "35 %".
  const struct {
    uint32_t index;
    float value;
    const char* display;
  } defaults[] = {{0, 0.35f, "41"},  {1, 0.35f, "35 %"}, {2, 0.0f, "0.00"}, {3, 0.0f, "0.00"},
                  {4, 0.0f, "0.00"}, {5, 0.2f, "20 %"},  {6, 0.6f, "60 %"}, {7, 1.0f, "100 %"},
                  {8, 0.0f, "0.00"}, {9, 0.25f, "25 %"}};
  for (const auto& d : defaults) {
    EXPECT_FLOAT_EQ(inst.getParam(d.index), d.value) << "index " << d.index;
    EXPECT_EQ(inst.display(d.index), d.display) << "index " << d.index;
  }
  EXPECT_TRUE(inst.destroy());
  expectBaseline(0, "destroy");
}

TEST_F(InstanceTest, AsciiSetGetDisplay) {
  load(FX_PLUGIN_PATH);
  fxhost::Instance inst;
  std::string error;
  ASSERT_TRUE(inst.create(plugin, 64, 36, &error)) << error;
  // A finite value out of range is accepted and clamped, while NaN and infinities are refused and
  // leave the old value. The three refused Mix rows must therefore follow "Mix 2 clamps", which
  // leaves 1.0 behind. Options clamp to their last index but are not rounded, so Person keeps 1.4.
  const SetCase cases[] = {
      {"Mix 0.35", 7, 0.35f, true, 0.35f, "35 %"},
      // Columns shows the columns drawn: 24 + 136 x value^2.
      {"Columns 0.35 draws 40.66", 0, 0.35f, true, 0.35f, "41"},
      {"Columns 0.5 draws 58", 0, 0.5f, true, 0.5f, "58"},
      {"Columns 0", 0, 0.0f, true, 0.0f, "24"},
      {"Columns 1", 0, 1.0f, true, 1.0f, "160"},
      {"Person 2", 8, 2.0f, true, 2.0f, "2.00"},
      {"Invert 1", 2, 1.0f, true, 1.0f, "1.00"},
      {"Invert 0.6 is not rounded", 2, 0.6f, true, 0.6f, "0.60"},
      {"Person 7 clamps", 8, 7.0f, true, 3.0f, "3.00"},
      {"Person 1.4 kept", 8, 1.4f, true, 1.4f, "1.40"},
      {"Person -1 clamps", 8, -1.0f, true, 0.0f, "0.00"},
      {"Ink 9 clamps to White", 3, 9.0f, true, 5.0f, "5.00"},
      {"Paper 2.5 clamps", 4, 2.5f, true, 2.0f, "2.00"},
      {"Mix -0.5 clamps", 7, -0.5f, true, 0.0f, "0 %"},
      {"Mix 2 clamps", 7, 2.0f, true, 1.0f, "100 %"},
      {"Mix NaN fails", 7, kNaN, false, 1.0f, "100 %"},
      {"Mix inf fails", 7, kInf, false, 1.0f, "100 %"},
      {"Mix -inf fails", 7, -kInf, false, 1.0f, "100 %"},
      {"index 10", 10, 0.5f, false, 0.0f, ""},
      {"index 0xFFFFFFFF", 0xFFFFFFFFu, 0.5f, false, 0.0f, ""},
  };
  runSetCases(inst, cases, sizeof cases / sizeof cases[0]);
  // An option is stored as its index. The table left Ink at 5, so reading 2 afterwards shows that
  // "Amber" was looked up and written.
  EXPECT_TRUE(inst.setOption("Ink", "Amber"));
  EXPECT_FLOAT_EQ(inst.getParam(3), 2.0f);
  EXPECT_TRUE(inst.setParamByName("Edge Soft", 0.5f));
  EXPECT_EQ(inst.display(9), "50 %");
}

// Display texts the reader only partly understands, option lists with empty
// pieces, and toggle/event defaults as the creation applies them.
TEST_F(InstanceTest, TestLookDefaultsAndDisplayRules) {
  load(FX_TEST_LOOK_PATH);
  fxhost::Instance inst;
  std::string error;
  ASSERT_TRUE(inst.create(plugin, 16, 16, &error)) << error;
  // Worked values: "5|" gives a low end of 5 and the high end stays 1, so 0.5 shows 5 + 0.5 x (1 -
  // 5) = 3.00. The format's first 47 characters are "%.1f " plus 42 digits, which print as 46
  // characters. "A||B|" counts as four options, so 9 clamps to 3; a null list counts as one, so 2
  // clamps to 0.
  const SetCase cases[] = {
      {"display '5|' reads only the low end", 0, 0.5f, true, 0.5f, "3.00"},
      {"display without numbers", 1, 0.25f, true, 0.25f, "0.25"},
      {"format cut to 47 characters", 2, 1.0f, true, 1.0f,
       "1.0 123456789012345678901234567890123456789012"},
      {"four options with empty pieces", 3, 9.0f, true, 3.0f, "3.00"},
      {"one empty option", 4, 2.0f, true, 0.0f, "0.00"},
      {"toggle clamps to 1", 5, 3.0f, true, 1.0f, "1.00"},
      {"event clamps to 0", 6, -2.0f, true, 0.0f, "0.00"},
      {"unshown row still takes values", 7, 0.75f, true, 0.75f, "0.75"},
      {"Mix is index 8", 8, 0.5f, true, 0.5f, "50 %"},
      {"Person is index 9", 9, 2.5f, true, 2.5f, "2.50"},
      {"no index 11", 11, 0.5f, false, 0.0f, ""},
  };
  // Creation applied the registered defaults: the toggle is exactly 1.
  EXPECT_EQ(inst.getParam(5), 1.0f);
  // The event is registered with 0.9 but reads 0 after creation, whereas the row of unknown type
  // keeps its 0.4. These reads have to come before runSetCases, which overwrites indices 5 to 7.
  EXPECT_EQ(inst.getParam(6), 0.0f);
  EXPECT_FLOAT_EQ(inst.getParam(7), 0.4f);
  runSetCases(inst, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(InstanceTest, InstancesKeepTheirOwnValues) {
  load(FX_PLUGIN_PATH);
  fxhost::Instance a, b;
  std::string error;
  ASSERT_TRUE(a.create(plugin, 32, 32, &error)) << error;
  ASSERT_TRUE(b.create(plugin, 32, 32, &error)) << error;
  EXPECT_TRUE(a.setParam(7, 0.25f));
  // The second instance still has the default 1.0 after the first one was set to 0.25.
  EXPECT_FLOAT_EQ(b.getParam(7), 1.0f);
  EXPECT_NE(a.handle(), b.handle());
  // Some hosts deinitialise the library before destroying instances.
  EXPECT_EQ(plugin.callValue(2, 0), 0u);
  EXPECT_FLOAT_EQ(a.getParam(7), 0.25f);
  EXPECT_TRUE(a.destroy());
  EXPECT_TRUE(b.destroy());
}

TEST_F(InstanceTest, FramesAndTheirChecks) {
  load(FX_PLUGIN_PATH);
  fxhost::GlFrame frame;
  ASSERT_TRUE(frame.create(16, 8));
  fxhost::Instance inst;
  std::string error;
  ASSERT_TRUE(inst.create(plugin, 16, 8, &error)) << error;
  const uint32_t fbo = frame.framebuffer();
  const uint32_t tex = frame.inputTexture();
  // width and height are the used part, hwWidth and hwHeight the whole texture. In the second row
  // the picture covers 10/16 = 0.625 of the width and 6/8 = 0.75 of the height.
  const struct {
    const char* what;
    uint32_t texture, width, height, hwWidth, hwHeight;
    bool drawn;
  } cases[] = {
      {"good frame", tex, 16, 8, 16, 8, true},
      {"used part smaller than the texture", tex, 10, 6, 16, 8, true},
      {"Handle 0", 0, 16, 8, 16, 8, false},
      {"HardwareWidth 0", tex, 16, 8, 0, 8, false},
      {"HardwareHeight 0", tex, 16, 8, 16, 0, false},
  };
  // Bound before the first frame because the plug-in draws into whatever framebuffer is current
  // when the call arrives, and the baseline check expects to find it still bound.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  for (const auto& c : cases) {
    EXPECT_EQ(inst.process(c.texture, c.width, c.height, c.hwWidth, c.hwHeight, fbo), c.drawn)
        << c.what;
    expectBaseline(fbo, c.what);
  }
  // Zero-size viewports fail; a later resize makes frames work again.
  EXPECT_TRUE(inst.resize(0, 8));
  // The resize reported success; the unusable size only shows when a frame is requested.
  EXPECT_FALSE(inst.process(tex, 16, 8, 16, 8, fbo));
  EXPECT_TRUE(inst.resize(16, 0x80000000u));  // negative as a signed size
  EXPECT_FALSE(inst.process(tex, 16, 8, 16, 8, fbo));
  EXPECT_TRUE(inst.resize(16, 8));
  EXPECT_TRUE(inst.process(tex, 16, 8, 16, 8, fbo));
  expectBaseline(fbo, "frame after resize");

  // Malformed frame records.
  struct Texture {
    // The field order is the record layout the plug-in reads: used size, hardware size, then
    // handle.
    uint32_t w, h, hw, hh, handle;
  } good{16, 8, 16, 8, tex};
  Texture* inputs[1] = {&good};
  Texture* nullInput[1] = {nullptr};
  struct Process {
    uint32_t count;
    Texture** inputs;
    uint32_t fbo;
  } noInputs{0, inputs, fbo}, nullArray{1, nullptr, fbo}, nullTexture{1, nullInput, fbo},
      smallArray{1, reinterpret_cast<Texture**>(uintptr_t(8)), fbo};
  // The pointers 8 and 24 are not null, but they are too small for the plug-in to take them as
  // addresses.
  const struct {
    const char* what;
    const void* frame;
  } bad[] = {{"null frame", nullptr},          {"small-integer frame", reinterpret_cast<void*>(24)},
             {"input count 0", &noInputs},     {"null input array", &nullArray},
             {"null input texture", &nullTexture}, {"small-integer input array", &smallArray}};
  for (const auto& b : bad) {
    // Sent as raw code 17 because inst.process() takes plain numbers and offers no way to pass a
    // broken record.
    EXPECT_EQ(plugin.callValue(17, uintptr_t(b.frame), inst.handle()), kFail) << b.what;
    expectBaseline(fbo, b.what);
  }
  EXPECT_TRUE(inst.destroy());
  // The context outlives this test, and other tests expect framebuffer 0 after their calls.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  frame.release();
}

TEST_F(InstanceTest, BadInstanceCallsFailCleanly) {
  load(FX_PLUGIN_PATH);
  fxhost::Instance inst;
  std::string error;
  ASSERT_TRUE(inst.create(plugin, 16, 16, &error)) << error;
  void* live = inst.handle();
  void* small = reinterpret_cast<void*>(uintptr_t(1));
  const uint32_t viewport[4] = {0, 0, 8, 8};
  const double time = 1.5;
  const float beat[2] = {120.0f, 0.5f};
  // The time, resize and beat rows with a null instance carry valid input, so only the instance
  // can cause the failure. Display answers with a text pointer, so its failure is 0 rather than
  // kFail. The succeeding rows come last and show that the instance still works after the refused
  // calls. 0x473B8000 is the bit pattern of 48000.0f.
  const struct {
    const char* what;
    uint32_t code;
    uint64_t input;
    void* instance;
    uint64_t expected;
  } cases[] = {
      {"display, null instance", 7, 0, nullptr, 0},
      {"display, small-integer instance", 7, 0, small, 0},
      {"set, null instance", 8, 0, nullptr, kFail},
      {"get, null instance", 9, 0, nullptr, kFail},
      {"input status, null instance", 16, 0, nullptr, kFail},
      {"process, null instance", 17, 0, nullptr, kFail},
      {"destroy, null instance", 19, 0, nullptr, kFail},
      {"destroy, small-integer instance", 19, 0, small, kFail},
      {"time, null instance", 20, uintptr_t(&time), nullptr, kFail},
      {"resize, null instance", 23, uintptr_t(viewport), nullptr, kFail},
      {"beat, null instance", 38, uintptr_t(beat), nullptr, kFail},
      {"sample rate, null instance", 40, 48000, nullptr, kFail},
      {"display name, null instance", 51, 0, nullptr, kFail},
      {"set, null record", 8, 0, live, kFail},
      {"set, small-integer record", 8, 1, live, kFail},
      {"time, null", 20, 0, live, kFail},
      {"resize, small integer", 23, 100, live, kFail},
      {"beat, null", 38, 0, live, kFail},
      {"display name, small integer", 51, 9, live, kFail},
      {"events, null", 46, 0, live, kFail},
      {"set element value", 37, 0, live, kFail},
      {"enable top-left orientation", 49, 16, live, kFail},
      {"input status of input 1", 16, 1, live, kFail},
      {"retired code with instance", 14, 0, live, kFail},
      {"input status of input 0", 16, 0, live, 1},
      {"time", 20, uintptr_t(&time), live, 0},
      {"beat", 38, uintptr_t(beat), live, 0},
      {"sample rate as float bits", 40, 0x473B8000, live, 0},
      {"connect", 21, 0, live, 0},
      {"disconnect", 22, 0, live, 0},
  };
  for (const auto& c : cases) {
    const uint64_t result = plugin.call(c.code, c.input, c.instance);
    // kFail is a 32-bit code inside a 64-bit result, so only the low half is compared; other
    // answers must match in full.
    if (c.expected == kFail)
      EXPECT_EQ(static_cast<uint32_t>(result), kFail) << c.what;
    else
      EXPECT_EQ(result, c.expected) << c.what;
  }
  struct TextOut {
    uint32_t param;
    char* address;
    uint32_t maxToWrite;
  };
  // No display name is set: nothing is written (hosts then show the name).
  char name[16] = {};
  // The limit of 15 leaves room for a terminator in the 16-byte buffer.
  TextOut out{9, name, sizeof name - 1};
  EXPECT_EQ(plugin.callValue(51, uintptr_t(&out), live), 0u);
  EXPECT_STREQ(name, "");
  EXPECT_TRUE(inst.destroy());
}

// Setting an element's value (37) succeeds for an element that exists, as
// hosts written for the SDK expect, and changes nothing: an option's value
// stays its index.
TEST_F(InstanceTest, SetElementValueAcceptsKnownElementsAndKeepsTheirValues) {
  load(FX_PLUGIN_PATH);
  fxhost::Instance inst;
  std::string error;
  ASSERT_TRUE(inst.create(plugin, 32, 18, &error)) << error;
  // The value is 64 bits wide to match the plug-in's mixed value type, which also holds pointers;
  // the float's bits sit in the low half.
  struct SetElement {
    uint32_t param, element;
    uint64_t value;
  };
  const uint64_t seven = 0x40E00000;  // 7.0f
  // Ink has options 0 to 5, so element 6 is the first one past the end. A slider has element 0
  // only.
  const struct {
    const char* what;
    SetElement set;
    uint32_t expected;
  } cases[] = {
      {"option element", {3, 2, seven}, 0},
      {"element 0 of a slider", {0, 0, seven}, 0},
      {"element beyond the options", {3, 6, seven}, kFail},
      {"element 1 of a slider", {0, 1, seven}, kFail},
      {"unknown parameter", {40, 0, seven}, kFail},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plugin.callValue(37, uintptr_t(&c.set), inst.handle()), c.expected) << c.what;
  const struct {
    uint32_t param, element;
  } ref{3, 2};
  // Code 36 reads the element back: 0x40000000 is 2.0f, the index of element 2, and not the 7.0f
  // sent above.
  EXPECT_EQ(plugin.callValue(36, uintptr_t(&ref), inst.handle()), 0x40000000u) << "still 2.0f";
  EXPECT_FLOAT_EQ(inst.getParam(0), 0.35f) << "the slider's value is untouched";
  EXPECT_TRUE(inst.destroy());
}

TEST_F(InstanceTest, FailingInitGLLogsAndFailsCreation) {
  load(FX_TEST_LOOK_FAILING_PATH);
  fxhost::Instance inst;
  std::string error;
  EXPECT_FALSE(inst.create(plugin, 16, 16, &error));
  expectBaseline(0, "failed create");
  const std::vector<std::string> lines = plugin.lines();
  // An ASSERT, since reading lines[0] below needs the line to exist.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Qor FX Test Look Long: GL init failed");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
