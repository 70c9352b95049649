// Operators built for sse4.
#define FX_ISA_SSE4 1
#define FX_CONV_PIXELS 4
#define FX_CONV_PIXELS_ONE_VEC 8
#define FX_CONV_VECS 2
#define FX_TAP_PIXELS 4
#define FX_TAP_PIXELS_ONE_VEC 8
#define FX_DEPTHWISE_PIXELS 6
// Must match the name declared in kernels.h, which Variants calls when SSE4.2 is reported.
#define FX_KERNEL_SET_FN sse4Kernels
#define FX_KERNEL_SET_NAME "sse4"
#include "nn/simd_kernels.inc"
