// The FFGL 2 binary interface as the host sees it: function codes, result
// values, constants and the C structures that cross plugMain. Only the entry
// code (plug_main.cpp) touches these structures; everything behind it works on
// the plain C++ records of ffgl_types.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx {
namespace ffgl {

// One 8-byte argument or result: a 32-bit value or a pointer. Floats travel as
// their IEEE-754 bits in the low 32 bits.
union FFMixed {
  uint32_t UIntValue;
  void* PointerValue;
};
// The entry point exchanges this union by value, so its size is part of the binary interface; a
// target with 4-byte pointers stops here at compile time.
static_assert(sizeof(FFMixed) == 8, "FFMixed is 8 bytes on 64-bit targets");

constexpr uint32_t kSuccess = 0;
// Results share one 32-bit range with other answers: 0 is both kSuccess and kFalse, so a value
// only has meaning together with the function code that produced it.
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 0;

// The numbers are fixed by the interface, so entries must not be renumbered or closed up. Retired
// codes keep their places, and the sequence jumps from 23 to 31.
enum FunctionCode : uint32_t {
  kGetInfo = 0,
  kInitialiseV1 = 1,  // retired
  kDeinitialise = 2,
  kRetired3 = 3,
  kGetNumParameters = 4,
  kGetParameterName = 5,
  kGetParameterDefault = 6,
  kGetParameterDisplay = 7,
  kSetParameter = 8,
  kGetParameter = 9,
  kGetPluginCaps = 10,
  kRetired11 = 11,
  kRetired12 = 12,
  kGetExtendedInfo = 13,
  kRetired14 = 14,
  kGetParameterType = 15,
  kGetInputStatus = 16,
  kProcessOpenGL = 17,
  kInstantiateGL = 18,
  kDeinstantiateGL = 19,
  kSetTime = 20,
  kConnect = 21,
  kDisconnect = 22,
  kResize = 23,
  kGetNumParameterElements = 31,
  kGetParameterUsage = 32,
  kGetPluginShortName = 33,
  kInitialiseV2 = 34,
  kGetParameterElementName = 35,
  kGetParameterElementValue = 36,
  kSetParameterElementValue = 37,
  kSetBeatInfo = 38,
  kSetHostInfo = 39,
  kSetSampleRate = 40,
  kGetRange = 41,
  kGetThumbnail = 42,
  kGetNumFileExtensions = 43,
  kGetFileExtension = 44,
  kGetParameterVisibility = 45,
  kGetParameterEvents = 46,
  kGetNumElementSeparators = 47,
  kGetElementSeparator = 48,
  kEnablePluginCap = 49,
  kGetParameterGroup = 50,
  kGetParameterDisplayName = 51,
};
// Has to equal the largest enumerator above, now kGetParameterDisplayName; nothing checks this at
// compile time, so a new code means changing both.
constexpr uint32_t kHighestFunctionCode = 51;

// Capability codes (function 10).
constexpr uint32_t kCapSetTime = 5;
constexpr uint32_t kCapMinInputFrames = 10;
constexpr uint32_t kCapMaxInputFrames = 11;
constexpr uint32_t kCapTopLeftTextureOrientation = 16;

// Parameter types as the host numbers them.
enum ParamTypeCode : uint32_t {
  kTypeBoolean = 0,
  kTypeEvent = 1,
  kTypeRed = 2,
  kTypeGreen = 3,
  kTypeBlue = 4,
  kTypeXPos = 5,
  kTypeYPos = 6,
  kTypeStandard = 10,
  kTypeOption = 11,
  kTypeBuffer = 12,
  kTypeInteger = 13,
  kTypeFile = 14,
  kTypeText = 100,
  kTypeHue = 200,
  kTypeSaturation = 201,
  kTypeBrightness = 202,
  kTypeAlpha = 203,
};

constexpr uint32_t kPluginTypeEffect = 0;

#pragma pack(push, 1)
// The fields sit at offsets 0, 4, 8, 12 and 28 and add up to 4 + 4 + 4 + 16 + 4 = 32 bytes with no
// gaps.
struct PluginInfoBlock {  // function 0
  uint32_t apiMajorVersion;
  uint32_t apiMinorVersion;
  char uniqueId[4];    // no terminator
  // A name of 16 characters fills the array and leaves no NUL, so it must be read with a length
  // limit and not as a C string.
  char pluginName[16];  // NUL-padded, not necessarily terminated
  uint32_t pluginType;
};
#pragma pack(pop)
static_assert(sizeof(PluginInfoBlock) == 32, "plug-in info block is 32 bytes");

// Relies on natural alignment, hence its place after the pack(pop): four padding bytes follow
// extendedDataSize and put the last pointer at 32. Packed, the block would be 36 bytes.
struct PluginExtendedInfoBlock {  // function 13
  uint32_t pluginMajorVersion;
  uint32_t pluginMinorVersion;
  const char* description;
  const char* about;
  uint32_t extendedDataSize;
  void* extendedData;
};
static_assert(sizeof(PluginExtendedInfoBlock) == 40, "extended info block is 40 bytes");
static_assert(offsetof(PluginExtendedInfoBlock, description) == 8, "layout");
static_assert(offsetof(PluginExtendedInfoBlock, about) == 16, "layout");
static_assert(offsetof(PluginExtendedInfoBlock, extendedDataSize) == 24, "layout");
static_assert(offsetof(PluginExtendedInfoBlock, extendedData) == 32, "layout");

struct ViewportStruct {
  uint32_t x, y, width, height;
};

// The picture may fill only part of the allocated texture: Width 1920 in a HardwareWidth of 2048
// means sampling s up to 1920 / 2048 = 0.9375.
struct TextureStruct {
  uint32_t Width, Height, HardwareWidth, HardwareHeight, Handle;
};
static_assert(sizeof(TextureStruct) == 20, "texture struct is 20 bytes");

struct ProcessOpenGLStruct {
  uint32_t numInputTextures;
  // An array of pointers to texture structs, not of the structs themselves, so each input takes
  // two dereferences.
  TextureStruct** inputTextures;
  uint32_t hostFbo;
};
static_assert(sizeof(ProcessOpenGLStruct) == 24, "process struct is 24 bytes");
static_assert(offsetof(ProcessOpenGLStruct, inputTextures) == 8, "layout");
static_assert(offsetof(ProcessOpenGLStruct, hostFbo) == 16, "layout");

struct SetParameterStruct {  // function 8
  uint32_t parameterNumber;
  // The union's 8-byte alignment moves it to offset 8, after four padding bytes.
  FFMixed newParameterValue;
};
static_assert(sizeof(SetParameterStruct) == 16, "set parameter struct is 16 bytes");

struct ElementRef {  // functions 35, 36
  uint32_t parameterNumber;
  uint32_t elementNumber;
};

// Also 16 bytes with its value at offset 8, like SetParameterStruct; elementNumber lies where that
// one has padding, so the size check cannot tell a mix-up.
struct SetElementValueStruct {  // function 37
  uint32_t parameterNumber;
  uint32_t elementNumber;
  FFMixed newParameterValue;
};
static_assert(sizeof(SetElementValueStruct) == 16, "layout");

struct BeatInfoStruct {  // function 38
  float bpm;
  float barPhase;
};

struct HostInfoStruct {  // function 39
  const char* name;
  const char* version;
};
static_assert(sizeof(HostInfoStruct) == 16, "layout");

struct RangeStruct {  // function 41
  uint32_t parameterNumber;
  float min;
  float max;
};
static_assert(sizeof(RangeStruct) == 12, "layout");

struct ThumbnailStruct {  // function 42
  uint32_t width;
  uint32_t height;
  void* rgba;
};
static_assert(sizeof(ThumbnailStruct) == 16, "layout");

struct ParameterEventsStruct {  // function 46
  uint32_t numEvents;
  void* events;
};
static_assert(sizeof(ParameterEventsStruct) == 16, "layout");

struct TextOutStruct {  // functions 50, 51
  uint32_t parameterNumber;
  char* address;
  // Bounds what may be written through address, whose buffer belongs to the caller.
  uint32_t maxToWrite;
};
static_assert(sizeof(TextOutStruct) == 24, "layout");
static_assert(offsetof(TextOutStruct, address) == 8, "layout");
static_assert(offsetof(TextOutStruct, maxToWrite) == 16, "layout");

}  // namespace ffgl
}  // namespace fx
