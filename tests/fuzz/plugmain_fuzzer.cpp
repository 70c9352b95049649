// libFuzzer target of the host boundary: each input is decoded into a sequence
// of plugMain calls as a careless or hostile host would make them, on up to
// four instances that the input creates and destroys, with a headless GL
// context current. The plug-in is linked in (its objects, not the shared
// library) so that the fuzzer sees its coverage.
//
// What the decoder produces: every function code 0..63 with values, float bits
// (NaN, infinities, huge), structures in fuzzer-owned buffers whose pointer
// fields are valid, null or small integers; frames with 0..2 inputs, sizes
// from 0 to the maximum texture size and beyond, hardware sizes smaller than
// the used size, handles that name no 2D texture (deleted, never made, a 3D
// texture); person modes switched while analyses are in flight; hostile GL
// state left by the host (scissor, colour mask, culling, depth and stencil
// tests, pixel buffers, pixel-store alignment); an instantiate without a
// current context; a simulated clock stepped forwards, backwards and over
// pauses.
//
// Findings besides sanitizer reports (each aborts with a message): a GL error
// left pending by a plugMain call, and a drawn frame that does not return the
// GL state to the baseline.
#include <GL/glew.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ffgl/ffgl_abi.h"
#include "host/clock.h"
#include "gl_context.h"
#include "host.h"

using fx::ffgl::FFMixed;

extern "C" FFMixed plugMain(uint32_t functionCode, FFMixed input, void* instance);
extern "C" void SetLogCallback(void (*logFunction)(const char*));

namespace {

namespace abi = fx::ffgl;

// The plug-in is linked in, so the fuzzer hands it its simulated clock
// directly: inputs replay the same whatever the machine's speed.
std::atomic<int64_t> fuzzClockNs{0};
int64_t fuzzClock() { return fuzzClockNs.load(); }
void setFuzzTime(double seconds) {
  fxhost::setSimulatedTime(seconds);
  fuzzClockNs.store(std::llround(seconds * 1e9));
}

// --- input decoding ----------------------------------------------------------

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  uint64_t u64() { return static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float floatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Float bits a host might send: ordinary values, the edges of the range,
// NaN, infinities, denormals, huge, or raw bits.
uint32_t pickFloatBits(Reader& in) {
  static const float kTable[] = {0.0f, 1.0f, 0.5f, -0.0f, -1.0f, 2.0f, 3.0f, 1.49f, 1.5f,
                                 0.002f, 0.003f, 1e-40f, 1e30f, -1e30f, 1e6f, 8388608.5f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
  const uint8_t k = in.u8();
  constexpr size_t n = sizeof kTable / sizeof kTable[0];
  if (k < 200) return bitsOf(kTable[k % n]);
  if (k < 230) return bitsOf(static_cast<float>(in.u8()) / 255.0f);
  return in.u32();
}

uint32_t maxTextureSize() {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return static_cast<uint32_t>(size);
}

// A frame or viewport dimension: usual sizes, odd ones, the maximum texture
// size and values no size can have.
uint32_t pickDimension(Reader& in) {
  static const uint32_t kTable[] = {64, 36, 32, 17, 9, 1, 0, 2, 3, 16, 100, 1000, 255, 256, 144};
  const uint8_t k = in.u8();
  constexpr size_t n = sizeof kTable / sizeof kTable[0];
  if (k < 220) return kTable[k % n];
  switch (k % 8) {
    case 0: return maxTextureSize();
    case 1: return maxTextureSize() + 1;
    case 2: return 0x7FFFFFFFu;
    case 3: return 0x80000000u;
    case 4: return 0xFFFFFFFFu;
    case 5: return 4096;
    default: return in.u16() % 2048;
  }
}

// --- the GL world the host owns ----------------------------------------------

struct World {
  fxhost::GlContext context;
  // Input handles: good 2D textures first, then names that are not 2D textures.
  std::vector<uint32_t> handles;
  uint32_t framebuffers[2] = {0, 0};
  uint32_t outputs[2] = {0, 0};
  uint32_t unpackBuffer = 0;
  bool ready = false;
};

World* world = nullptr;
bool trace = false;  // FX_FUZZ_TRACE=1: print each call (to read a crash input)

uint32_t makeTexture(int w, int h, GLenum internalFormat, GLenum type, const void* pixels,
                     GLint wrap) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, type,
               pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

bool buildWorld(World& w) {
  std::string error;
  if (!w.context.create(&error)) {
    std::fprintf(stderr, "fuzzer: no GL context: %s\n", error.c_str());
    return false;
  }
  // A picture with a bright figure in the middle, opaque.
  std::vector<uint8_t> picture(64 * 36 * 4);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &picture[static_cast<size_t>(y * 64 + x) * 4];
      const bool figure = x > 24 && x < 40 && y > 4 && y < 32;
      p[0] = figure ? 230 : static_cast<uint8_t>(x * 3);
      p[1] = figure ? 200 : 40;
      p[2] = figure ? 180 : static_cast<uint8_t>(y * 5);
      p[3] = 255;
    }
  std::vector<uint8_t> translucent(picture);
  for (size_t i = 3; i < translucent.size(); i += 4) translucent[i] = static_cast<uint8_t>(i % 251);
  // A float picture with NaN and infinite texels.
  std::vector<float> hdr(17 * 9 * 4, 0.5f);
  hdr[0] = std::numeric_limits<float>::quiet_NaN();
  hdr[5] = std::numeric_limits<float>::infinity();
  hdr[10] = -std::numeric_limits<float>::infinity();
  hdr[4 * 40 + 3] = std::numeric_limits<float>::quiet_NaN();
  hdr[4 * 80] = 1e30f;

  w.handles.push_back(makeTexture(64, 36, GL_RGBA8, GL_UNSIGNED_BYTE, picture.data(), GL_REPEAT));
  w.handles.push_back(
      makeTexture(64, 36, GL_RGBA8, GL_UNSIGNED_BYTE, translucent.data(), GL_CLAMP_TO_EDGE));
  w.handles.push_back(makeTexture(17, 9, GL_RGBA32F, GL_FLOAT, hdr.data(), GL_REPEAT));
  const uint8_t one[4] = {255, 255, 255, 255};
  w.handles.push_back(makeTexture(1, 1, GL_RGBA8, GL_UNSIGNED_BYTE, one, GL_REPEAT));
  // Not 2D textures: a deleted name, a name never made, a 3D texture.
  GLuint gone = 0;
  glGenTextures(1, &gone);
  glBindTexture(GL_TEXTURE_2D, gone);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &gone);
  w.handles.push_back(gone);
  w.handles.push_back(987654u);
  GLuint volume = 0;
  glGenTextures(1, &volume);
  glBindTexture(GL_TEXTURE_3D, volume);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  w.handles.push_back(volume);

  const GLenum formats[2] = {GL_RGBA8, GL_RGBA32F};
  const GLenum types[2] = {GL_UNSIGNED_BYTE, GL_FLOAT};
  for (int i = 0; i < 2; ++i) {
    w.outputs[i] = makeTexture(64, 36, formats[i], types[i], nullptr, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &w.framebuffers[i]);
    glBindFramebuffer(GL_FRAMEBUFFER, w.framebuffers[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, w.outputs[i], 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      std::fprintf(stderr, "fuzzer: host framebuffer incomplete\n");
      return false;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, w.framebuffers[0]);
  glGenBuffers(1, &w.unpackBuffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, w.unpackBuffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (glGetError() != GL_NO_ERROR) {
    std::fprintf(stderr, "fuzzer: GL error while building the host's objects\n");
    return false;
  }
  return true;
}

[[noreturn]] void finding(const char* what, uint32_t code) {
  std::fprintf(stderr, "fuzzer finding after function %u: %s\n", code, what);
  std::fflush(stderr);
  std::abort();
}

// The host's GL state goes back to plain defaults before each input, so that
// inputs do not depend on the ones before them.
void resetHostState() {
  glBindFramebuffer(GL_FRAMEBUFFER, world->framebuffers[0]);
  glViewport(0, 0, 64, 36);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  while (glGetError() != GL_NO_ERROR) {
  }
}

// State a host may leave behind; the plug-in has to draw regardless.
void applyHostileState(Reader& in) {
  const uint8_t bits = in.u8();
  if (bits & 1) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
  }
  if (bits & 2) glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
  if (bits & 4) {
    glEnable(GL_CULL_FACE);
    glCullFace((bits & 64) ? GL_FRONT_AND_BACK : GL_FRONT);
  }
  if (bits & 8) glEnable(GL_DEPTH_TEST);
  if (bits & 16) glEnable(GL_STENCIL_TEST);
  if (bits & 32) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, world->unpackBuffer);
  if (bits & 128) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, world->unpackBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  }
}

// --- calls ---------------------------------------------------------------------

// Buffers a call's structures live in; pointers into them stay valid for the
// whole input.
struct Scratch {
  abi::ViewportStruct viewport{};
  abi::TextureStruct textures[3]{};
  abi::TextureStruct* texturePointers[3]{};
  abi::ProcessOpenGLStruct process{};
  abi::SetParameterStruct setParam{};
  abi::ElementRef element{};
  abi::BeatInfoStruct beat{};
  abi::HostInfoStruct hostInfo{};
  abi::RangeStruct range{};
  abi::ThumbnailStruct thumbnail{};
  abi::ParameterEventsStruct events{};
  abi::TextOutStruct textOut{};
  double time = 0.0;
  char text[64] = {};
  uint8_t raw[64] = {};
  uint8_t pixels[16 * 16 * 4] = {};
};

// Where a pointer belongs: the real structure, null, or a small integer
// (1 to 65535: the plug-in takes anything from 65536 up for an address).
template <typename T>
void* pointerOr(Reader& in, T* real) {
  const uint8_t k = in.u8() % 16;
  if (k == 0) return nullptr;
  if (k == 1) return reinterpret_cast<void*>(static_cast<uintptr_t>(1 + in.u16() % 65535));
  return real;
}

FFMixed mixedPointer(void* p) {
  FFMixed m;
  std::memset(&m, 0, sizeof m);
  m.PointerValue = p;
  return m;
}

FFMixed mixedValue(uint32_t v) {
  FFMixed m;
  std::memset(&m, 0, sizeof m);
  m.UIntValue = v;
  return m;
}

bool takesPointer(uint32_t code) {
  switch (code) {
    case 8: case 17: case 18: case 20: case 23: case 35: case 36: case 37: case 38: case 39:
    case 41: case 42: case 46: case 50: case 51:
      return true;
    default:
      return false;
  }
}

uint32_t parameterIndex(Reader& in) {
  const uint8_t k = in.u8();
  return k < 200 ? k % 12 : in.u32();
}

class Session {
 public:
  explicit Session(Reader& in) : in_(in) {}
  ~Session() {
    for (void*& inst : instances_)
      if (inst) call(abi::kDeinstantiateGL, mixedValue(0), inst), inst = nullptr;
  }

  void run() {
    int steps = 0;
    while (!in_.done() && steps++ < 96 && frames_ < 40) step();
  }

 private:
  uint64_t call(uint32_t code, FFMixed input, void* instance) {
    while (glGetError() != GL_NO_ERROR) {
    }
    uint64_t inputBits = 0;
    std::memcpy(&inputBits, &input, sizeof inputBits);
    if (trace)
      std::fprintf(stderr, "plugMain(%u, 0x%llx, %p)\n", code,
                   static_cast<unsigned long long>(inputBits), instance);
    const FFMixed result = plugMain(code, input, instance);
    if (glGetError() != GL_NO_ERROR) finding("GL error left pending", code);
    uint64_t bits = 0;
    std::memcpy(&bits, &result, sizeof bits);
    if (trace) std::fprintf(stderr, "  -> 0x%llx\n", static_cast<unsigned long long>(bits));
    return bits;
  }

  void* pickInstance() {
    const uint8_t k = in_.u8();
    if (k % 8 == 7) return nullptr;
    return instances_[k % 4];
  }

  void fillViewport() {
    s_.viewport = {in_.u8() % 4 == 0 ? in_.u32() : 0, 0, pickDimension(in_), pickDimension(in_)};
  }

  void create() {
    const size_t slot = in_.u8() % 4;
    if (instances_[slot]) return;
    fillViewport();
    void* arg = pointerOr(in_, &s_.viewport);
    // Now and then the host instantiates before its context is current.
    const bool withoutContext = in_.u8() == 0xA5;
    if (withoutContext) eglReleaseCurrent();
    const uint64_t r = call(abi::kInstantiateGL, mixedPointer(arg), nullptr);
    if (withoutContext) {
      world->context.makeCurrent();
      if (static_cast<uint32_t>(r) != abi::kFail) finding("instantiated without a context", 18);
      return;
    }
    if (static_cast<uint32_t>(r) != abi::kFail && r != 0)
      instances_[slot] = reinterpret_cast<void*>(static_cast<uintptr_t>(r));
  }

  static void eglReleaseCurrent() { fxhost::GlContext::releaseCurrent(); }

  void destroy() {
    void*& inst = instances_[in_.u8() % 4];
    if (!inst) return;
    call(abi::kDeinstantiateGL, mixedValue(0), inst);
    inst = nullptr;
  }

  void advanceClock() {
    static const double kSteps[] = {1.0 / 60, 1.0 / 30, 0.0, 0.1, 0.3, 1.5, -0.01, 1.0 / 120};
    clock_ += kSteps[in_.u8() % 8];
    setFuzzTime(clock_);
  }

  void process(bool plain) {
    void* inst = plain ? instances_[in_.u8() % 4] : pickInstance();
    advanceClock();
    const size_t goodHandles = 4;
    const uint32_t fbo = world->framebuffers[in_.u8() % 2];
    uint32_t count = 1;
    if (plain) {
      const uint32_t handle = world->handles[in_.u8() % goodHandles];
      s_.textures[0] = {64, 36, 64, 36, handle};
      if (handle == world->handles[2]) s_.textures[0] = {17, 9, 17, 9, handle};
      if (handle == world->handles[3]) s_.textures[0] = {1, 1, 1, 1, handle};
      s_.texturePointers[0] = &s_.textures[0];
      s_.process = {1, s_.texturePointers, fbo};
    } else {
      count = in_.u8() % 4;
      for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t h = in_.u8();
        const uint32_t handle =
            h < 240 ? world->handles[h % world->handles.size()] : (h == 240 ? 0 : in_.u32());
        s_.textures[i] = {pickDimension(in_), pickDimension(in_), pickDimension(in_),
                          pickDimension(in_), handle};
        s_.texturePointers[i] =
            static_cast<abi::TextureStruct*>(pointerOr(in_, &s_.textures[i]));
      }
      s_.process = {count, reinterpret_cast<abi::TextureStruct**>(pointerOr(in_, s_.texturePointers)),
                    fbo};
    }
    void* arg = plain ? &s_.process : pointerOr(in_, &s_.process);
    ++frames_;
    // The plug-in draws into, and leaves bound, the framebuffer bound when the
    // call arrives, whatever HostFBO (fbo, fuzzed) says.
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    const uint64_t r = call(abi::kProcessOpenGL, mixedPointer(arg), inst);
    if (static_cast<uint32_t>(r) == abi::kSuccess) {
      std::string diff;
      if (!fxhost::checkGlBaseline(static_cast<uint32_t>(bound), &diff)) {
        std::fprintf(stderr, "baseline: %s\n", diff.c_str());
        finding("drawn frame left the GL state off the baseline", 17);
      }
    }
    resetHostState();
  }

  void setParameter(uint32_t index, uint32_t bits, void* inst) {
    s_.setParam.parameterNumber = index;
    s_.setParam.newParameterValue = mixedValue(bits);
    call(abi::kSetParameter, mixedPointer(pointerOr(in_, &s_.setParam)), inst);
  }

  // Any code with an argument shaped for it, or shaped wrongly.
  void anyCode() {
    const uint32_t code = in_.u8() % 64;
    void* inst = pickInstance();
    FFMixed input = mixedValue(0);
    const uint8_t shape = in_.u8() % 4;
    if (shape == 0) {
      // A plain value; where a pointer belongs only a small integer (a large
      // one is an address to the plug-in, and no plug-in can check those).
      input = mixedValue(takesPointer(code) ? 1 + in_.u16() % 65535 : in_.u32());
    } else if (shape == 1) {
      for (uint8_t& b : s_.raw) b = in_.u8();
      // Only structures whose fields hold no pointers take raw bytes.
      switch (code) {
        case 8: case 23: case 35: case 36: case 37: case 38: case 41: case 18:
          input = mixedPointer(s_.raw);
          break;
        default:
          input = mixedValue(in_.u16());
      }
    } else {
      void* structure = nullptr;
      switch (code) {
        case abi::kSetParameter:
        case abi::kSetParameterElementValue:
          s_.setParam = {parameterIndex(in_), mixedValue(pickFloatBits(in_))};
          structure = &s_.setParam;
          break;
        case abi::kGetParameterElementName:
        case abi::kGetParameterElementValue:
          s_.element = {parameterIndex(in_), in_.u8() < 200 ? in_.u8() % 6u : in_.u32()};
          structure = &s_.element;
          break;
        case abi::kSetBeatInfo:
          s_.beat = {floatOf(pickFloatBits(in_)), floatOf(pickFloatBits(in_))};
          structure = &s_.beat;
          break;
        case abi::kSetHostInfo:
          std::snprintf(s_.text, sizeof s_.text, "host %u", in_.u8());
          s_.hostInfo = {static_cast<const char*>(pointerOr(in_, s_.text)),
                         static_cast<const char*>(pointerOr(in_, s_.text))};
          structure = &s_.hostInfo;
          break;
        case abi::kGetRange:
          s_.range = {parameterIndex(in_), 0.0f, 0.0f};
          structure = &s_.range;
          break;
        case abi::kGetThumbnail:
          s_.thumbnail = {in_.u8() % 17u, in_.u8() % 17u, pointerOr(in_, s_.pixels)};
          structure = &s_.thumbnail;
          break;
        case abi::kGetParameterEvents:
          s_.events = {in_.u8(), pointerOr(in_, s_.raw)};
          structure = &s_.events;
          break;
        case abi::kGetParameterGroup:
        case abi::kGetParameterDisplayName:
          s_.textOut = {parameterIndex(in_), static_cast<char*>(pointerOr(in_, s_.text)),
                        in_.u8() % static_cast<uint32_t>(sizeof s_.text + 1)};
          structure = &s_.textOut;
          break;
        case abi::kSetTime:
          s_.time = static_cast<double>(floatOf(pickFloatBits(in_)));
          structure = &s_.time;
          break;
        case abi::kResize:
        case abi::kInstantiateGL:
          fillViewport();
          structure = &s_.viewport;
          break;
        case abi::kProcessOpenGL:
          process(false);
          return;
        case abi::kDeinstantiateGL:
          destroy();
          return;
        default:
          input = mixedValue(shape == 2 ? pickFloatBits(in_) : in_.u8());
          break;
      }
      if (structure) input = mixedPointer(pointerOr(in_, structure));
    }
    if (code == abi::kInstantiateGL) {
      const uint64_t r = call(code, input, nullptr);
      if (static_cast<uint32_t>(r) == abi::kFail || r == 0) return;
      void* made = reinterpret_cast<void*>(static_cast<uintptr_t>(r));
      for (void*& slot : instances_)
        if (!slot) {
          slot = made;
          return;
        }
      call(abi::kDeinstantiateGL, mixedValue(0), made);
      return;
    }
    if (code == abi::kDeinstantiateGL) return;  // only through destroy()
    const uint64_t r = call(code, input, inst);
    // Text answers must be readable and terminated.
    if ((code == abi::kGetParameterName || code == abi::kGetParameterDisplay ||
         code == abi::kGetParameterElementName) && r != 0 && static_cast<uint32_t>(r) != abi::kFail) {
      const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(r));
      if (std::strlen(text) > 4096) finding("text answer too long", code);
    }
  }

  void step() {
    switch (in_.u8() % 12) {
      case 0: create(); break;
      case 1: destroy(); break;
      case 2: process(false); break;
      case 3: process(true); break;
      case 4: {
        void* inst = pickInstance();
        setParameter(parameterIndex(in_), pickFloatBits(in_), inst);
        break;
      }
      case 5: {
        // Person mode switched, then frames while the analysis runs.
        void* inst = instances_[in_.u8() % 4];
        setParameter(9, bitsOf(static_cast<float>(in_.u8() % 4)), inst);
        const int frames = 1 + in_.u8() % 4;
        for (int i = 0; i < frames; ++i) process(true);
        break;
      }
      case 6: {
        fillViewport();
        call(abi::kResize, mixedPointer(pointerOr(in_, &s_.viewport)), pickInstance());
        break;
      }
      case 7: anyCode(); break;
      case 8: anyCode(); break;
      case 9: applyHostileState(in_); process(true); break;
      case 10: {
        // Give the analysis worker time to finish a frame now and then.
        const uint8_t ms = in_.u8() % 16;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        break;
      }
      case 11: {
        const uint32_t code = in_.u8() % 2 ? abi::kDeinitialise : abi::kInitialiseV2;
        call(code, mixedValue(0), nullptr);
        break;
      }
    }
  }

  Reader& in_;
  Scratch s_;
  void* instances_[4] = {nullptr, nullptr, nullptr, nullptr};
  double clock_ = 100.0;
  int frames_ = 0;
};

void ignoreLogLine(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  const char* traceVariable = std::getenv("FX_FUZZ_TRACE");
  trace = traceVariable && traceVariable[0] == '1';
  world = new World;
  if (!buildWorld(*world)) std::exit(1);
  world->ready = true;
  SetLogCallback(ignoreLogLine);
  fx::setClockSource(fuzzClock);
  setFuzzTime(100.0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!world || !world->ready) return 0;
  resetHostState();
  Reader in(data, size);
  {
    Session session(in);
    session.run();
  }
  resetHostState();
  return 0;
}
