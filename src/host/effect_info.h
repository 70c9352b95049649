// The constant descriptor of the library's one look, and the parameter rows.
#pragma once

#include <cstdint>

namespace fx {

class Effect;

// Kind of a parameter row. Values outside the four kinds are kept but never
// registered with the host.
enum class ParamType : int32_t { Slider = 0, Toggle = 1, Event = 2, Option = 3 };

struct ParamDesc {
  const char* name;
  ParamType type;
  float defaultValue;   // 0..1, or the option index for Option rows
  const char* group;    // host parameter group, or null
  const char* options;  // Option rows: names separated by '|'
  const char* display;  // Slider rows: "low|high|format"
  // Slider rows: the display shows low + (high - low) x value^displayPower,
  // for a row whose value reaches the look squared (or otherwise curved).
  float displayPower = 1.0f;
};

// Descriptor flag bits.
constexpr uint32_t kUsesSubject = 1u;  // the look draws the performer
constexpr uint32_t kWantsFace = 2u;    // the look asks for face analysis

struct EffectInfo {
  const char* code;         // exactly 4 characters
  const char* name;         // at most 16 characters
  const char* id;           // lowercase, hyphenated name
  const char* description;
  uint32_t flags;
  const ParamDesc* params;  // paramCount rows
  int32_t paramCount;
  Effect* (*create)();      // a new look, owned by the caller
};

// Defined by the look's own unit: exactly one per library.
extern const EffectInfo kEffectInfo;

}  // namespace fx
