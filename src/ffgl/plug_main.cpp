// The two exports of the library: plugMain, one switch over the FFGL function
// code, and SetLogCallback. Host arguments are checked and converted here, once;
// no exception leaves plugMain (anything thrown becomes the failure result).
//
// Pointers below 65536 count as invalid: some hosts pass a small integer where
// a pointer belongs. Calls that answer a pointer answer null on failure.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ffgl/ffgl_abi.h"
#include "ffgl/gl_loader.h"
#include "ffgl/plugin.h"
#include "ffgl/plugin_info.h"
#include "host/log.h"

#if defined(_WIN32)
#define FX_FFGL_EXPORT extern "C" __declspec(dllexport)
#define FX_FFGL_CALL __stdcall
#else
#define FX_FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#define FX_FFGL_CALL
#endif

using namespace fx::ffgl;

namespace {

constexpr uintptr_t kLowestValidAddress = 65536;

// This compares the address as a number and reads nothing through it, so null and 65535 fail while
// 65536 passes. A passing address can still be unreadable; the caller relies on the host for that.
bool validPointer(const void* p) { return reinterpret_cast<uintptr_t>(p) >= kLowestValidAddress; }

// The union is cleared first because UIntValue covers only part of it where pointers are 64 bits
// wide; without that, the host would receive indeterminate bytes beside the value.
FFMixed uintResult(uint32_t v) {
  FFMixed r;
  std::memset(&r, 0, sizeof r);
  r.UIntValue = v;
  return r;
}

FFMixed pointerResult(const void* p) {
  FFMixed r;
  std::memset(&r, 0, sizeof r);
  r.PointerValue = const_cast<void*>(p);
  return r;
}

// A float travels as its bit pattern in the integer member: 1.0f is answered as 0x3F800000, not as
// 1.
FFMixed floatResult(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return uintResult(bits);
}

const FFMixed kFailResult = uintResult(kFail);
const FFMixed kSuccessResult = uintResult(kSuccess);
const FFMixed kNullResult = pointerResult(nullptr);

// Undoes floatResult for values coming from the host: 0x3F000000 becomes 0.5f, where a numeric
// cast would give about 1.06 billion.
float floatFromBits(uint32_t bits) {
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Reads a host structure only after its address passed the check.
template <typename T>
bool readStruct(const void* p, T* out) {
  // On false, *out is left as it was, so callers return before using it. The byte copy also puts
  // no alignment demand on the host's address.
  if (!validPointer(p)) return false;
  std::memcpy(out, p, sizeof(T));
  return true;
}

// Decides which union member carries a parameter's value: a character pointer for these two types,
// float bits for the others.
bool isTextType(uint32_t type) { return type == kTypeText || type == kTypeFile; }

// The prototype instance answers every library-wide question. It is made
// through the registered factory on first need and never gets a GL context.
std::mutex prototypeMutex;
std::unique_ptr<CFFGLPlugin> prototypeInstance;  // guarded by prototypeMutex

// Null stands for every way creation can fail: nothing registered, no factory, a factory that
// reports failure or one that throws. Otherwise the caller owns the returned object.
CFFGLPlugin* newInstance() {
  const CFFGLPluginInfo* info = CFFGLPluginInfo::registered();
  if (!info || !info->factory()) return nullptr;
  CFFGLPlugin* made = nullptr;
  try {
    if (info->factory()(&made) != kSuccess) {
      // The factory may have set the pointer before reporting failure; deleting null is harmless
      // if it did not.
      delete made;
      return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
  return made;
}

const CFFGLPlugin* prototype() {
  std::lock_guard<std::mutex> lock(prototypeMutex);
  // A failed creation is not remembered: the pointer stays null and the next question tries again.
  // Once set it is not replaced, which is why the raw pointer can be used after the lock is gone.
  if (!prototypeInstance) prototypeInstance.reset(newInstance());
  return prototypeInstance.get();
}

// Registry lookups answer from the given instance when the host passed one,
// else from the prototype.
const CFFGLPluginManager::Param* findParam(const CFFGLPlugin* registry, uint32_t index) {
  // Null therefore means either an unknown index or no prototype, and callers treat both as
  // failure.
  if (!registry) registry = prototype();
  return registry ? registry->findParam(index) : nullptr;
}

CFFGLPlugin* asInstance(void* instance) {
  // The cast from void* adjusts nothing, so the host must pass back exactly the CFFGLPlugin
  // address that instantiateGL answered, and not after deinstantiateGL has deleted it.
  return validPointer(instance) ? static_cast<CFFGLPlugin*>(instance) : nullptr;
}

// Host name and version (function 39), kept for the life of the library.
std::mutex hostInfoMutex;
std::string hostName;     // guarded by hostInfoMutex
std::string hostVersion;  // guarded by hostInfoMutex

// --- library-wide calls -------------------------------------------------

FFMixed getInfo() {
  const CFFGLPluginInfo* info = CFFGLPluginInfo::registered();
  return info ? pointerResult(&info->infoBlock()) : kNullResult;
}

FFMixed getExtendedInfo() {
  const CFFGLPluginInfo* info = CFFGLPluginInfo::registered();
  return info ? pointerResult(&info->extendedInfoBlock()) : kNullResult;
}

FFMixed getNumParameters() {
  const CFFGLPlugin* proto = prototype();
  return proto ? uintResult(proto->paramCount()) : kFailResult;
}

FFMixed getParameterName(uint32_t index) {
  const CFFGLPluginManager::Param* p = findParam(nullptr, index);
  // The host gets the address of the prototype's own string, not a copy, so that string has to
  // stay unchanged while hosts may hold the pointer.
  return p ? pointerResult(p->name.c_str()) : kNullResult;
}

FFMixed getParameterDefault(uint32_t index) {
  const CFFGLPluginManager::Param* p = findParam(nullptr, index);
  if (!p) return kFailResult;
  if (isTextType(p->type)) return pointerResult("");
  return floatResult(p->defaultValue);
}

FFMixed getParameterType(uint32_t index) {
  const CFFGLPluginManager::Param* p = findParam(nullptr, index);
  return p ? uintResult(p->type) : kFailResult;
}

// An unknown capability is answered with kFalse rather than failure. Only the two input counts
// fail when no prototype can be made; the orientation query then says kFalse.
FFMixed getPluginCaps(uint32_t capability) {
  const CFFGLPlugin* proto = prototype();
  switch (capability) {
    case kCapSetTime:
      return uintResult(kTrue);
    case kCapMinInputFrames:
      return proto ? uintResult(proto->minInputs()) : kFailResult;
    case kCapMaxInputFrames:
      return proto ? uintResult(proto->maxInputs()) : kFailResult;
    case kCapTopLeftTextureOrientation:
      return uintResult(proto && proto->supportsTopLeftTextureOrientation() ? kTrue : kFalse);
    default:
      return uintResult(kFalse);
  }
}

// A parameter that is not an option has one element, named "" with value 0
// (as hosts written for the SDK see it).
const CFFGLPluginManager::Element kPlainElement{"", 0.0f};

FFMixed getNumParameterElements(const CFFGLPlugin* inst, uint32_t index) {
  const CFFGLPluginManager::Param* p = findParam(inst, index);
  if (!p) return kFailResult;
  // The count has to agree with findElement, which accepts element 0 alone for these parameters.
  if (p->type != kTypeOption) return uintResult(1);
  return uintResult(static_cast<uint32_t>(p->elements.size()));
}

FFMixed getParameterUsage(uint32_t index) {
  return findParam(nullptr, index) ? uintResult(0) : kFailResult;  // all standard, none FFT
}

// Shared by the name, value and set-value calls, so all three accept the same indexes. With three
// option elements, 0 to 2 are found and 3 gives null. The result points into the parameter's own
// list or at kPlainElement, and is not the caller's to free.
const CFFGLPluginManager::Element* findElement(const CFFGLPlugin* inst, const void* input) {
  ElementRef ref;
  if (!readStruct(input, &ref)) return nullptr;
  const CFFGLPluginManager::Param* p = findParam(inst, ref.parameterNumber);
  if (!p) return nullptr;
  if (p->type != kTypeOption) return ref.elementNumber == 0 ? &kPlainElement : nullptr;
  if (ref.elementNumber >= p->elements.size()) return nullptr;
  return &p->elements[ref.elementNumber];
}

// Function 37: a known element answers success and keeps its value (option
// values are the option's index, which the plug-in's rows rely on).
FFMixed setParameterElementValue(const CFFGLPlugin* inst, const void* input) {
  SetElementValueStruct set;
  if (!readStruct(input, &set)) return kFailResult;
  // findElement expects the address of a record, so the two indexes are repacked into a local one,
  // which then goes through the same checks as a host record.
  ElementRef ref{set.parameterNumber, set.elementNumber};
  return findElement(inst, &ref) ? kSuccessResult : kFailResult;
}

// Function 42: no thumbnail. A valid record gets the size 0 x 0 written, for
// hosts that read the size whatever the answer.
FFMixed getThumbnail(void* input) {
  ThumbnailStruct thumbnail;
  if (!readStruct(input, &thumbnail)) return kFailResult;
  thumbnail.width = 0;
  thumbnail.height = 0;
  // The whole record goes back, so fields other than the size return with the values the host
  // sent.
  std::memcpy(input, &thumbnail, sizeof thumbnail);
  return kFailResult;
}

FFMixed getParameterElementName(const CFFGLPlugin* inst, const void* input) {
  const CFFGLPluginManager::Element* e = findElement(inst, input);
  return e ? pointerResult(e->name.c_str()) : kNullResult;
}

FFMixed getParameterElementValue(const CFFGLPlugin* inst, const void* input) {
  const CFFGLPluginManager::Element* e = findElement(inst, input);
  return e ? floatResult(e->value) : kFailResult;
}

FFMixed getRange(const CFFGLPlugin* inst, void* input) {
  RangeStruct range;
  if (!readStruct(input, &range)) return kFailResult;
  const CFFGLPluginManager::Param* p = findParam(inst, range.parameterNumber);
  if (!p) return kFailResult;
  range.min = 0.0f;
  range.max = 1.0f;
  // An option's values are its element indexes, so five elements give the range 0 to 4. The empty
  // case is separate because size() is unsigned and 0 - 1 would wrap to a huge maximum.
  if (p->type == kTypeOption)
    range.max = p->elements.empty() ? 0.0f : static_cast<float>(p->elements.size() - 1);
  std::memcpy(input, &range, sizeof range);
  return kSuccessResult;
}

FFMixed getParameterVisibility(uint32_t index) {
  const CFFGLPluginManager::Param* p = findParam(nullptr, index);
  return p ? uintResult(p->visible ? kTrue : kFalse) : kFailResult;
}

// Serves the two count queries, file extensions and element separators: there are none for a known
// parameter, while an unknown index still fails.
FFMixed zeroForKnownParameter(uint32_t index) {
  return findParam(nullptr, index) ? uintResult(0) : kFailResult;
}

// Functions 50 and 51: copy at most maxToWrite characters, no terminator. The
// display name (51) is empty: the plug-in sets none, and hosts show the name
// when it is empty.
FFMixed writeText(const void* input, const CFFGLPlugin* registry, bool displayName) {
  TextOutStruct out;
  // The record must be copied before its address field can be tested, so the order of the two
  // checks matters.
  if (!readStruct(input, &out) || !validPointer(out.address)) return kFailResult;
  const CFFGLPluginManager::Param* p = findParam(registry, out.parameterNumber);
  if (!p) return kFailResult;
  static const std::string kNoDisplayName;
  const std::string& text = displayName ? kNoDisplayName : p->group;
  // With a group of 10 characters and maxToWrite 4, the first 4 are copied and the call still
  // succeeds. The host is not told the length.
  const size_t n = text.size() < out.maxToWrite ? text.size() : out.maxToWrite;
  std::memcpy(out.address, text.data(), n);
  return kSuccessResult;
}

FFMixed setHostInfo(const void* input) {
  HostInfoStruct info;
  if (!readStruct(input, &info)) return kFailResult;
  std::lock_guard<std::mutex> lock(hostInfoMutex);
  // The characters are copied into the strings, so the host's buffers are needed only during this
  // call. An unusable pointer replaces the earlier text with an empty one.
  hostName = validPointer(info.name) ? info.name : "";
  hostVersion = validPointer(info.version) ? info.version : "";
  return kSuccessResult;
}

// --- instance calls -----------------------------------------------------

FFMixed instantiateGL(const void* input) {
  ViewportStruct vs;
  if (!readStruct(input, &vs)) return kFailResult;
  const Viewport viewport{vs.x, vs.y, vs.width, vs.height};

  // The unique_ptr deletes the instance on each early return below and if a call throws; only the
  // release at the end lets it go.
  std::unique_ptr<CFFGLPlugin> inst(newInstance());
  if (!inst) return kFailResult;
  // Defaults are set before any GL work, so InitGL already sees them. One refused value ends the
  // creation, and the base class refuses all floats, so a plug-in with non-text parameters must
  // override SetFloatParameter.
  for (const CFFGLPluginManager::Param& p : inst->params()) {
    if (isTextType(p.type)) continue;
    if (inst->SetFloatParameter(p.index, p.defaultValue) != kSuccess) return kFailResult;
  }
  // Must come before InitGL, which may call the loaded functions. A failure here needs no
  // DeInitGL, since InitGL has not run.
  if (!loadGlEntryPoints()) return kFailResult;
  // Stored first so that viewport() is already right inside InitGL.
  inst->setViewport(viewport);
  FFResult result = kFail;
  try {
    result = inst->InitGL(viewport);
  } catch (...) {
    result = kFail;
  }
  if (result != kSuccess) {
    // InitGL may have built some objects before failing, so they are released while the context is
    // still there. What DeInitGL answers or throws no longer matters.
    try {
      inst->DeInitGL();
    } catch (...) {
    }
    return kFailResult;
  }
  // Ownership passes to the host, which gives the instance back through deinstantiateGL.
  return pointerResult(inst.release());
}

FFMixed deinstantiateGL(CFFGLPlugin* inst) {
  FFResult result = kSuccess;
  try {
    result = inst->DeInitGL();
  } catch (...) {
    result = kFail;
  }
  // The instance is deleted even when DeInitGL fails or throws, so its pointer is dead after this
  // call whatever the answer.
  delete inst;
  return uintResult(result == kSuccess ? kSuccess : kFail);
}

FFMixed processOpenGL(CFFGLPlugin* inst, const void* input) {
  ProcessOpenGLStruct ps;
  // An unreadable record is not refused here: the plug-in gets a null frame and its own answer is
  // returned.
  if (!readStruct(input, &ps)) return uintResult(inst->ProcessOpenGL(nullptr));
  GLFrame frame;
  // The host's count is kept unclamped: with 6 textures inputCount is 6, but only inputs 0 to 3
  // are filled, and GLFrame::input answers null for 4 and 5.
  frame.inputCount = ps.numInputTextures;
  frame.hostFramebuffer = ps.hostFbo;
  if (validPointer(ps.inputTextures)) {
    const uint32_t n = ps.numInputTextures < GLFrame::kMaxInputs ? ps.numInputTextures
                                                                  : GLFrame::kMaxInputs;
    for (uint32_t i = 0; i < n; ++i) {
      TextureStruct t;
      // A bad entry is skipped without moving the later ones up, so input 1 stays input 1 when
      // input 0 is absent.
      if (!readStruct(ps.inputTextures[i], &t)) continue;
      frame.inputs[i] = {t.Width, t.Height, t.HardwareWidth, t.HardwareHeight, t.Handle};
      frame.inputPresent[i] = true;
    }
  }
  // The frame lives on this stack, so a plug-in must not keep its address after the call.
  return uintResult(inst->ProcessOpenGL(&frame));
}

FFMixed setParameter(CFFGLPlugin* inst, const void* input) {
  SetParameterStruct sp;
  if (!readStruct(input, &sp)) return kFailResult;
  // An unknown index is not refused here; it takes the float path and SetFloatParameter decides
  // the answer.
  const CFFGLPluginManager::Param* p = inst->findParam(sp.parameterNumber);
  if (p && isTextType(p->type)) {
    const void* text = sp.newParameterValue.PointerValue;
    // SetTextParameter overrides must accept null, which is what an unusable text pointer becomes.
    return uintResult(inst->SetTextParameter(
        sp.parameterNumber, validPointer(text) ? static_cast<const char*>(text) : nullptr));
  }
  return uintResult(
      inst->SetFloatParameter(sp.parameterNumber, floatFromBits(sp.newParameterValue.UIntValue)));
}

FFMixed getParameter(CFFGLPlugin* inst, uint32_t index) {
  const CFFGLPluginManager::Param* p = inst->findParam(index);
  if (p && isTextType(p->type)) return pointerResult(inst->GetTextParameter(index));
  // An unknown index also ends up here, and the answer is whatever float the plug-in returns; this
  // call has no failure result of its own.
  return floatResult(inst->GetFloatParameter(index));
}

FFMixed getInputStatus(CFFGLPlugin* inst, uint32_t input) {
  // Judged by the declared maximum alone, not by whether the last frame supplied that input.
  return input < inst->maxInputs() ? uintResult(1) : kFailResult;
}

FFMixed setTime(CFFGLPlugin* inst, const void* input) {
  double time = 0.0;
  // NaN and infinity are turned away before setHostTime, so the earlier time stays and is not
  // marked as fresh.
  if (!readStruct(input, &time) || !std::isfinite(time)) return kFailResult;
  inst->setHostTime(time);
  return kSuccessResult;
}

FFMixed resize(CFFGLPlugin* inst, const void* input) {
  ViewportStruct vs;
  if (!readStruct(input, &vs)) return kFailResult;
  // Only stores the size; the plug-in is not called and finds it through viewport().
  inst->setViewport(Viewport{vs.x, vs.y, vs.width, vs.height});
  return kSuccessResult;
}

FFMixed setBeatInfo(CFFGLPlugin* inst, const void* input) {
  BeatInfoStruct beat;
  if (!readStruct(input, &beat)) return kFailResult;
  inst->SetBeatInfo(beat.bpm, beat.barPhase);
  return kSuccessResult;
}

FFMixed getParameterEvents(void* input) {
  ParameterEventsStruct events;
  if (!readStruct(input, &events)) return kFailResult;
  events.numEvents = 0;  // values never change on their own
  std::memcpy(input, &events, sizeof events);
  return kSuccessResult;
}

FFMixed enablePluginCap(CFFGLPlugin* inst, uint32_t capability) {
  // Nothing is switched on: support is fixed in the constructor, and the answer only confirms it.
  return capability == kCapTopLeftTextureOrientation && inst->supportsTopLeftTextureOrientation()
             ? kSuccessResult
             : kFailResult;
}

FFMixed dispatch(uint32_t code, FFMixed input, void* instanceArg) {
  // The argument's bytes are taken once and offered in two forms, a 32-bit value and a pointer.
  // Each case must use the form its function code defines.
  uint64_t bits = 0;
  std::memcpy(&bits, &input, sizeof bits);
  const uint32_t value = static_cast<uint32_t>(bits);
  void* ptr = reinterpret_cast<void*>(static_cast<uintptr_t>(bits));
  // May be null. The library-wide cases accept that, and those that take inst then ask the
  // prototype.
  CFFGLPlugin* inst = asInstance(instanceArg);

  switch (code) {
    // Library-wide calls.
    case kGetInfo: return getInfo();
    case kDeinitialise: return kSuccessResult;  // instances stay valid
    case kInitialiseV2: return kSuccessResult;
    case kGetNumParameters: return getNumParameters();
    case kGetParameterName: return getParameterName(value);
    case kGetParameterDefault: return getParameterDefault(value);
    case kGetPluginCaps: return getPluginCaps(value);
    case kGetExtendedInfo: return getExtendedInfo();
    case kGetParameterType: return getParameterType(value);
    case kInstantiateGL: return instantiateGL(ptr);
    case kGetNumParameterElements: return getNumParameterElements(inst, value);
    case kGetParameterUsage: return getParameterUsage(value);
    case kGetPluginShortName: return kNullResult;
    case kGetParameterElementName: return getParameterElementName(inst, ptr);
    case kGetParameterElementValue: return getParameterElementValue(inst, ptr);
    case kSetHostInfo: return setHostInfo(ptr);
    case kGetRange: return getRange(inst, ptr);
    case kGetThumbnail: return getThumbnail(ptr);
    case kGetNumFileExtensions: return zeroForKnownParameter(value);
    case kGetFileExtension: return kNullResult;
    case kGetParameterVisibility: return getParameterVisibility(value);
    case kGetNumElementSeparators: return zeroForKnownParameter(value);
    case kGetElementSeparator: return kFailResult;
    case kGetParameterGroup: return writeText(ptr, inst, false);
    default: break;
  }

  // Instance calls.
  const bool pointerAnswer = code == kGetParameterDisplay;
  // Failure is 0xFFFFFFFF, which a host expecting a pointer would take for a real address, so the
  // display call needs null instead.
  if (!inst) return pointerAnswer ? kNullResult : kFailResult;
  switch (code) {
    case kGetParameterDisplay: return pointerResult(inst->GetParameterDisplay(value));
    case kSetParameter: return setParameter(inst, ptr);
    case kGetParameter: return getParameter(inst, value);
    case kGetInputStatus: return getInputStatus(inst, value);
    case kProcessOpenGL: return processOpenGL(inst, ptr);
    // inst is gone after this case, so nothing may use it afterwards.
    case kDeinstantiateGL: return deinstantiateGL(inst);
    case kSetTime: return setTime(inst, ptr);
    case kConnect: return kSuccessResult;
    case kDisconnect: return kSuccessResult;
    case kResize: return resize(inst, ptr);
    case kSetParameterElementValue: return setParameterElementValue(inst, ptr);
    case kSetBeatInfo: return setBeatInfo(inst, ptr);
    case kSetSampleRate: inst->setSampleRate(value); return kSuccessResult;
    case kGetParameterEvents: return getParameterEvents(ptr);
    case kEnablePluginCap: return enablePluginCap(inst, value);
    case kGetParameterDisplayName: return writeText(ptr, inst, true);
    default: return kFailResult;  // retired (1, 3, 11, 12, 14) and unknown codes
  }
}

}  // namespace

FX_FFGL_EXPORT FFMixed FX_FFGL_CALL plugMain(uint32_t functionCode, FFMixed input,
                                             void* instance) {
  try {
    return dispatch(functionCode, input, instance);
  } catch (...) {
    // A code whose answer is a pointer belongs in this list, or an exception would give the host
    // 0xFFFFFFFF as an address.
    return functionCode == kGetParameterDisplay || functionCode == kGetParameterName ||
                   functionCode == kGetInfo || functionCode == kGetExtendedInfo ||
                   functionCode == kGetParameterElementName
               ? kNullResult
               : kFailResult;
  }
}

FX_FFGL_EXPORT void FX_FFGL_CALL SetLogCallback(void (*logFunction)(const char*)) {
  // A small integer is no function; treat it as none.
  const bool valid = reinterpret_cast<uintptr_t>(logFunction) >= kLowestValidAddress;
  fx::setHostLogFunction(valid ? logFunction : nullptr);
}
