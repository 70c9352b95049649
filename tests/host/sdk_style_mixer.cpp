// A small FFGL 2 plug-in written the way plug-ins built on the public SDK
// behave, to check that the headless host drives any plug-in as a real host
// does (it shares no code with our own FFGL layer; it follows the interface's
// function codes, structures and constants only):
// - it draws into whatever framebuffer is bound when function 17 arrives,
//   inside the viewport the host set, and binds no framebuffer and sets no
//   viewport of its own;
// - it is a mixer: two inputs, out = mix(input 0, input 1, "Amount");
// - its parameters cover types the ASCII plug-in does not use: text and file
//   (defaults answered as text), integer with a range other than 0..1, hue,
//   an option row whose values are not its indices, and a hidden row that
//   answers the last host time (function 20) as its value.
// A third export, sdkStyleCalls(code), counts the calls of each code, so a
// test can see which calls the host made (initialise, deinitialise, time).
#include <GL/glew.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// Answers every request through one entry point, with a small GL mixer behind it. plugMain counts
// the call and passes it to dispatch, which first handles codes that need no instance, mostly from
// constant tables, and then those that do. Code 18 makes a Mixer and returns its address; the host
// passes that address back with later calls until code 19 frees it. Parameter values and the host
// time are stored in the Mixer, and the next draw reads the amount from there. This union carries
// a 32-bit number or a pointer in both directions.
union Mixed {
  uint32_t u;
  void* p;
};
// Holds only where pointers are 8 bytes, so a 32-bit build stops here.
static_assert(sizeof(Mixed) == 8, "FFMixed is 8 bytes");

constexpr uint32_t kSuccess = 0;
// Read as float bits this pattern is a NaN, so it cannot be mistaken for one of the float
// defaults.
constexpr uint32_t kFail = 0xFFFFFFFFu;

struct PluginInfo {
  uint32_t apiMajor, apiMinor;
  char id[4];
  char name[16];
  uint32_t type;
};
static_assert(sizeof(PluginInfo) == 32, "plug-in info is 32 bytes");

// The two numbers and two pointers take 24 bytes, then dataSize takes 4, 4 of padding follow, and
// the last pointer brings it to 40.
struct ExtendedInfo {
  uint32_t major, minor;
  const char* description;
  const char* about;
  uint32_t dataSize;
  void* data;
};
static_assert(sizeof(ExtendedInfo) == 40, "extended info is 40 bytes");

struct Viewport {
  uint32_t x, y, width, height;
};
// The picture may fill only part of its texture: width and height give the used part, the hardware
// sizes the whole.
struct Texture {
  uint32_t width, height, hardwareWidth, hardwareHeight, handle;
};
struct ProcessGL {
  uint32_t inputCount;
  Texture** inputs;
  uint32_t hostFbo;
};
// The union is aligned to 8 bytes, so value sits at offset 8, not 4.
struct SetParam {
  uint32_t index;
  Mixed value;
};
struct ElementRef {
  uint32_t param, element;
};
// The caller fills in param; code 41 writes min and max back into the same structure.
struct Range {
  uint32_t param;
  float min, max;
};
struct TextOut {
  uint32_t param;
  char* address;
  uint32_t maxToWrite;
};

// The id fills its four bytes with no terminator, while the 15-letter name leaves just enough room
// for one.
const PluginInfo kInfo = {2, 1, {'Q', 'x', 'S', 'M'}, {'S', 'D', 'K', ' ', 'S', 't', 'y', 'l', 'e', ' ', 'M', 'i', 'x', 'e', 'r', 0}, 2};
const ExtendedInfo kExtended = {1, 0, "Test mixer in the manner of SDK plug-ins", "test", 0, nullptr};

// A non-null defaultText marks a text or file row: codes 6 and 9 then answer a pointer, and code 8
// refuses to set it.
struct Row {
  const char* name;
  uint32_t type;
  float defaultValue;
  const char* defaultText;
  float min, max;
  bool visible;
};
// The order must match kRowsTable, which is indexed by these values; kRows comes last and so is
// the row count.
enum : uint32_t { kAmount, kLabel, kHue, kCount, kMode, kClip, kTime, kRows };
const Row kRowsTable[kRows] = {
    {"Amount", 10, 0.5f, nullptr, 0.0f, 1.0f, true},
    {"Label", 100, 0.0f, "hello", 0.0f, 1.0f, true},
    {"Hue", 200, 0.25f, nullptr, 0.0f, 1.0f, true},
    {"Count", 13, 3.0f, nullptr, 1.0f, 8.0f, true},
    {"Mode", 11, 20.0f, nullptr, 10.0f, 20.0f, true},
    {"Clip", 14, 0.0f, "none.mov", 0.0f, 1.0f, true},
    {"Time", 10, 0.0f, nullptr, 0.0f, 1.0f, false},
};
const char* const kModeNames[2] = {"Low", "High"};
const float kModeValues[2] = {10.0f, 20.0f};

// Static storage starts at zero. The counts belong to the library, not to an instance, so they
// outlive each Mixer.
std::atomic<int> callCounts[64];

float asFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
Mixed fromUint(uint32_t v) {
  Mixed m;
  // Writing the pointer first clears all eight bytes, so the upper half holds no leftovers once
  // the number fills only four.
  m.p = nullptr;
  m.u = v;
  return m;
}
// A float travels as its bit pattern, not as a converted integer: 0.25 becomes 0x3E800000.
Mixed fromFloat(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return fromUint(bits);
}
Mixed fromPointer(const void* p) {
  Mixed m;
  m.p = const_cast<void*>(p);
  return m;
}

// One oversized triangle covers the viewport without a vertex buffer. Vertices 0, 1 and 2 get p =
// (0,0), (2,0) and (0,2), which land at (-1,-1), (3,-1) and (-1,3); within the viewport vUV runs
// from 0 to 1.
const char* const kVertex = R"(#version 410 core
out vec2 vUV;
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  vUV = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kFragment = R"(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uA;
uniform sampler2D uB;
uniform vec4 uMax;
uniform float uAmount;
void main() { fragColor = mix(texture(uA, vUV * uMax.xy), texture(uB, vUV * uMax.zw), uAmount); }
)";

GLuint compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Owns a program and a vertex array. It has no destructor to free them, so release must run before
// delete, with the GL context current.
class Mixer {
 public:
  bool init(const Viewport& viewport) {
    viewport_ = viewport;
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
    if (!vs || !fs) return false;
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // The shaders are still attached, so GL only marks them here and frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) return false;
    // A core profile refuses to draw without a bound vertex array, even though the shader reads no
    // attributes.
    glGenVertexArrays(1, &vao_);
    for (uint32_t i = 0; i < kRows; ++i) values_[i] = kRowsTable[i].defaultValue;
    return true;
  }
  // Names that were never made are 0 and are skipped, so this also cleans up after an init that
  // stopped halfway; a second call does nothing.
  void release() {
    if (program_) glDeleteProgram(program_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    program_ = vao_ = 0;
  }

  // Draws into the bound framebuffer, in the host's viewport: no binding of
  // its own. Leaves no program, texture or vertex array bound.
  uint32_t process(const ProcessGL* frame) {
    // Inputs beyond the first two are accepted and ignored.
    if (!frame || frame->inputCount < 2 || !frame->inputs || !frame->inputs[0] ||
        !frame->inputs[1])
      return kFail;
    const Texture& a = *frame->inputs[0];
    const Texture& b = *frame->inputs[1];
    // These sizes are divisors in uMax below.
    if (!a.hardwareWidth || !a.hardwareHeight || !b.hardwareWidth || !b.hardwareHeight)
      return kFail;
    glUseProgram(program_);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, b.handle);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, a.handle);
    glUniform1i(glGetUniformLocation(program_, "uA"), 0);
    glUniform1i(glGetUniformLocation(program_, "uB"), 1);
    // Scales 0..1 down to the used part of each texture: a picture 96 wide in a texture 128 wide
    // gives 0.75. The first pair is for input 0, the second for input 1.
    glUniform4f(glGetUniformLocation(program_, "uMax"), float(a.width) / float(a.hardwareWidth),
                float(a.height) / float(a.hardwareHeight), float(b.width) / float(b.hardwareWidth),
                float(b.height) / float(b.hardwareHeight));
    glUniform1f(glGetUniformLocation(program_, "uAmount"), values_[kAmount]);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    // Unit 0 is still the active one, so it is cleared first; then unit 1 is cleared and unit 0
    // made active again.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    return kSuccess;
  }

  float values_[kRows] = {};
  Viewport viewport_{};

 private:
  GLuint program_ = 0;
  GLuint vao_ = 0;
};

bool glLoaded = false;

// Needs a current context, which is why it runs when an instance is made and not at initialise. A
// failure is not remembered, so the next attempt tries again.
bool loadGl() {
  if (glLoaded) return true;
  if (glGetString(GL_VERSION) == nullptr) return false;
  glewExperimental = GL_TRUE;
  const GLenum status = glewInit();
  // GLEW gives the second status when there is no X display, as with an EGL context, although the
  // GL functions may have loaded; the check of glCreateShader decides.
  glLoaded = (status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) && glCreateShader;
  return glLoaded;
}

Mixed dispatch(uint32_t code, Mixed input, void* instance) {
  Mixer* mixer = static_cast<Mixer*>(instance);
  // Meaningful only for codes whose input is a number; the others read input.p instead.
  const uint32_t index = input.u;
  switch (code) {
    case 0: return fromPointer(&kInfo);
    case 2: return fromUint(kSuccess);
    case 34: return fromUint(kSuccess);
    case 4: return fromUint(kRows);
    case 5: return fromPointer(index < kRows ? kRowsTable[index].name : nullptr);
    case 6:
      if (index >= kRows) return fromUint(kFail);
      // The caller must know the row's type to tell a text pointer from float bits.
      if (kRowsTable[index].defaultText) return fromPointer(kRowsTable[index].defaultText);
      return fromFloat(kRowsTable[index].defaultValue);
    case 10:
      if (index == 5) return fromUint(1);  // set time
      if (index == 10 || index == 11) return fromUint(2);  // two inputs
      return fromUint(0);
    case 13: return fromPointer(&kExtended);
    case 15: return index < kRows ? fromUint(kRowsTable[index].type) : fromUint(kFail);
    case 31:
      if (index >= kRows) return fromUint(kFail);
      return fromUint(index == kMode ? 2 : 1);
    case 35:
    case 36: {
      const ElementRef* ref = static_cast<const ElementRef*>(input.p);
      // Both codes share the checks, but a failed name query answers a null pointer and a failed
      // value query answers kFail.
      if (!ref || ref->param != kMode || ref->element > 1)
        return code == 35 ? fromPointer(nullptr) : fromUint(kFail);
      return code == 35 ? fromPointer(kModeNames[ref->element]) : fromFloat(kModeValues[ref->element]);
    }
    case 41: {
      Range* range = static_cast<Range*>(input.p);
      if (!range || range->param >= kRows) return fromUint(kFail);
      range->min = kRowsTable[range->param].min;
      range->max = kRowsTable[range->param].max;
      return fromUint(kSuccess);
    }
    case 45: return index < kRows ? fromUint(kRowsTable[index].visible ? 1 : 0) : fromUint(kFail);
    case 50: {
      TextOut* out = static_cast<TextOut*>(input.p);
      if (!out || !out->address || out->param >= kRows) return fromUint(kFail);
      const char group[] = "Mixer";
      // At most the five letters are copied, with no terminator: room for 3 gives "Mix".
      const uint32_t n = out->maxToWrite < sizeof group - 1 ? out->maxToWrite : sizeof group - 1;
      std::memcpy(out->address, group, n);
      return fromUint(kSuccess);
    }
    case 18: {
      const Viewport* viewport = static_cast<const Viewport*>(input.p);
      if (!viewport || !loadGl()) return fromUint(kFail);
      Mixer* made = new Mixer;
      if (!made->init(*viewport)) {
        made->release();
        delete made;
        return fromUint(kFail);
      }
      return fromPointer(made);
    }
    default: break;
  }
  // The codes below work on an instance; without one they fail, as does an unknown code.
  if (!mixer) return fromUint(kFail);
  switch (code) {
    case 8: {
      const SetParam* set = static_cast<const SetParam*>(input.p);
      if (!set || set->index >= kRows || kRowsTable[set->index].defaultText) return fromUint(kFail);
      // The value arrives as float bits and is stored as given, with no clamping to the row's
      // range.
      mixer->values_[set->index] = asFloat(set->value.u);
      return fromUint(kSuccess);
    }
    case 9:
      if (index >= kRows) return fromUint(kFail);
      // Text rows cannot be set, so their current value is the default.
      if (kRowsTable[index].defaultText) return fromPointer(kRowsTable[index].defaultText);
      return fromFloat(mixer->values_[index]);
    case 16: return index < 2 ? fromUint(1) : fromUint(kFail);
    case 17: return fromUint(mixer->process(static_cast<const ProcessGL*>(input.p)));
    case 19:
      mixer->release();
      // The address the host holds is dead from here on and must not be passed in again.
      delete mixer;
      return fromUint(kSuccess);
    case 20: {
      const double* time = static_cast<const double*>(input.p);
      if (!time) return fromUint(kFail);
      // The host sends a double; the hidden row keeps it as a float, and code 9 reads it back.
      mixer->values_[kTime] = static_cast<float>(*time);
      return fromUint(kSuccess);
    }
    case 23: {
      const Viewport* viewport = static_cast<const Viewport*>(input.p);
      if (!viewport) return fromUint(kFail);
      // Only recorded: drawing follows the GL viewport that the host has set.
      mixer->viewport_ = *viewport;
      return fromUint(kSuccess);
    }
    default: return fromUint(kFail);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Mixed plugMain(uint32_t code, Mixed input,
                                                                 void* instance) {
  // Counted before dispatch, so calls that fail are included; the bound keeps larger codes from
  // indexing past the array.
  if (code < 64) callCounts[code].fetch_add(1);
  return dispatch(code, input, instance);
}

// How many calls of `code` (below 64) the library received since it was loaded.
extern "C" __attribute__((visibility("default"))) int sdkStyleCalls(uint32_t code) {
  return code < 64 ? callCounts[code].load() : 0;
}
