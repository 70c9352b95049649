// Plain C++ records the FFGL layer hands to plug-in classes. The entry code
// converts the host's C structures into these once, after checking them, so
// nothing behind plugMain reads host memory.
#pragma once

#include <cstdint>

namespace fx {
namespace ffgl {

using FFResult = uint32_t;  // kSuccess (0) or kFail (0xFFFFFFFF), see ffgl_abi.h

struct Viewport {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// One input texture as the host describes it: the used part is Width x Height
// of a HardwareWidth x HardwareHeight GL_TEXTURE_2D named Handle.
struct InputTexture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t hardwareWidth = 0;
  uint32_t hardwareHeight = 0;
  uint32_t handle = 0;
};

// What the host hands over for one frame. Inputs whose pointer the host left
// null (or invalid) are marked absent.
struct GLFrame {
  static constexpr uint32_t kMaxInputs = 4;
  uint32_t inputCount = 0;
  InputTexture inputs[kMaxInputs];
  bool inputPresent[kMaxInputs] = {};
  uint32_t hostFramebuffer = 0;

  const InputTexture* input(uint32_t i) const {
    return (i < inputCount && i < kMaxInputs && inputPresent[i]) ? &inputs[i] : nullptr;
  }
};

}  // namespace ffgl
}  // namespace fx
