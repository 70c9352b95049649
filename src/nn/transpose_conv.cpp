// TransposeConv2D, plain path: every input pixel scatters a kH x kW patch;
// each contribution is a dot product over input channels summed from 0 in
// ascending order, then added to the output value (which starts at the bias).
#include "nn/kernels.h"

namespace fx {

void plainTransposeConv2D(const OpArgs& g) {
  const int32_t sW = g.params[0], sH = g.params[1];
  const int32_t kH = g.params[6], kW = g.params[7];
  const int32_t inH = g.sa.h, inW = g.sa.w, inC = g.sa.c;
  const int32_t outH = g.so.h, outW = g.so.w, outC = g.so.c;
  const int32_t padTop = leadingPad((inH - 1) * sH + kH - outH);
  const int32_t padLeft = leadingPad((inW - 1) * sW + kW - outW);
  const int64_t pixels = int64_t(outH) * outW;
  for (int64_t p = 0; p < pixels; ++p)
    for (int32_t oc = 0; oc < outC; ++oc) g.o[p * outC + oc] = g.bias[oc];
  for (int32_t iy = 0; iy < inH; ++iy) {
    for (int32_t ix = 0; ix < inW; ++ix) {
      const float* px = g.a + (int64_t(iy) * inW + ix) * inC;
      for (int32_t ky = 0; ky < kH; ++ky) {
        const int32_t oy = iy * sH - padTop + ky;
        if (oy < 0 || oy >= outH) continue;
        for (int32_t kx = 0; kx < kW; ++kx) {
          const int32_t ox = ix * sW - padLeft + kx;
          if (ox < 0 || ox >= outW) continue;
          float* dst = g.o + (int64_t(oy) * outW + ox) * outC;
          for (int32_t oc = 0; oc < outC; ++oc) {
            const float* wr = g.w + ((int64_t(oc) * kH + ky) * kW + kx) * inC;
            float d = 0.0f;
            for (int32_t ic = 0; ic < inC; ++ic) d = d + px[ic] * wr[ic];
            dst[oc] = d + dst[oc];
          }
        }
      }
    }
  }
}

}  // namespace fx
