// Operators built for avx2.
#define FX_ISA_AVX2 1
#define FX_CONV_PIXELS 4
#define FX_CONV_PIXELS_ONE_VEC 8
#define FX_CONV_VECS 3
#define FX_TAP_PIXELS 3
#define FX_TAP_PIXELS_ONE_VEC 8
#define FX_DEPTHWISE_PIXELS 6
// kernels_avx512.cpp refers to this entry and the next by name, so a rename must be made in both
// files.
#define FX_CONV_ENTRY avx2Conv2D
#define FX_DEPTHWISE_ENTRY avx2DepthwiseConv2D
#define FX_KERNEL_SET_FN avx2Kernels
#define FX_KERNEL_SET_NAME "avx2"
#include "nn/simd_kernels.inc"
