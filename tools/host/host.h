// fxhost: a headless FFGL 2 host. It loads a plug-in (dlopen, LoadLibrary) and drives it
// only through plugMain, the way a video host does: initialise, info,
// parameters, an instance on the current GL context, frames from one or two
// input textures into the host's own framebuffer (bound, with the host's
// viewport set, before every frame, and the host's time sent with it),
// destruction, deinitialise. Any FFGL 2 plug-in can be driven, not only ours.
// Used by the tests and the tools.
//
// All GL work needs a current context (fxhost::GlContext).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fxhost {

// FFGL result values as the host compares them.
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFail = 0xFFFFFFFFu;

struct PluginIdentity {
  uint32_t apiMajor = 0;
  uint32_t apiMinor = 0;
  std::string code;        // the 4 characters of the unique id
  std::string name;        // up to 16 characters (the block need not be terminated)
  bool nameTerminated = false;  // the 16-byte name field holds a NUL
  uint32_t type = 0;
  uint32_t versionMajor = 0;
  uint32_t versionMinor = 0;
  std::string description;
  std::string about;
  uint32_t extendedDataSize = 0;
};

struct ParamInfo {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0;  // FFGL type code (10 standard, 0 boolean, 1 event, 11 option, ...)
  float defaultValue = 0.0f;  // 0 for text and file parameters
  std::string defaultText;    // text and file parameters: their default, read as text
  std::string group;
  std::vector<std::string> options;  // option rows: element names
  std::vector<float> optionValues;
  float rangeMin = 0.0f;
  float rangeMax = 1.0f;
  bool visible = true;
};

class Plugin {
 public:
  Plugin() = default;
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // dlopen(RTLD_NOW | RTLD_LOCAL) or LoadLibrary, finds plugMain, hands
  // SetLogCallback a function that collects the plug-in's log lines, then
  // initialises the library (function 34; a failure fails the load). Only
  // one plug-in at a time can collect lines (the last one loaded).
  bool load(const std::string& path, std::string* error);
  // Deinitialises the library (function 2) and unloads it. Destroy the
  // instances first.
  void unload();
  bool loaded() const { return plugMain_ != nullptr; }

  // One raw plugMain call: input and result as the 8 bytes of FFMixed.
  uint64_t call(uint32_t code, uint64_t input, void* instance = nullptr) const;
  uint64_t callPtr(uint32_t code, const void* input, void* instance = nullptr) const;
  // The low 32 bits of a result (values, float bits, failure).
  uint32_t callValue(uint32_t code, uint64_t input, void* instance = nullptr) const {
    return static_cast<uint32_t>(call(code, input, instance));
  }

  PluginIdentity info() const;
  std::vector<ParamInfo> params() const;
  // Index of the parameter with this name, or -1.
  int findParam(const std::string& name) const;

  // Log lines the plug-in delivered, oldest first (thread-safe).
  std::vector<std::string> lines() const;
  void clearLines();

 private:
  void* handle_ = nullptr;
  void* plugMain_ = nullptr;  // called with its exact type (host.cpp)
};

// A viewport as the host passes it (functions 18 and 23) and sets it on its
// context before each frame.
struct HostViewport {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// One input as the host describes it: the used part is width x height of a
// hardwareWidth x hardwareHeight GL_TEXTURE_2D.
struct InputTexture {
  uint32_t handle = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t hardwareWidth = 0;
  uint32_t hardwareHeight = 0;
};

class Instance {
 public:
  Instance() = default;
  ~Instance();  // destroys the instance if still alive (needs the GL context)
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Function 18 with the viewport (0, 0, width, height), or with the given one.
  bool create(const Plugin& plugin, uint32_t width, uint32_t height, std::string* error);
  bool create(const Plugin& plugin, const HostViewport& viewport, std::string* error);
  bool destroy();  // function 19
  bool valid() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }

  bool setParam(uint32_t index, float value);
  // By parameter name; for option rows value may also be given as an option
  // name through setOption.
  bool setParamByName(const std::string& name, float value);
  bool setOption(const std::string& param, const std::string& option);
  float getParam(uint32_t index) const;
  std::string display(uint32_t index) const;
  // Function 23 with (0, 0, width, height), or with the given viewport.
  bool resize(uint32_t width, uint32_t height);
  bool resize(const HostViewport& viewport);
  const HostViewport& viewport() const { return viewport_; }
  bool setBeat(float bpm, float barPhase);
  // Function 20 with the time in seconds.
  bool setTime(double seconds);
  // Whether process() sends the host's time (hostTime()) before each frame;
  // on by default. Off, the plug-in is left to its own clock.
  void setSendsTime(bool sends) { sendsTime_ = sends; }

  // One frame as a host makes it: the host's time (function 20, unless
  // setSendsTime(false)), then hostFramebuffer bound (GL_FRAMEBUFFER) and the
  // instance's viewport set, then function 17 with the inputs and
  // hostFramebuffer as HostFBO. One input, or several (a mixer's two).
  bool process(uint32_t inputTexture, uint32_t width, uint32_t height, uint32_t hardwareWidth,
               uint32_t hardwareHeight, uint32_t hostFramebuffer);
  bool process(const std::vector<InputTexture>& inputs, uint32_t hostFramebuffer);
  // Function 17 alone: no time sent, nothing bound, HostFBO as given. For
  // tests of hosts that get the binding or the field wrong.
  bool processOnly(const std::vector<InputTexture>& inputs, uint32_t hostFboField);

 private:
  const Plugin* plugin_ = nullptr;
  void* handle_ = nullptr;
  HostViewport viewport_;
  bool sendsTime_ = true;
};

// One or two RGBA input textures and a host framebuffer with an RGBA colour
// texture of the same size. Rows are bottom row first, 4 values per pixel.
class GlFrame {
 public:
  GlFrame() = default;
  ~GlFrame() = default;  // no GL call; call release()
  GlFrame(const GlFrame&) = delete;
  GlFrame& operator=(const GlFrame&) = delete;

  // outputFloat: the host framebuffer's texture is RGBA32F instead of RGBA8.
  // inputs: 1, or 2 for a mixer.
  bool create(int width, int height, bool outputFloat = false, int inputs = 1);
  void release();
  void upload(const std::vector<uint8_t>& rgba, int input = 0);
  std::vector<uint8_t> readBack() const;       // RGBA8 read of the host framebuffer
  std::vector<float> readBackFloat() const;    // float read of the host framebuffer

  uint32_t inputTexture(int input = 0) const { return input >= 0 && input < 2 ? input_[input] : 0; }
  // The inputs as process() takes them, each of the frame's size.
  std::vector<InputTexture> inputs() const;
  uint32_t framebuffer() const { return framebuffer_; }
  uint32_t outputTexture() const { return output_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  uint32_t input_[2] = {0, 0};
  uint32_t framebuffer_ = 0;
  uint32_t output_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// The GL state a plug-in must leave after each call: no program, texture unit
// 0 active, no 2D texture and no sampler object on units 0..7, no vertex array, array or pixel
// buffers bound, blending off with (ONE, ZERO) and ADD, scissor off, colour
// mask all true, and expectedFramebuffer bound for drawing and reading.
// On a difference returns false and names it in *whatDiffers.
bool checkGlBaseline(uint32_t expectedFramebuffer, std::string* whatDiffers);

// The host's time, in seconds, that Instance::process sends with each frame
// (function 20). It follows the real monotonic clock (seconds since the
// first reading) until setSimulatedTime is called, and the simulated time
// from then on until useRealClock: set it before each frame so that frames do
// not depend on machine speed.
void setSimulatedTime(double seconds);
void useRealClock();
double hostTime();

}  // namespace fxhost
