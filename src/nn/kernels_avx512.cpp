// Operators built for avx512.
#define FX_ISA_AVX512 1
#define FX_CONV_PIXELS 4
#define FX_CONV_PIXELS_ONE_VEC 8
#define FX_CONV_VECS 4
#define FX_TAP_PIXELS 6
#define FX_TAP_PIXELS_ONE_VEC 12
#define FX_DEPTHWISE_PIXELS 8
// These two functions come from kernels_avx2.cpp, so the AVX-512 set cannot be linked without the
// AVX2 source.
#define FX_NARROW_CONV_TAIL avx2Conv2D
#define FX_NARROW_DEPTHWISE_TAIL avx2DepthwiseConv2D
#define FX_KERNEL_SET_FN avx512Kernels
#define FX_KERNEL_SET_NAME "avx512"
#include "nn/simd_kernels.inc"
