// The plug-in under a careless host, through plugMain on a real GL context:
// state the host leaves set when it calls in (scissor, colour mask, culling,
// depth and stencil tests, rasterizer discard, polygon mode, pixel buffers,
// pixel-store row lengths, skips and alignments, a read framebuffer, clear
// colour, a texture on the active unit), input handles that name no 2D texture, input
// textures with their own filtering and wrapping, non-finite float input,
// bad frame sizes, parameters set from another thread, and an instantiate
// before the host's context is current. Each frame either draws what a clean
// host would get or fails cleanly: no GL error left behind, and the host's
// state as the baseline wants it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gl_context.h"
#include "host.h"
#include "program_paths.h"

namespace {

constexpr uint32_t kFlickerIndex = 5;
constexpr uint32_t kMixIndex = 7;
constexpr uint32_t kPersonIndex = 8;
constexpr float kWholeFrame = 3.0f;
constexpr float kAiPerson = 1.0f;
constexpr float kInputAlpha = 2.0f;
constexpr int kWidth = 64;
constexpr int kHeight = 36;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A picture with a bright figure on a graded background, premultiplied,
// as floats (RGBA, bottom row first).
std::vector<float> picture(float alpha = 1.0f) {
  std::vector<float> p(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float* px = &p[(static_cast<size_t>(y) * kWidth + x) * 4];
      const bool figure = x > 24 && x < 40 && y > 4 && y < 32;
      px[0] = (figure ? 0.9f : x / 80.0f) * alpha;
      px[1] = (figure ? 0.8f : 0.15f) * alpha;
      px[2] = (figure ? 0.7f : y / 50.0f) * alpha;
      px[3] = alpha;
    }
  return p;
}

// The host's side of a frame: an input texture of a chosen format and a
// framebuffer with an RGBA32F colour texture and a depth-stencil buffer (so
// that depth and stencil tests can reject the plug-in's fragments).
class HostFrame {
 public:
  bool create() {
    glGenTextures(1, &input);
    glBindTexture(GL_TEXTURE_2D, input);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    upload(picture());
    glGenTextures(1, &output);
    glBindTexture(GL_TEXTURE_2D, output);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kWidth, kHeight, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depthStencil);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // Depth 0 and stencil 0 everywhere: a depth test with LESS or a stencil
    // test with NOTEQUAL 0 rejects every fragment.
    glClearDepth(0.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glClearDepth(1.0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete && glGetError() == GL_NO_ERROR;
  }
  void release() {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &depthStencil);
    glDeleteTextures(1, &input);
    glDeleteTextures(1, &output);
  }
  void upload(const std::vector<float>& rgba, GLenum internalFormat = GL_RGBA32F) {
    glBindTexture(GL_TEXTURE_2D, input);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), kWidth, kHeight, 0, GL_RGBA,
                 GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  void clearOutput() {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    const float marker[4] = {0.125f, 0.25f, 0.5f, 1.0f};
    glClearBufferfv(GL_COLOR, 0, marker);
  }
  std::vector<float> read() const {
    std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return pixels;
  }

  GLuint input = 0, output = 0, depthStencil = 0, framebuffer = 0;
};

bool allFinite(const std::vector<float>& v) {
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return true;
}

// The pixel-store settings that decide how uploads and read-backs address
// client memory, pack and unpack.
constexpr GLenum kPixelStore[] = {
    GL_PACK_ALIGNMENT,     GL_PACK_ROW_LENGTH,     GL_PACK_SKIP_PIXELS,   GL_PACK_SKIP_ROWS,
    GL_PACK_IMAGE_HEIGHT,  GL_PACK_SKIP_IMAGES,    GL_PACK_SWAP_BYTES,    GL_PACK_LSB_FIRST,
    GL_UNPACK_ALIGNMENT,   GL_UNPACK_ROW_LENGTH,   GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS,
    GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES,  GL_UNPACK_LSB_FIRST};
constexpr int kPixelStoreCount = sizeof kPixelStore / sizeof kPixelStore[0];

// Host state that the baseline does not cover, as the host set it.
struct KeptState {
  GLboolean cull, depth, stencil, discard;
  GLint cullMode, depthFunc, polygonMode, readFramebuffer;
  GLint pixelStore[kPixelStoreCount];
  GLfloat clear[4];
};

KeptState keptState() {
  KeptState s{};
  s.cull = glIsEnabled(GL_CULL_FACE);
  s.depth = glIsEnabled(GL_DEPTH_TEST);
  s.stencil = glIsEnabled(GL_STENCIL_TEST);
  s.discard = glIsEnabled(GL_RASTERIZER_DISCARD);
  glGetIntegerv(GL_CULL_FACE_MODE, &s.cullMode);
  glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
  GLint polygonMode[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  s.polygonMode = polygonMode[0];
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
  for (int i = 0; i < kPixelStoreCount; ++i) glGetIntegerv(kPixelStore[i], &s.pixelStore[i]);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear);
  return s;
}

void expectKept(const KeptState& before, const KeptState& after) {
  EXPECT_EQ(after.cull, before.cull);
  EXPECT_EQ(after.depth, before.depth);
  EXPECT_EQ(after.stencil, before.stencil);
  EXPECT_EQ(after.discard, before.discard);
  EXPECT_EQ(after.cullMode, before.cullMode);
  EXPECT_EQ(after.depthFunc, before.depthFunc);
  EXPECT_EQ(after.polygonMode, before.polygonMode);
  EXPECT_EQ(after.readFramebuffer, before.readFramebuffer);
  for (int i = 0; i < kPixelStoreCount; ++i)
    EXPECT_EQ(after.pixelStore[i], before.pixelStore[i]) << "pixel store 0x" << std::hex << kPixelStore[i];
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after.clear[i], before.clear[i]) << "clear colour " << i;
}

// Pixel-store settings a host may leave after its own transfers: a video
// frame's row length, a sub-rectangle's skips, a 3D upload's image height.
void oddPixelStore(bool pack, bool unpack) {
  const struct {
    GLenum packName, unpackName;
    GLint value;
  } settings[] = {
      {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT, 8},
      {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH, 1920},
      {GL_PACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS, 37},
      {GL_PACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS, 23},
      {GL_PACK_IMAGE_HEIGHT, GL_UNPACK_IMAGE_HEIGHT, 1080},
      {GL_PACK_SKIP_IMAGES, GL_UNPACK_SKIP_IMAGES, 2},
      {GL_PACK_SWAP_BYTES, GL_UNPACK_SWAP_BYTES, GL_TRUE},
      {GL_PACK_LSB_FIRST, GL_UNPACK_LSB_FIRST, GL_TRUE},
  };
  for (const auto& s : settings) {
    if (pack) glPixelStorei(s.packName, s.value);
    if (unpack) glPixelStorei(s.unpackName, s.value);
  }
}

// Plain host defaults.
void resetHostState() {
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDisable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 0, 0xFF);
  glDisable(GL_RASTERIZER_DISCARD);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (GLenum name : kPixelStore)
    glPixelStorei(name, name == GL_PACK_ALIGNMENT || name == GL_UNPACK_ALIGNMENT ? 4 : 0);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

class HostileHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context = new fxhost::GlContext();
    std::string error;
    ASSERT_TRUE(context->create(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete context;
    context = nullptr;
  }

  void SetUp() override {
    std::string error;
    fxhost::setSimulatedTime(50.0);
    ASSERT_TRUE(plugin.load(FX_PLUGIN_PATH, &error)) << error;
    ASSERT_TRUE(frame.create());
    ASSERT_TRUE(instance.create(plugin, kWidth, kHeight, &error)) << error;
    ASSERT_TRUE(instance.setParam(kFlickerIndex, 0.0f));
    ASSERT_TRUE(instance.setParam(kPersonIndex, kWholeFrame));
    resetHostState();
  }
  void TearDown() override {
    resetHostState();
    instance.destroy();
    frame.release();
    plugin.unload();
  }

  // One frame at the fixed simulated time; true when drawn. No GL error may
  // be left behind and a drawn frame leaves the baseline.
  bool process(uint32_t handle, uint32_t width = kWidth, uint32_t height = kHeight,
               uint32_t hardwareWidth = kWidth, uint32_t hardwareHeight = kHeight) {
    // As Instance::process does, but with only the draw framebuffer bound:
    // the read framebuffer stays as the case set it (expectKept checks that
    // it comes back); the baseline check wants the frame's on both.
    instance.setTime(fxhost::hostTime());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.framebuffer);
    // Sizes past GL's signed range clamped, as Instance::process does.
    auto clamped = [](uint32_t v) { return static_cast<GLint>(v < 0x7FFFFFFFu ? v : 0x7FFFFFFFu); };
    const fxhost::HostViewport& viewport = instance.viewport();
    glViewport(clamped(viewport.x), clamped(viewport.y), clamped(viewport.width),
               clamped(viewport.height));
    const bool drawn = instance.processOnly(
        {fxhost::InputTexture{handle, width, height, hardwareWidth, hardwareHeight}},
        frame.framebuffer);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    if (drawn) {
      GLint read = 0;
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, frame.framebuffer);
      std::string diff;
      EXPECT_TRUE(fxhost::checkGlBaseline(frame.framebuffer, &diff)) << diff;
      glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    }
    return drawn;
  }

  // What a clean host gets for the current parameters.
  std::vector<float> reference() {
    resetHostState();
    frame.clearOutput();
    EXPECT_TRUE(process(frame.input));
    return frame.read();
  }

  static fxhost::GlContext* context;
  fxhost::Plugin plugin;
  HostFrame frame;
  fxhost::Instance instance;
};

fxhost::GlContext* HostileHostTest::context = nullptr;

TEST_F(HostileHostTest, StateLeftByTheHostDoesNotStopTheFrame) {
  const std::vector<float> clean = reference();
  ASSERT_EQ(reference(), clean) << "frames at one time must be equal";
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 1024, nullptr, GL_STREAM_DRAW);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  GLuint other = 0;  // a complete framebuffer that is not the frame's
  glGenFramebuffers(1, &other);
  glBindFramebuffer(GL_FRAMEBUFFER, other);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.input, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  const struct {
    const char* what;
    std::function<void()> set;
  } cases[] = {
      {"scissor 1 x 1", [] { glEnable(GL_SCISSOR_TEST); glScissor(0, 0, 1, 1); }},
      {"colour mask off", [] { glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); }},
      {"culling front and back", [] { glEnable(GL_CULL_FACE); glCullFace(GL_FRONT_AND_BACK); }},
      {"depth test rejecting", [] { glEnable(GL_DEPTH_TEST); glDepthFunc(GL_LESS); }},
      {"stencil test rejecting", [] { glEnable(GL_STENCIL_TEST); glStencilFunc(GL_NOTEQUAL, 0, 0xFF); }},
      {"unpack and pack buffers bound", [&] {
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
         glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
       }},
      {"pixel alignments and clear colour", [] {
         glPixelStorei(GL_PACK_ALIGNMENT, 1);
         glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
         glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
       }},
      {"rasterizer discard", [] { glEnable(GL_RASTERIZER_DISCARD); }},
      {"polygon mode line", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
      {"polygon mode point", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_POINT); }},
      {"a read framebuffer of the host's own", [&] { glBindFramebuffer(GL_READ_FRAMEBUFFER, other); }},
      {"pack and unpack row lengths, skips, image heights, byte order", [] {
         oddPixelStore(true, true);
       }},
      {"all at once", [&] {
         glEnable(GL_SCISSOR_TEST); glScissor(0, 0, 1, 1);
         glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
         glEnable(GL_CULL_FACE); glCullFace(GL_FRONT);
         glEnable(GL_DEPTH_TEST); glEnable(GL_STENCIL_TEST); glStencilFunc(GL_NEVER, 0, 0xFF);
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
         glPixelStorei(GL_PACK_ALIGNMENT, 1);
         glClearColor(1.0f, 0.0f, 1.0f, 0.5f);
         glEnable(GL_RASTERIZER_DISCARD);
         glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
         glBindFramebuffer(GL_READ_FRAMEBUFFER, other);
         oddPixelStore(true, true);
       }},
  };
  for (const auto& c : cases) {
    for (const float mix : {1.0f, 0.0f}) {  // the look and the copy path
      SCOPED_TRACE(std::string(c.what) + (mix > 0.0f ? ", look" : ", copy"));
      ASSERT_TRUE(instance.setParam(kMixIndex, mix));
      const std::vector<float> wanted = reference();
      frame.clearOutput();
      c.set();
      const KeptState before = keptState();
      EXPECT_TRUE(process(frame.input));
      expectKept(before, keptState());
      resetHostState();
      EXPECT_EQ(frame.read(), wanted);
    }
  }
  glDeleteFramebuffers(1, &other);
  glDeleteBuffers(1, &buffer);
}

TEST_F(HostileHostTest, InstantiateWithPixelBuffersBoundAndOddPixelStore) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  // An unpack row length of 1920 made the small uploads at instantiate (the
  // warm-up picture, the glyph atlas) read far past their ends.
  oddPixelStore(true, true);
  const KeptState before = keptState();
  fxhost::Instance second;
  std::string error;
  EXPECT_TRUE(second.create(plugin, kWidth, kHeight, &error)) << error;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  expectKept(before, keptState());
  resetHostState();
  second.destroy();
  glDeleteBuffers(1, &buffer);
}

// The host's pixel-store settings and clear colour survive frames that read
// back, upload and make render targets (the analysis path), and leave no
// error behind (a pack row length made every read-back fail).
TEST_F(HostileHostTest, AnalysisFramesKeepPixelStoreAndClearColour) {
  ASSERT_TRUE(instance.setParam(kPersonIndex, kAiPerson));
  double clock = 50.0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    } else {
      oddPixelStore(true, true);
    }
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    const KeptState before = keptState();
    clock += 1.0 / 30.0;
    fxhost::setSimulatedTime(clock);
    EXPECT_TRUE(process(frame.input));
    expectKept(before, keptState());
    resetHostState();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(HostileHostTest, HandlesThatNameNoTextureAreRefused) {
  const std::vector<float> wanted = reference();
  GLuint deleted = 0;
  glGenTextures(1, &deleted);
  glBindTexture(GL_TEXTURE_2D, deleted);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &deleted);
  GLuint unbound = 0;  // generated, never bound: no texture object yet
  glGenTextures(1, &unbound);
  GLuint volume = 0;
  glGenTextures(1, &volume);
  glBindTexture(GL_TEXTURE_3D, volume);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  GLuint cube = 0;
  glGenTextures(1, &cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);

  // The host's own texture on its active unit stays where it was.
  GLuint hostTexture = 0;
  glGenTextures(1, &hostTexture);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, hostTexture);

  const struct {
    const char* what;
    GLuint handle;
  } cases[] = {{"deleted", deleted},   {"never made", 987654u}, {"generated, never bound", unbound},
               {"3D texture", volume}, {"cube map", cube}};
  for (const float mix : {1.0f, 0.0f}) {
    ASSERT_TRUE(instance.setParam(kMixIndex, mix));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mix > 0.0f ? ", look" : ", copy"));
      frame.clearOutput();
      const std::vector<float> before = frame.read();
      glActiveTexture(GL_TEXTURE3);
      EXPECT_FALSE(process(c.handle));
      GLint active = 0, bound = 0;
      glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ(active, GL_TEXTURE3);
      EXPECT_EQ(static_cast<GLuint>(bound), hostTexture);
      EXPECT_EQ(frame.read(), before) << "a refused frame draws nothing";
    }
  }
  glActiveTexture(GL_TEXTURE0);
  ASSERT_TRUE(instance.setParam(kMixIndex, 1.0f));
  frame.clearOutput();
  EXPECT_TRUE(process(frame.input));
  EXPECT_EQ(frame.read(), wanted) << "the next good frame";
  GLuint names[] = {volume, cube, unbound, hostTexture};
  glDeleteTextures(4, names);
}

// The plug-in samples the input with its own filtering and wrapping: a host
// texture set to repeat, nearest or a mipmap filter without mipmaps (which
// would read as black) gives the same picture as a linear, clamped one.
TEST_F(HostileHostTest, InputTextureParametersDoNotChangeThePicture) {
  for (const float mix : {1.0f, 0.0f}) {
    ASSERT_TRUE(instance.setParam(kMixIndex, mix));
    const std::vector<float> wanted = reference();
    const struct {
      const char* what;
      GLint minFilter, magFilter, wrap;
    } cases[] = {{"repeat", GL_LINEAR, GL_LINEAR, GL_REPEAT},
                 {"nearest", GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE},
                 {"mipmap filter, no mipmaps", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_MIRRORED_REPEAT}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mix > 0.0f ? ", look" : ", copy"));
      glBindTexture(GL_TEXTURE_2D, frame.input);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, c.minFilter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, c.magFilter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, c.wrap);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, c.wrap);
      glBindTexture(GL_TEXTURE_2D, 0);
      frame.clearOutput();
      EXPECT_TRUE(process(frame.input));
      EXPECT_EQ(frame.read(), wanted);
    }
    glBindTexture(GL_TEXTURE_2D, frame.input);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

TEST_F(HostileHostTest, NonFiniteInputGivesFiniteOutput) {
  std::vector<float> oneBad = picture();
  oneBad[(static_cast<size_t>(18) * kWidth + 30) * 4 + 0] = kNaN;  // in the figure
  oneBad[(static_cast<size_t>(3) * kWidth + 5) * 4 + 3] = kInf;
  oneBad[(static_cast<size_t>(20) * kWidth + 50) * 4 + 1] = -kInf;
  const std::vector<float> allNaN(oneBad.size(), kNaN);
  const struct {
    const char* what;
    const std::vector<float>* pixels;
  } inputs[] = {{"three bad texels", &oneBad}, {"all NaN", &allNaN}};
  const struct {
    const char* what;
    float person, mix;
  } modes[] = {{"whole frame, mix 100 %", kWholeFrame, 1.0f},
               {"whole frame, mix 50 %", kWholeFrame, 0.5f},
               {"copy", kWholeFrame, 0.0f},
               {"input alpha", kInputAlpha, 1.0f},
               {"AI person", kAiPerson, 1.0f}};
  double clock = 50.0;
  for (const auto& in : inputs) {
    frame.upload(*in.pixels);
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(in.what) + ", " + m.what);
      ASSERT_TRUE(instance.setParam(kPersonIndex, m.person));
      ASSERT_TRUE(instance.setParam(kMixIndex, m.mix));
      // A few frames, so that the analysis path draws with results too.
      for (int i = 0; i < 12; ++i) {
        clock += 1.0 / 30.0;
        fxhost::setSimulatedTime(clock);
        EXPECT_TRUE(process(frame.input));
        EXPECT_TRUE(allFinite(frame.read()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
}

// Bad frames either draw or fail cleanly; the next good frame draws as a
// clean host's would.
TEST_F(HostileHostTest, BadFramesFailCleanlyOrDraw) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  const uint32_t max = static_cast<uint32_t>(maxSize);
  const struct {
    const char* what;
    uint32_t viewportW, viewportH, width, height, hardwareW, hardwareH;
    bool badHandle;
  } cases[] = {
      {"viewport 0 x 0", 0, 0, kWidth, kHeight, kWidth, kHeight, false},
      {"viewport 1 x 1", 1, 1, kWidth, kHeight, kWidth, kHeight, false},
      {"viewport 3 x 1000", 3, 1000, kWidth, kHeight, kWidth, kHeight, false},
      {"viewport 1000 x 3", 1000, 3, kWidth, kHeight, kWidth, kHeight, false},
      {"viewport of the maximum texture size", max, max, kWidth, kHeight, kWidth, kHeight, false},
      {"viewport 0xFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu, kWidth, kHeight, kWidth, kHeight, false},
      // Far taller or wider than the other side: no texture beyond the driver's limit is asked for.
      {"viewport 3 x 0x7FFFFFFF", 3, 0x7FFFFFFFu, kWidth, kHeight, kWidth, kHeight, false},
      {"viewport 0x7FFFFFFF x 3", 0x7FFFFFFFu, 3, kWidth, kHeight, kWidth, kHeight, false},
      {"hardware size smaller than the used size", kWidth, kHeight, kWidth, kHeight, 7, 5, false},
      {"used size 0", kWidth, kHeight, 0, 0, kWidth, kHeight, false},
      {"used size of the maximum", kWidth, kHeight, max, max, kWidth, kHeight, false},
      {"hardware size 0", kWidth, kHeight, kWidth, kHeight, 0, 0, false},
      {"input no texture", kWidth, kHeight, kWidth, kHeight, kWidth, kHeight, true},
  };
  for (const float person : {kWholeFrame, kAiPerson}) {
    ASSERT_TRUE(instance.setParam(kPersonIndex, person));
    ASSERT_TRUE(instance.resize(kWidth, kHeight));
    const std::vector<float> wanted = reference();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (person == kWholeFrame ? ", whole frame" : ", AI person"));
      ASSERT_TRUE(instance.resize(c.viewportW, c.viewportH));
      process(c.badHandle ? 987654u : frame.input, c.width, c.height, c.hardwareW, c.hardwareH);
      ASSERT_TRUE(instance.resize(kWidth, kHeight));
      if (person == kWholeFrame) {
        frame.clearOutput();
        EXPECT_TRUE(process(frame.input));
        EXPECT_EQ(frame.read(), wanted);
      } else {
        EXPECT_TRUE(process(frame.input));
        EXPECT_TRUE(allFinite(frame.read()));
      }
    }
  }
}

// A host may set parameters and beat information from another thread than
// the one that renders (built with ThreadSanitizer this shows any race).
TEST_F(HostileHostTest, ParametersSetFromAnotherThread) {
  ASSERT_TRUE(instance.setParam(kPersonIndex, kAiPerson));
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    uint32_t i = 0;
    while (!stop.load()) {
      const uint32_t index = i % 10;
      instance.setParam(index, static_cast<float>(i % 7) / 6.0f);
      instance.getParam(index);
      instance.setBeat(120.0f + static_cast<float>(i % 5), static_cast<float>(i % 4) * 0.25f);
      ++i;
      std::this_thread::yield();
    }
  });
  double clock = 50.0;
  for (int i = 0; i < 60; ++i) {
    clock += 1.0 / 60.0;
    fxhost::setSimulatedTime(clock);
    process(frame.input);
  }
  stop.store(true);
  setter.join();
  EXPECT_TRUE(process(frame.input));
}

}  // namespace

// An instantiate while no context is current fails, and does not keep the
// next one, with the context current, from succeeding. Its own test suite
// and plug-in (FxTestLook, loaded nowhere else in this program), so that the
// library is fresh: its GL loader has not run yet.
TEST(GlLoader, InstantiateBeforeTheContextIsCurrentIsRetried) {
  fxhost::GlContext context;
  std::string error;
  ASSERT_TRUE(context.create(&error)) << error;
  fxhost::Plugin plugin;
  ASSERT_TRUE(plugin.load(FX_TEST_LOOK_PATH, &error)) << error;
  fxhost::GlContext::releaseCurrent();
  fxhost::Instance early;
  EXPECT_FALSE(early.create(plugin, 16, 8, &error));
  ASSERT_TRUE(context.makeCurrent());
  fxhost::Instance later;
  EXPECT_TRUE(later.create(plugin, 16, 8, &error)) << error;
  EXPECT_TRUE(later.destroy());
  plugin.unload();
}
