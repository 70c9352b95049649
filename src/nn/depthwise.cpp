// DepthwiseConv2D, plain path: one filter per channel; bias first, then the
// in-range taps row by row, left to right.
#include "nn/kernels.h"

namespace fx {

// C comes from the output shape but also steps through the input and the weights, so the input
// must have the same channel count.
void plainDepthwiseConv2D(const OpArgs& g) {
  const int32_t sW = g.params[0], sH = g.params[1], act = g.params[3];
  const int32_t kH = g.params[6], kW = g.params[7];
  const int32_t inH = g.sa.h, inW = g.sa.w;
  const int32_t outH = g.so.h, outW = g.so.w, C = g.so.c;
  const int32_t padTop = g.padTop;
  const int32_t padLeft = g.padLeft;
  for (int32_t oy = 0; oy < outH; ++oy) {
    for (int32_t ox = 0; ox < outW; ++ox) {
      float* acc = g.o + (int64_t(oy) * outW + ox) * C;
      for (int32_t c = 0; c < C; ++c) acc[c] = g.bias[c];
      for (int32_t ky = 0; ky < kH; ++ky) {
        const int32_t iy = oy * sH - padTop + ky;
        if (iy < 0 || iy >= inH) continue;
        for (int32_t kx = 0; kx < kW; ++kx) {
          // With sW = 2, padLeft = 1 and kW = 3, output column 2 reads input columns 3, 4 and 5.
          const int32_t ix = ox * sW - padLeft + kx;
          if (ix < 0 || ix >= inW) continue;
          const float* px = g.a + (int64_t(iy) * inW + ix) * C;
          // Weights are used in their stored order, [kH][kW][C], since Net::load reorders only
          // those of dense Conv2D.
          const float* wk = g.w + (int64_t(ky) * kW + kx) * C;
          for (int32_t c = 0; c < C; ++c) acc[c] = px[c] * wk[c] + acc[c];
        }
      }
      for (int32_t c = 0; c < C; ++c) acc[c] = applyActivation(acc[c], act);
    }
  }
}

}  // namespace fx
