/*
 * Drives a plug-in through its single entry point and can check the GL state it leaves behind.
 * Plugin::call is the funnel: a request is a function code plus eight bytes, holding a number or
 * the address of a small struct, and the answer is eight bytes read as a number, float bits or a
 * pointer. A Plugin must be loaded before an Instance is created from it and must outlive that
 * Instance, which keeps a pointer to it. GlFrame supplies textures and a framebuffer for the
 * frames. The collected log lines and the clock are shared by the whole process.
 */
#include "host.h"

#include <GL/glew.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "ffgl/ffgl_abi.h"

namespace fxhost {
namespace {

// FFGL function codes the host uses.
enum : uint32_t {
  kGetInfo = 0,
  kDeinitialise = 2,
  kGetNumParameters = 4,
  kGetParameterName = 5,
  kGetParameterDefault = 6,
  kGetParameterDisplay = 7,
  kSetParameter = 8,
  kGetParameter = 9,
  kGetExtendedInfo = 13,
  kGetParameterType = 15,
  kProcessOpenGL = 17,
  kInstantiateGL = 18,
  kDeinstantiateGL = 19,
  kSetTime = 20,
  kResize = 23,
  kGetNumParameterElements = 31,
  kGetParameterElementName = 35,
  kInitialiseV2 = 34,
  kGetParameterElementValue = 36,
  kSetBeatInfo = 38,
  kGetRange = 41,
  kGetParameterVisibility = 45,
  kGetParameterGroup = 50,
};
// The parameter types that params() handles specially: options carry a list of elements, and file
// and text parameters have a text default instead of a float.
constexpr uint32_t kTypeOption = 11;
constexpr uint32_t kTypeFile = 14;
constexpr uint32_t kTypeText = 100;

// The host's view of the FFGL structures (64-bit layout).
struct Viewport {
  uint32_t x, y, width, height;
};
struct Texture {
  uint32_t width, height, hardwareWidth, hardwareHeight, handle;
};
struct ProcessStruct {
  uint32_t inputCount;
  Texture** inputs;
  uint32_t hostFbo;
};
struct SetParam {
  uint32_t index;
  uint64_t value;  // FFMixed
};
struct ElementRef {
  uint32_t param, element;
};
struct Beat {
  float bpm, barPhase;
};
struct Range {
  uint32_t param;
  float min, max;
};
struct TextOut {
  uint32_t param;
  char* address;
  uint32_t maxToWrite;
};
// The structs cross the plug-in boundary by address, so their padding counts. In ProcessStruct the
// 4-byte count is padded to 8 to align the pointer, then come 8 for the pointer, 4 for the
// framebuffer and 4 of tail padding, 24 in all.
static_assert(sizeof(ProcessStruct) == 24 && sizeof(SetParam) == 16 && sizeof(TextOut) == 24,
              "FFGL layout");

// Kept at file level because the log callback receives only the text, with nothing to tell which
// Plugin it came from.
std::mutex linesMutex;
std::vector<std::string> collectedLines;  // guarded by linesMutex

// Copies the text, so the plug-in may reuse its buffer after the call. The lock covers a plug-in
// that logs from a thread of its own, and a null line is recorded as an empty one.
void collectLine(const char* line) {
  std::lock_guard<std::mutex> lock(linesMutex);
  collectedLines.emplace_back(line ? line : "");
}

// Reinterprets the bits instead of converting the number: 0x3F800000 gives 1.0f, not
// 1065353216.0f.
float floatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t bitsFromFloat(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The text stays the plug-in's property, so the callers here copy or compare it before they make
// another plug-in call.
const char* asText(uint64_t result) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(result));
}

// --- the platform's dynamic libraries ---------------------------------------

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string* error) {
  // The length of -1 makes both conversions include the terminator, so the path "a.dll" gives 6
  // and the buffer has room for the NUL.
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], length);
  // With an absolute path, this flag makes Windows look for the plug-in's own dependent DLLs in
  // the plug-in's folder rather than in the host's.
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module && error) *error = "LoadLibrary failed (error " + std::to_string(GetLastError()) + ") for " + path;
  return reinterpret_cast<void*>(module);
}
void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* openLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here instead of in the middle of a frame. RTLD_LOCAL
  // keeps the plug-in's symbols from being used to resolve libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* why = dlerror();
    *error = why ? why : "dlopen failed for " + path;
  }
  return library;
}
void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
#endif

}  // namespace

// --- Plugin ---------------------------------------------------------------

Plugin::~Plugin() { unload(); }

bool Plugin::load(const std::string& path, std::string* error) {
  // The object holds one library at a time. The old one goes before the new one is tried, so a
  // failed load leaves nothing loaded.
  unload();
  handle_ = openLibrary(path, error);
  if (!handle_) return false;
  plugMain_ = librarySymbol(handle_, "plugMain");
  if (!plugMain_) {
    if (error) *error = "no plugMain in " + path;
    // plugMain_ is null here, so unload() skips the deinitialise call and only closes the library.
    unload();
    return false;
  }
  using SetLogCallbackFn = void (*)(void (*)(const char*));
  // The export is optional, and a plug-in without it still loads. It is called before
  // initialisation so that lines logged during initialisation are collected too.
  if (auto setLog = reinterpret_cast<SetLogCallbackFn>(librarySymbol(handle_, "SetLogCallback")))
    setLog(collectLine);
  if (callValue(kInitialiseV2, 0) != kSuccess) {
    if (error) *error = "the plug-in failed to initialise (function 34): " + path;
    // Closed directly rather than through unload(), which would send deinitialise to a library
    // that did not initialise.
    closeLibrary(handle_);
    handle_ = nullptr;
    plugMain_ = nullptr;
    return false;
  }
  return true;
}

void Plugin::unload() {
  // Has to come before the library is closed, because plugMain's code may be unmapped after that.
  if (plugMain_) call(kDeinitialise, 0);
  if (handle_) closeLibrary(handle_);
  handle_ = nullptr;
  plugMain_ = nullptr;
}

// plugMain is called through a pointer of its own type, FFMixed in and out
// (a call through another type, even one of the same layout, is undefined).
uint64_t Plugin::call(uint32_t code, uint64_t input, void* instance) const {
  // Without a library the answer is 0x00000000FFFFFFFF. Callers look for failure in the low 32
  // bits only, so this matches a failure reported by the plug-in.
  if (!plugMain_) return kFail;
  using PlugMain = fx::ffgl::FFMixed (*)(uint32_t, fx::ffgl::FFMixed, void*);
  fx::ffgl::FFMixed in;
  // Copying raw bytes in both directions keeps this function unaware of whether they hold a number
  // or an address.
  std::memcpy(&in, &input, sizeof in);
  const fx::ffgl::FFMixed out = reinterpret_cast<PlugMain>(plugMain_)(code, in, instance);
  uint64_t bits = 0;
  std::memcpy(&bits, &out, sizeof bits);
  return bits;
}

uint64_t Plugin::callPtr(uint32_t code, const void* input, void* instance) const {
  return call(code, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(input)), instance);
}

// Decodes two plug-in blocks by byte offset. The first holds two 4-byte version numbers, 4
// characters of id and 16 of name, which puts the type at 12 + 16 = 28. A null block leaves its
// fields at their defaults.
PluginIdentity Plugin::info() const {
  PluginIdentity id;
  const unsigned char* block =
      reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(call(kGetInfo, 0)));
  if (block) {
    std::memcpy(&id.apiMajor, block, 4);
    std::memcpy(&id.apiMinor, block + 4, 4);
    id.code.assign(reinterpret_cast<const char*>(block + 8), 4);
    const char* name = reinterpret_cast<const char*>(block + 12);
    // The name may fill its field with no NUL, so the search stops at 16. "Blur" gives 4 and
    // counts as terminated, while a 16-character name gives 16 and does not.
    const size_t len = strnlen(name, 16);
    id.name.assign(name, len);
    id.nameTerminated = len < 16;
    std::memcpy(&id.type, block + 28, 4);
  }
  const unsigned char* ext =
      reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(call(kGetExtendedInfo, 0)));
  if (ext) {
    std::memcpy(&id.versionMajor, ext, 4);
    std::memcpy(&id.versionMinor, ext + 4, 4);
    // The two version numbers take 8 bytes, so the text pointers sit at 8 and 16 and the data size
    // at 24. The strings are copied, and a null pointer leaves an empty one.
    const char* text = nullptr;
    std::memcpy(&text, ext + 8, sizeof text);
    if (text) id.description = text;
    std::memcpy(&text, ext + 16, sizeof text);
    if (text) id.about = text;
    std::memcpy(&id.extendedDataSize, ext + 24, 4);
  }
  return id;
}

// The calls here pass no instance, so the list describes what the library declares, not the
// current values of an Instance.
std::vector<ParamInfo> Plugin::params() const {
  std::vector<ParamInfo> list;
  const uint32_t count = callValue(kGetNumParameters, 0);
  // A failed count would read as 4294967295 parameters, so it has to be caught before the loop.
  if (count == kFail) return list;
  for (uint32_t i = 0; i < count; ++i) {
    ParamInfo p;
    p.index = i;
    if (const char* name = asText(call(kGetParameterName, i))) p.name = name;
    // Read before the default, because the type decides whether the default is a pointer to text
    // or float bits.
    p.type = callValue(kGetParameterType, i);
    if (p.type == kTypeText || p.type == kTypeFile) {
      // The default of a text or file parameter is a pointer to its text.
      if (const char* text = asText(call(kGetParameterDefault, i))) p.defaultText = text;
    } else {
      p.defaultValue = floatFromBits(callValue(kGetParameterDefault, i));
    }
    char group[64] = {};
    // The plug-in is offered 63 of the 64 zeroed bytes, so the last one stays 0 and ends the
    // string even if the plug-in fills all the room without a terminator.
    TextOut out{i, group, sizeof group - 1};
    if (callValue(kGetParameterGroup, reinterpret_cast<uintptr_t>(&out)) == kSuccess)
      p.group = group;
    if (p.type == kTypeOption) {
      const uint32_t n = callValue(kGetNumParameterElements, i);
      // The kFail test in the condition makes a failed count run no rounds instead of four
      // billion.
      for (uint32_t j = 0; n != kFail && j < n; ++j) {
        ElementRef ref{i, j};
        const char* name = asText(callPtr(kGetParameterElementName, &ref));
        // A missing name is stored as an empty string, so that options[j] and optionValues[j] keep
        // describing the same element.
        p.options.push_back(name ? name : "");
        p.optionValues.push_back(floatFromBits(callValue(kGetParameterElementValue,
                                                         reinterpret_cast<uintptr_t>(&ref))));
      }
    }
    // The index goes in and the limits come back in the same struct. They are copied only on
    // success, so a plug-in that reports no range leaves ParamInfo's own 0 to 1.
    Range range{i, 0.0f, 1.0f};
    if (callValue(kGetRange, reinterpret_cast<uintptr_t>(&range)) == kSuccess) {
      p.rangeMin = range.min;
      p.rangeMax = range.max;
    }
    p.visible = callValue(kGetParameterVisibility, i) == 1;
    list.push_back(p);
  }
  return list;
}

// Asks for the names one by one until one matches exactly, case included. With duplicate names the
// lowest index wins.
int Plugin::findParam(const std::string& name) const {
  const uint32_t count = callValue(kGetNumParameters, 0);
  for (uint32_t i = 0; count != kFail && i < count; ++i) {
    const char* n = asText(call(kGetParameterName, i));
    if (n && name == n) return static_cast<int>(i);
  }
  return -1;
}

// Returns a copy made under the lock, so the caller can walk through it while new lines keep
// arriving.
std::vector<std::string> Plugin::lines() const {
  std::lock_guard<std::mutex> lock(linesMutex);
  return collectedLines;
}

// Empties the list for the whole process, not just for lines from this plug-in.
void Plugin::clearLines() {
  std::lock_guard<std::mutex> lock(linesMutex);
  collectedLines.clear();
}

// --- Instance -------------------------------------------------------------

Instance::~Instance() { destroy(); }

bool Instance::create(const Plugin& plugin, uint32_t width, uint32_t height, std::string* error) {
  return create(plugin, HostViewport{0, 0, width, height}, error);
}

bool Instance::create(const Plugin& plugin, const HostViewport& viewport, std::string* error) {
  // An instance still alive is destroyed first, through the plug-in that made it, before plugin_
  // is pointed at the new one.
  destroy();
  Viewport vp{viewport.x, viewport.y, viewport.width, viewport.height};
  const uint64_t result = plugin.callPtr(kInstantiateGL, &vp);
  // The answer is a 64-bit pointer on success, but failure shows in the low 32 bits, so only those
  // are compared with kFail. Zero is refused as well, because a null handle_ means that there is
  // no instance.
  if (static_cast<uint32_t>(result) == kFail || result == 0) {
    if (error) *error = "instantiate failed";
    return false;
  }
  plugin_ = &plugin;
  viewport_ = viewport;
  handle_ = reinterpret_cast<void*>(static_cast<uintptr_t>(result));
  return true;
}

// False means either that there was nothing to destroy or that the plug-in reported a failure. The
// handle is cleared even after a failure, so the same instance is not destroyed twice.
bool Instance::destroy() {
  if (!handle_) return false;
  const bool ok = plugin_->callValue(kDeinstantiateGL, 0, handle_) == kSuccess;
  handle_ = nullptr;
  return ok;
}

bool Instance::setParam(uint32_t index, float value) {
  // The float's bits travel in the low half of the 64-bit value: 1.0f is sent as 0x3F800000.
  SetParam sp{index, bitsFromFloat(value)};
  return plugin_ && plugin_->callPtr(kSetParameter, &sp, handle_) == kSuccess;
}

// Looks the name up again on each call, with plug-in calls for the count and for the names up to
// the match. Code that sets a value every frame can keep the index and use setParam().
bool Instance::setParamByName(const std::string& name, float value) {
  const int index = plugin_ ? plugin_->findParam(name) : -1;
  return index >= 0 && setParam(static_cast<uint32_t>(index), value);
}

// Sends the value the plug-in declares for the option, not its position: if the second option
// declares 5, choosing it sends 5.0f, not 1.0f. An unknown parameter or option gives false and
// sends nothing.
bool Instance::setOption(const std::string& param, const std::string& option) {
  if (!plugin_) return false;
  const int index = plugin_->findParam(param);
  if (index < 0) return false;
  for (const ParamInfo& p : plugin_->params()) {
    if (p.index != static_cast<uint32_t>(index)) continue;
    for (size_t j = 0; j < p.options.size(); ++j)
      if (p.options[j] == option) return setParam(p.index, p.optionValues[j]);
  }
  return false;
}

// The bits of kFail read as a float are NaN, so a query the plug-in refuses comes back as NaN,
// while an Instance with no plug-in gives 0.
float Instance::getParam(uint32_t index) const {
  return plugin_ ? floatFromBits(plugin_->callValue(kGetParameter, index, handle_)) : 0.0f;
}

std::string Instance::display(uint32_t index) const {
  const char* text = plugin_ ? asText(plugin_->call(kGetParameterDisplay, index, handle_)) : nullptr;
  return text ? text : "";
}

bool Instance::resize(uint32_t width, uint32_t height) {
  return resize(HostViewport{0, 0, width, height});
}

bool Instance::resize(const HostViewport& viewport) {
  Viewport vp{viewport.x, viewport.y, viewport.width, viewport.height};
  if (!plugin_ || plugin_->callPtr(kResize, &vp, handle_) != kSuccess) return false;
  // Updated only after the plug-in accepts the size, so process() keeps using the viewport that
  // the plug-in last agreed to.
  viewport_ = viewport;
  return true;
}

bool Instance::setTime(double seconds) {
  // The double is passed by address, so the pointer is good only until this call returns.
  return plugin_ && plugin_->callPtr(kSetTime, &seconds, handle_) == kSuccess;
}

bool Instance::setBeat(float bpm, float barPhase) {
  Beat beat{bpm, barPhase};
  return plugin_ && plugin_->callPtr(kSetBeatInfo, &beat, handle_) == kSuccess;
}

bool Instance::process(uint32_t inputTexture, uint32_t width, uint32_t height,
                       uint32_t hardwareWidth, uint32_t hardwareHeight, uint32_t hostFramebuffer) {
  return process({InputTexture{inputTexture, width, height, hardwareWidth, hardwareHeight}},
                 hostFramebuffer);
}

bool Instance::process(const std::vector<InputTexture>& inputs, uint32_t hostFramebuffer) {
  if (!plugin_) return false;
  // Sent before drawing so that this frame uses it. The result is ignored, so a plug-in that
  // refuses the time can still render.
  if (sendsTime_) setTime(hostTime());
  // SDK plug-ins draw into whatever is bound, within the viewport as set.
  glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
  // GL takes signed values: larger ones are clamped, as the driver clamps
  // sizes beyond its limits.
  auto clamped = [](uint32_t v) { return static_cast<GLint>(v < 0x7FFFFFFFu ? v : 0x7FFFFFFFu); };
  // Converted without the clamp, a width of 4294967295 would become -1, which glViewport rejects,
  // leaving the previous viewport in place. Clamped, it becomes 2147483647.
  glViewport(clamped(viewport_.x), clamped(viewport_.y), clamped(viewport_.width),
             clamped(viewport_.height));
  return processOnly(inputs, hostFramebuffer);
}

bool Instance::processOnly(const std::vector<InputTexture>& inputs, uint32_t hostFboField) {
  constexpr size_t kMaxInputs = 4;
  // The frame struct points to pointers, and those point into textures, so both arrays must live
  // until plugMain returns. Unused pointer slots stay null.
  Texture textures[kMaxInputs] = {};
  Texture* pointers[kMaxInputs] = {};
  // Inputs past the fourth are dropped: a list of five is sent with a count of 4.
  const size_t n = inputs.size() < kMaxInputs ? inputs.size() : kMaxInputs;
  for (size_t i = 0; i < n; ++i) {
    const InputTexture& in = inputs[i];
    textures[i] = Texture{in.width, in.height, in.hardwareWidth, in.hardwareHeight, in.handle};
    pointers[i] = &textures[i];
  }
  ProcessStruct frame{static_cast<uint32_t>(n), pointers, hostFboField};
  return plugin_ && plugin_->callPtr(kProcessOpenGL, &frame, handle_) == kSuccess;
}

// --- GlFrame --------------------------------------------------------------

bool GlFrame::create(int width, int height, bool outputFloat, int inputs) {
  // Lets create() be called again, for a new size for example, without leaking the earlier GL
  // objects.
  release();
  width_ = width;
  height_ = height;
  GLint previousFramebuffer = 0;
  // The caller's framebuffer is put back at the end. The 2D texture binding of the active unit is
  // not: it is left at 0.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  // Makes at most two textures, even if more are asked for. A slot that is not filled stays 0,
  // which inputs() skips.
  for (int i = 0; i < 2 && i < inputs; ++i) {
    glGenTextures(1, &input_[i]);
    glBindTexture(GL_TEXTURE_2D, input_[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The textures have a single level, so the filter must not use mipmaps. GL's default does, and
    // would leave them incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glGenTextures(1, &output_);
  glBindTexture(GL_TEXTURE_2D, output_);
  if (outputFloat)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // Restored before release() can run, because deleting the bound framebuffer would reset the
  // binding to 0.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  if (!complete) release();
  return complete;
}

// Needs the GL context current. The names are zeroed after deletion, so a second call deletes
// nothing, while width_ and height_ keep their last values.
void GlFrame::release() {
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  for (uint32_t& input : input_) {
    if (input) glDeleteTextures(1, &input);
    input = 0;
  }
  if (output_) glDeleteTextures(1, &output_);
  framebuffer_ = output_ = 0;
}

std::vector<InputTexture> GlFrame::inputs() const {
  std::vector<InputTexture> list;
  // The textures are allocated at exactly the frame's size, so the used size and the hardware size
  // are the same.
  const uint32_t w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  for (uint32_t input : input_)
    if (input) list.push_back(InputTexture{input, w, h, w, h});
  return list;
}

void GlFrame::upload(const std::vector<uint8_t>& rgba, int input) {
  const uint32_t texture = inputTexture(input);
  // GL would read past the end of a short vector, so such data is skipped without a report: a 4 x
  // 2 frame needs 32 bytes. Bytes beyond the needed size are ignored.
  if (!texture || rgba.size() < static_cast<size_t>(width_) * height_ * 4) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<uint8_t> GlFrame::readBack() const {
  std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4);
  GLint previous = 0;
  // Only the read binding is changed and restored, so the framebuffer bound for drawing is left
  // alone.
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // The vector has no gaps between rows. An alignment of 8 set elsewhere would pad a 3-pixel row
  // from 12 bytes to 16 and write past its end. The setting stays at 1 afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // From a float framebuffer, values are clamped to 0..1 before conversion, so 1.5 reads as 255.
  // readBackFloat() keeps such values.
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return pixels;
}

std::vector<float> GlFrame::readBackFloat() const {
  std::vector<float> pixels(static_cast<size_t>(width_) * height_ * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // A pixel takes 16 bytes here, so rows are a multiple of even the largest pack alignment, 8, and
  // it need not be set.
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return pixels;
}

// --- GL baseline ------------------------------------------------------------

bool checkGlBaseline(uint32_t expectedFramebuffer, std::string* whatDiffers) {
  // Differences are gathered rather than ending the check at the first one, so one call names all
  // those found. Empty text at the end means success.
  std::ostringstream diff;
  auto integer = [](GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
  };
  auto expect = [&](const char* what, GLint actual, GLint wanted) {
    if (actual != wanted) diff << what << " is " << actual << " (want " << wanted << "); ";
  };
  expect("current program", integer(GL_CURRENT_PROGRAM), 0);
  // The loop below has to switch units, because the texture and sampler queries answer for the
  // active one. The original unit is saved here and put back after the loop, so the check does not
  // alter what it inspects.
  const GLint activeUnit = integer(GL_ACTIVE_TEXTURE);
  expect("active texture unit", activeUnit - GL_TEXTURE0, 0);
  for (GLenum unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    const GLint bound = integer(GL_TEXTURE_BINDING_2D);
    if (bound != 0) diff << "texture " << bound << " bound on unit " << unit << "; ";
    const GLint sampler = integer(GL_SAMPLER_BINDING);
    if (sampler != 0) diff << "sampler " << sampler << " bound on unit " << unit << "; ";
  }
  glActiveTexture(static_cast<GLenum>(activeUnit));
  expect("vertex array", integer(GL_VERTEX_ARRAY_BINDING), 0);
  expect("array buffer", integer(GL_ARRAY_BUFFER_BINDING), 0);
  expect("pixel pack buffer", integer(GL_PIXEL_PACK_BUFFER_BINDING), 0);
  expect("pixel unpack buffer", integer(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
  expect("blend enabled", glIsEnabled(GL_BLEND), GL_FALSE);
  // Factors and equations are tested even with blending off: they are separate state and would
  // take effect once the host enables blending.
  expect("blend src rgb", integer(GL_BLEND_SRC_RGB), GL_ONE);
  expect("blend src alpha", integer(GL_BLEND_SRC_ALPHA), GL_ONE);
  expect("blend dst rgb", integer(GL_BLEND_DST_RGB), GL_ZERO);
  expect("blend dst alpha", integer(GL_BLEND_DST_ALPHA), GL_ZERO);
  expect("blend equation rgb", integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
  expect("blend equation alpha", integer(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD);
  expect("scissor enabled", glIsEnabled(GL_SCISSOR_TEST), GL_FALSE);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!(mask[0] && mask[1] && mask[2] && mask[3])) diff << "colour mask not all true; ";
  // Drawing and reading have separate bindings, so a plug-in that restores only one of them is
  // caught.
  expect("draw framebuffer", integer(GL_DRAW_FRAMEBUFFER_BINDING),
         static_cast<GLint>(expectedFramebuffer));
  expect("read framebuffer", integer(GL_READ_FRAMEBUFFER_BINDING),
         static_cast<GLint>(expectedFramebuffer));
  const std::string text = diff.str();
  // Written on success too, which clears the text of an earlier failed check.
  if (whatDiffers) *whatDiffers = text;
  return text.empty();
}

// --- clock -------------------------------------------------------------------

namespace {
std::atomic<bool> simulatedClock{false};
std::atomic<double> simulatedSeconds{0.0};

double realSeconds() {
  // Set on the first call, so the first reading is close to 0. Initialisation of a local static is
  // thread-safe, so threads share one origin.
  static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}
}  // namespace

void setSimulatedTime(double seconds) {
  // The value is stored before the switch, so a thread that sees the simulated clock on cannot
  // read the initial 0 in its place.
  simulatedSeconds.store(seconds);
  simulatedClock.store(true);
}

// The origin in realSeconds() is kept, so real time that was read before goes on from there,
// including the time spent on the simulated clock.
void useRealClock() { simulatedClock.store(false); }

double hostTime() { return simulatedClock.load() ? simulatedSeconds.load() : realSeconds(); }

}  // namespace fxhost
