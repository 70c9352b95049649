// run() calls no allocator: every buffer is made at load. This binary counts
// every operator new (plain and aligned) of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "nn/kernels.h"
#include "nn/net.h"

namespace {
// Constant-initialized, so it is ready before any static constructor allocates; atomic because
// threads may allocate at the same time.
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
  ++gAllocations;
  // malloc(0) may return null, which would be taken for exhausted memory, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, which counts the request once.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  ++gAllocations;
  const std::size_t align = static_cast<std::size_t>(a);
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 100 bytes
  // at alignment 64 become 128.
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// free() releases memory from both malloc and aligned_alloc, so the plain, sized and aligned forms
// share one body.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

TEST(NetRun, AllocatesNothing) {
  const fx::ModelDesc* models[] = {&fx::kSegWideModel, &fx::kSegSquareModel, &fx::kFaceModel, &fx::kPoseModel};
  size_t n = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&n);
  for (size_t v = 0; v < n; ++v) {
    for (const fx::ModelDesc* m : models) {
      fx::Net net;
      net.setKernels(*variants[v]);
      const long beforeLoad = gAllocations.load();
      net.load(*m);
      // Without this check, a binary whose operator new was not replaced would pass with a count
      // stuck at zero.
      ASSERT_GT(gAllocations.load(), beforeLoad) << "the counting allocator is not in use";
      for (size_t i = 0; i < net.inputSize(); ++i) net.input()[i] = float(i % 97) / 97.0f;
      // Read after load and the input fill, so that only the two runs fall between the counts; an
      // allocation in either one fails the test.
      const long before = gAllocations.load();
      net.run();
      net.run();
      EXPECT_EQ(gAllocations.load(), before) << variants[v]->name;
    }
  }
}

}  // namespace
