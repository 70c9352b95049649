// GlobalMean and the two pooling windows.
#include "nn/kernels.h"

namespace fx {

// Channel totals accumulate directly in g.o, so the output must not share storage with g.a:
// clearing it would wipe the input. Pixels are the outer loop, so the input is read in memory
// order.
void plainGlobalMean(const OpArgs& g) {
  const int32_t C = g.sa.c;
  if (C <= 0) return;
  const int64_t pixels = int64_t(g.sa.h) * g.sa.w;
  for (int32_t c = 0; c < C; ++c) g.o[c] = 0.0f;
  for (int64_t p = 0; p < pixels; ++p)
    for (int32_t c = 0; c < C; ++c) g.o[c] = g.o[c] + g.a[p * C + c];
  const float count = static_cast<float>(pixels);
  for (int32_t c = 0; c < C; ++c) g.o[c] = g.o[c] / count;
}

namespace {

// Start value of the maximum: a NaN or anything not above it never replaces it, because the test
// is v > r.
constexpr float kMaxPoolStart = -1.0e30f;

template <bool kMax>
void pool(const OpArgs& g) {
  const int32_t sW = g.params[0], sH = g.params[1], mode = g.params[2], act = g.params[3];
  const int32_t kH = g.params[6], kW = g.params[7];
  const int32_t inH = g.sa.h, inW = g.sa.w, C = g.sa.c;
  const int32_t outH = g.so.h, outW = g.so.w;
  if (outH <= 0 || outW <= 0 || C <= 0) return;
  // Mode 0 passes leadingPad the total padding the windows need: input 5, stride 2, kernel 3 and
  // output 3 give (3 - 1) * 2 + 3 - 5 = 2. Other modes start at the first row.
  const int32_t padTop = mode == 0 ? leadingPad((outH - 1) * sH + kH - inH) : 0;
  const int32_t padLeft = mode == 0 ? leadingPad((outW - 1) * sW + kW - inW) : 0;
  for (int32_t oy = 0; oy < outH; ++oy) {
    for (int32_t ox = 0; ox < outW; ++ox) {
      float* dst = g.o + (int64_t(oy) * outW + ox) * C;
      for (int32_t c = 0; c < C; ++c) {
        float r = kMax ? kMaxPoolStart : 0.0f;
        int32_t n = 0;
        for (int32_t ky = 0; ky < kH; ++ky) {
          const int32_t iy = oy * sH - padTop + ky;
          if (iy < 0 || iy >= inH) continue;
          for (int32_t kx = 0; kx < kW; ++kx) {
            const int32_t ix = ox * sW - padLeft + kx;
            if (ix < 0 || ix >= inW) continue;
            const float v = g.a[(int64_t(iy) * inW + ix) * C + c];
            if (kMax) {
              if (v > r) r = v;
            } else {
              r = r + v;
            }
            ++n;
          }
        }
        // Only positions inside the input were counted, so a 3x3 window hanging one row and one
        // column over a corner divides by 4, not 9. A window that misses the input entirely
        // averages to 0.
        if (!kMax) r = r / static_cast<float>(n > 0 ? n : 1);
        dst[c] = applyActivation(r, act);
      }
    }
  }
}

}  // namespace

void plainAvgPool2D(const OpArgs& g) { pool<false>(g); }
void plainMaxPool2D(const OpArgs& g) { pool<true>(g); }

}  // namespace fx
