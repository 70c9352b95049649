// Resize, Pad, Copy, Concat and DepthToSpace.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nn/kernels.h"

namespace fx {

namespace {

// Source rows (or columns) and weight of one bilinear output coordinate.
struct Tap {
  int32_t i0, i1;
  float t;
};

// Clamps the two neighbours but leaves t measured from the clamped i0. Resizing 2 to 4 with
// half-pixel centres (scale 0.5), o = 0 gives f = -0.25, so i0 = i1 = 0 and the weights 1.25 and
// -0.25 still sum to one sample; o = 1 gives f = 0.25 between samples 0 and 1; o = 3 gives f =
// 1.25, with i1 held at 1.
inline Tap bilinearTap(int32_t o, float scale, bool halfPixel, int32_t inSize) {
  const float f = halfPixel ? (static_cast<float>(o) + 0.5f) * scale - 0.5f : static_cast<float>(o) * scale;
  const float lo = std::floor(f);
  const int32_t i0 = std::max(static_cast<int32_t>(lo), 0);
  const int32_t i1 = std::min(static_cast<int32_t>(std::ceil(f)), inSize - 1);
  return {i0, i1, f - static_cast<float>(i0)};
}

}  // namespace

void plainResize(const OpArgs& g) {
  const int32_t inH = g.sa.h, inW = g.sa.w, C = g.sa.c;
  const int32_t outH = g.so.h, outW = g.so.w;
  if (g.params[2] == 1) {
    for (int32_t oy = 0; oy < outH; ++oy) {
      // Nearest neighbour in integers, rounding down: 2 rows enlarged to 4 read source rows 0, 0,
      // 1, 1. The product is 64-bit so that large sizes do not overflow.
      const int32_t sy = std::min(static_cast<int32_t>(int64_t(oy) * inH / outH), inH - 1);
      for (int32_t ox = 0; ox < outW; ++ox) {
        const int32_t sx = std::min(static_cast<int32_t>(int64_t(ox) * inW / outW), inW - 1);
        std::memcpy(g.o + (int64_t(oy) * outW + ox) * C, g.a + (int64_t(sy) * inW + sx) * C,
                    sizeof(float) * static_cast<size_t>(C));
      }
    }
    return;
  }
  float scaleY = static_cast<float>(inH) / static_cast<float>(outH);
  float scaleX = static_cast<float>(inW) / static_cast<float>(outW);
  // Here the last output sample lands on the last input sample: 3 rows to 5 give scale 2 / 4 =
  // 0.5, and row 4 reads row 2. A size of 1 keeps the plain ratio, since outH - 1 would divide by
  // zero.
  if (g.params[0] != 0) {
    if (outH > 1) scaleY = static_cast<float>(inH - 1) / static_cast<float>(outH - 1);
    if (outW > 1) scaleX = static_cast<float>(inW - 1) / static_cast<float>(outW - 1);
  }
  const bool halfPixel = g.params[1] != 0;
  for (int32_t oy = 0; oy < outH; ++oy) {
    const Tap ty = bilinearTap(oy, scaleY, halfPixel, inH);
    for (int32_t ox = 0; ox < outW; ++ox) {
      const Tap tx = bilinearTap(ox, scaleX, halfPixel, inW);
      const float* p00 = g.a + (int64_t(ty.i0) * inW + tx.i0) * C;
      const float* p01 = g.a + (int64_t(ty.i0) * inW + tx.i1) * C;
      const float* p10 = g.a + (int64_t(ty.i1) * inW + tx.i0) * C;
      const float* p11 = g.a + (int64_t(ty.i1) * inW + tx.i1) * C;
      float* dst = g.o + (int64_t(oy) * outW + ox) * C;
      // The row weight is applied before the column weight and the four terms are summed in a
      // fixed order; regrouping them can change the float rounding.
      const float uy = 1.0f - ty.t, ux = 1.0f - tx.t;
      for (int32_t c = 0; c < C; ++c)
        dst[c] = ((p00[c] * uy) * ux + (p01[c] * uy) * tx.t) + (p10[c] * ty.t) * ux + (p11[c] * ty.t) * tx.t;
    }
  }
}

// Only the leading pads are read, for rows, columns and channels (params 0, 2 and 4); the trailing
// ones follow from the output shape. With inW = 2, params[2] = 1 and outW = 4, pixels land in
// columns 1 and 2, while 0 and 3 keep the zeros. The fill comes first, so input and output must
// not overlap.
void plainPad(const OpArgs& g) {
  std::fill(g.o, g.o + g.no, 0.0f);
  const int32_t inH = g.sa.h, inW = g.sa.w, inC = g.sa.c;
  const int32_t outW = g.so.w, outC = g.so.c;
  for (int32_t y = 0; y < inH; ++y)
    for (int32_t x = 0; x < inW; ++x)
      std::memcpy(g.o + (int64_t(y + g.params[0]) * outW + (x + g.params[2])) * outC + g.params[4],
                  g.a + (int64_t(y) * inW + x) * inC, sizeof(float) * static_cast<size_t>(inC));
}

// The smaller element count bounds the copy, so neither buffer is overrun; output elements beyond
// it keep their old values.
void plainCopy(const OpArgs& g) {
  const int64_t n = std::min(g.na, g.no);
  if (n > 0 && g.o != g.a) std::memcpy(g.o, g.a, sizeof(float) * static_cast<size_t>(n));  // shared storage: nothing to move
}

void plainConcat(const OpArgs& g) {
  if (g.params[0] == 3) {
    const int64_t CA = g.sa.c, CB = g.sb.c;
    // An input without channels has no pixels to interleave.
    if (CA <= 0 || g.na < CA) return;
    // The pixel count comes from the first input alone, so the second must hold as many pixels.
    // With CA = 2 and CB = 1 the output runs a0 a1 b0 a2 a3 b1.
    const int64_t P = g.na / CA;
    for (int64_t p = 0; p < P; ++p) {
      float* dst = g.o + p * (CA + CB);
      std::memcpy(dst, g.a + p * CA, sizeof(float) * static_cast<size_t>(CA));
      std::memcpy(dst + CA, g.b + p * CB, sizeof(float) * static_cast<size_t>(CB));
    }
    return;
  }
  // For any other axis value the second input simply follows the first in memory, which matches
  // joining along the outermost dimension.
  if (g.na > 0) std::memcpy(g.o, g.a, sizeof(float) * static_cast<size_t>(g.na));
  if (g.nb > 0) std::memcpy(g.o + g.na, g.b, sizeof(float) * static_cast<size_t>(g.nb));
}

// Block size b = params[0]: input pixel (y, x) holds b x b output pixels'
// channels, output pixel (b·y + dy, b·x + dx) taking input channels
// (dy·b + dx)·C to (dy·b + dx + 1)·C - 1 (TensorFlow's order). Moves values
// only, so every variant uses this one.
void plainDepthToSpace(const OpArgs& g) {
  const int32_t b = g.params[0], inH = g.sa.h, inW = g.sa.w, C = g.so.c;
  // A shape that does not match the block size leaves the output untouched; past this check the
  // copies below stay within both tensors.
  if (b <= 0 || C <= 0 || g.so.h != inH * b || g.so.w != inW * b || g.sa.c != C * b * b) return;
  // The dx values of one dy are adjacent in input and output alike, so b * C values move at once.
  // With b = 2 and C = 1, channels 0 and 1 of a pixel go to the upper output row, 2 and 3 to the
  // lower.
  const size_t run = sizeof(float) * static_cast<size_t>(b) * static_cast<size_t>(C);  // one input row of dx
  for (int32_t y = 0; y < inH; ++y)
    for (int32_t dy = 0; dy < b; ++dy)
      for (int32_t x = 0; x < inW; ++x)
        std::memcpy(g.o + ((int64_t(y) * b + dy) * g.so.w + int64_t(x) * b) * C,
                    g.a + (int64_t(y) * inW + x) * g.sa.c + int64_t(dy) * b * C, run);
}

}  // namespace fx
