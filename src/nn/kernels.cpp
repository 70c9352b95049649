// The plain operator set and the choice of the widest variant the CPU runs.
#include "nn/kernels.h"

#if defined(FX_NN_X86_VARIANTS) && defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace fx {

const KernelSet& plainKernels() {
  static const KernelSet k = {"plain",
                              {nullptr, plainConv2D, plainDepthwiseConv2D, plainHardSwish, plainRelu, plainRelu6,
                               plainSigmoid, plainAdd, plainMul, plainGlobalMean, plainAvgPool2D, plainMaxPool2D,
                               plainResize, plainPad, plainCopy, plainConcat, plainTransposeConv2D,
                               plainDepthToSpace},
                              false};  // runs every operation on its own
  return k;
}

namespace {

#if defined(FX_NN_X86_VARIANTS) && defined(__APPLE__)
// macOS reports each instruction set the CPU and the system support through
// sysctl. (Its kernel enables the AVX-512 registers on a thread's first use,
// so XCR0 would understate them, and the toolchain's runtime has no
// __builtin_cpu_supports.)
bool macCpuHas(const char* name) {
  int value = 0;
  size_t size = sizeof value;
  return sysctlbyname(name, &value, &size, nullptr, 0) == 0 && value != 0;
}
#endif

struct Variants {
  const KernelSet* list[4];
  size_t count = 0;
  Variants() {
    list[count++] = &plainKernels();
#if defined(FX_NN_X86_VARIANTS) && defined(__APPLE__)
    if (macCpuHas("hw.optional.sse4_2")) list[count++] = &sse4Kernels();
    if (macCpuHas("hw.optional.avx2_0")) list[count++] = &avx2Kernels();
    if (macCpuHas("hw.optional.avx512f")) list[count++] = &avx512Kernels();
#elif defined(FX_NN_X86_VARIANTS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.2")) list[count++] = &sse4Kernels();
    if (__builtin_cpu_supports("avx2")) list[count++] = &avx2Kernels();
    if (__builtin_cpu_supports("avx512f")) list[count++] = &avx512Kernels();
#endif
  }
};

const Variants& variants() {
  static const Variants v;
  return v;
}

}  // namespace

const KernelSet* const* kernelVariants(size_t* count) {
  *count = variants().count;
  return variants().list;
}

const KernelSet& bestKernels() { return *variants().list[variants().count - 1]; }

}  // namespace fx
