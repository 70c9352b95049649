#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "nn/model.h"

namespace {

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(HalfToFloat, ConvertsEveryClassExactly) {
  struct Case {
    uint16_t half;
    uint32_t floatBits;
  } cases[] = {
      {0x0000, 0x00000000},                        // +0
      {0x8000, 0x80000000},                        // -0
      {0x0001, 0x33800000},                        // smallest subnormal 2^-24
      {0x03FF, 0x387FC000},                        // largest subnormal 1023 * 2^-24
      {0x8001, 0xB3800000},                        // negative subnormal
      {0x0400, 0x38800000},                        // smallest normal 2^-14
      {0x3C00, 0x3F800000},                        // 1
      {0xC000, 0xC0000000},                        // -2
      {0x3555, 0x3EAAA000},                        // 0.333251953125
      {0x7BFF, 0x477FE000},                        // 65504
      {0x7C00, 0x7F800000},                        // +inf
      {0xFC00, 0xFF800000},                        // -inf
      {0x7E00, 0x7FC00000},                        // quiet NaN
      {0x7C01, 0x7FC00000},                        // signalling NaN payload is not kept
      {0x7FFF, 0x7FC00000}, {0xFE00, 0xFFC00000},  // negative NaN keeps its sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bitsOf(fx::halfToFloat(c.half)), c.floatBits) << std::hex << "half 0x" << c.half;
  }
}

TEST(HalfToFloat, EveryFiniteValueMatchesItsDefinition) {
  // value = m * 2^-24 for e = 0, otherwise (m + 1024) * 2^(e - 25); sign flips the result.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const uint32_t e = (h >> 10) & 31, m = h & 1023;
    if (e == 31) continue;
    double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(m + 1024), int(e) - 25);
    if (h & 0x8000) v = -v;
    ASSERT_EQ(bitsOf(fx::halfToFloat(uint16_t(h))), bitsOf(float(v))) << std::hex << h;
  }
}

}  // namespace
