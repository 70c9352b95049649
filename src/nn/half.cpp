/*
 * Widens binary16 to binary32 by building the magnitude bits for each exponent class, then merging
 * the sign in last, which keeps negative zero.
 */
#include <cstring>

#include "nn/model.h"

namespace fx {

float halfToFloat(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1Fu;
  const uint32_t m = h & 0x3FFu;
  uint32_t bits;
  if (e == 0) {
    // Zero and subnormals: m * 2^-24, exact in binary32.
    float v = static_cast<float>(m) * 5.9604644775390625e-08f;
    std::memcpy(&bits, &v, sizeof bits);
  } else if (e == 31) {
    bits = m == 0 ? 0x7F800000u : 0x7FC00000u;
  } else {
    // 112 is the bias difference 127 - 15: 0x3C00 has e = 15, giving 127 << 23, or 1.0f.
    bits = ((e + 112u) << 23) | (m << 13);  // (m + 1024) * 2^(e - 25)
  }
  bits ^= sign;
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

}  // namespace fx
