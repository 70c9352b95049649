// Conv2D, plain path: bias first, then kernel rows, columns and input
// channels in ascending order, one separate multiply and add per step.
#include "nn/kernels.h"

namespace fx {

// Takes one of three paths: stored weights only, dense 1x1 at stride 1, or the general window. The
// dense paths sum straight into the output pixel while still reading input, so the two buffers
// must not overlap.
void plainConv2D(const OpArgs& g) {
  const int32_t sW = g.params[0], sH = g.params[1], act = g.params[3];
  const int32_t kH = g.params[6], kW = g.params[7];
  const int32_t inH = g.sa.h, inW = g.sa.w, inC = g.sa.c;
  const int32_t outH = g.so.h, outW = g.so.w, outC = g.so.c;
  const float* in = g.a;
  const float* wt = g.w;
  const float* b = g.bias;
  float* out = g.o;

  // Must be tested before the dense 1x1 case: makeSparse gives the dense weights back, so wt has
  // nothing to read here.
  if (kH == 1 && kW == 1 && sH == 1 && sW == 1 && g.sparseStart) {
    // Pointwise with mostly zero weights: only the stored ones, input channels ascending.
    const int64_t pixels = int64_t(outH) * outW;
    for (int64_t p = 0; p < pixels; ++p) {
      const float* px = in + p * inC;
      float* dst = out + p * outC;
      for (int32_t oc = 0; oc < outC; ++oc) {
        float acc = b[oc];
        // Equal neighbouring starts mean no stored weights: with starts 0, 3, 3, channel 1 takes
        // no step and yields its activated bias.
        for (int32_t k = g.sparseStart[oc]; k < g.sparseStart[oc + 1]; ++k)
          acc = g.sparseValue[k] * px[g.sparseCol[k]] + acc;
        dst[oc] = applyActivation(acc, act);
      }
    }
    return;
  }
  if (kH == 1 && kW == 1 && sH == 1 && sW == 1) {
    // Pointwise: output pixel p reads input pixel p.
    const int64_t pixels = int64_t(outH) * outW;
    for (int64_t p = 0; p < pixels; ++p) {
      float* acc = out + p * outC;
      const float* px = in + p * inC;
      for (int32_t oc = 0; oc < outC; ++oc) acc[oc] = b[oc];
      for (int32_t ic = 0; ic < inC; ++ic) {
        const float v = px[ic];
        // Net::load reordered the weights to put outC last, so one input value scales a contiguous
        // row of outC weights.
        const float* wr = wt + int64_t(ic) * outC;
        for (int32_t oc = 0; oc < outC; ++oc) acc[oc] = wr[oc] * v + acc[oc];
      }
      for (int32_t oc = 0; oc < outC; ++oc) acc[oc] = applyActivation(acc[oc], act);
    }
    return;
  }

  const int32_t padTop = g.padTop;
  const int32_t padLeft = g.padLeft;
  for (int32_t oy = 0; oy < outH; ++oy) {
    for (int32_t ox = 0; ox < outW; ++ox) {
      float* acc = out + (int64_t(oy) * outW + ox) * outC;
      for (int32_t oc = 0; oc < outC; ++oc) acc[oc] = b[oc];
      for (int32_t ky = 0; ky < kH; ++ky) {
        // With sH = 2, padTop = 1 and kH = 3, output row 0 covers input rows -1, 0 and 1, and row
        // 1 covers 1, 2 and 3; row -1 is skipped.
        const int32_t iy = oy * sH - padTop + ky;
        if (iy < 0 || iy >= inH) continue;
        for (int32_t kx = 0; kx < kW; ++kx) {
          const int32_t ix = ox * sW - padLeft + kx;
          if (ix < 0 || ix >= inW) continue;
          const float* px = in + (int64_t(iy) * inW + ix) * inC;
          const float* wk = wt + (int64_t(ky) * kW + kx) * inC * outC;
          for (int32_t ic = 0; ic < inC; ++ic) {
            const float v = px[ic];
            const float* wr = wk + int64_t(ic) * outC;
            for (int32_t oc = 0; oc < outC; ++oc) acc[oc] = wr[oc] * v + acc[oc];
          }
        }
      }
      // Only the finished sum is activated; clamping partial sums would lose negative terms that
      // later taps offset.
      for (int32_t oc = 0; oc < outC; ++oc) acc[oc] = applyActivation(acc[oc], act);
    }
  }
}

}  // namespace fx
