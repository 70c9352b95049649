// Operator entry points and their instruction-set variants. Every variant
// gives bit-identical results to the plain one: each output element is
// computed with the same operations in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/model.h"

namespace fx {

// Everything one operation reads and writes, resolved from the net at load.
struct OpArgs {
  const int32_t* params;  // the eight parameter slots of the operation record
  const float* a;         // inputA buffer
  const float* b;         // inputB buffer (null for one-input operations)
  float* o;               // output buffer
  TensorDesc sa, sb, so;  // shapes of inputA, inputB, output
  int64_t na, nb, no;     // element counts of inputA, inputB, output
  const float* w;         // converted weights (runtime layout)
  // Conv2D and DepthwiseConv2D: rows and columns of zeros before the input
  // (from the padding mode, or a Pad folded into the operation at load);
  // taps outside the input are skipped.
  int32_t padTop, padLeft;
  const float* bias;      // outC biases
  // The next operation run in the same pass (variants that fuse only), by its
  // code: 0 none; 3 HardSwish, 4 Relu, 5 Relu6 of this result (after
  // Conv2D, DepthwiseConv2D or Add); 9 GlobalMean of this result (after Add);
  // 7 Add of this result and `c` (after Mul, Conv2D or DepthwiseConv2D), with `c` as its first operand
  // when cFirst and then postAct as its fused activation. Its result goes to
  // o2 while o still receives this operation's own result.
  int32_t post;
  float* o2;
  const float* c;
  bool cFirst;
  int32_t postAct;
  // A second follower, into o3: after an activation follower (post 3, 4 or
  // 5), post2 = 7 is the Add of the activated value and c2 (its first
  // operand when c2First), then post2Act; after an Add follower (post 7),
  // post2 = 3, 4 or 5 is the activation of the Add's result. post2 = 0: none.
  int32_t post2;
  float* o3;
  const float* c2;
  bool c2First;
  int32_t post2Act;
  // padC > 0: the Add follower's other operand is a Pad of `c` from padC
  // channels to the output's with zeros after them (post is 7, c has padC
  // channels per pixel); the Pad's result goes to oPad.
  int32_t padC;
  float* oPad;
  // A 1x1 convolution whose weights are mostly zero (chosen at load): only
  // the stored weights are multiplied, per output channel oc the values
  // sparseValue[k] of input channels sparseCol[k], k from sparseStart[oc] to
  // sparseStart[oc + 1], in ascending input channel order. Null when dense.
  // sparseOrder: the output channels by falling count of stored weights
  // (variants that run several channels together pair similar ones).
  // work: room for kSparseTilePixels values of every input channel and of
  // every output channel and kSparseSpareRows more, for the variants that
  // rearrange them.
  const int32_t* sparseStart;
  const int32_t* sparseCol;
  const float* sparseValue;
  const int32_t* sparseOrder;
  float* work;
};

using OpFn = void (*)(const OpArgs&);

// Pixels a variant's sparse 1x1 convolution rearranges at once, at most, and
// the rows of spare room after its output channels (a vector's worth).
constexpr int kSparseTilePixels = 64;
constexpr int kSparseSpareRows = 16;

constexpr int kOpSlots = 18;  // codes 0..17; code 0 and unused slots are null

struct KernelSet {
  const char* name;
  OpFn op[kOpSlots];
  bool fuses;  // Conv2D, DepthwiseConv2D, Add and Mul honour OpArgs::post
};

// The literal scalar operators, one family per source.
void plainConv2D(const OpArgs& g);
void plainDepthwiseConv2D(const OpArgs& g);
void plainTransposeConv2D(const OpArgs& g);
void plainHardSwish(const OpArgs& g);
void plainRelu(const OpArgs& g);
void plainRelu6(const OpArgs& g);
void plainSigmoid(const OpArgs& g);
void plainAdd(const OpArgs& g);
void plainMul(const OpArgs& g);
void plainGlobalMean(const OpArgs& g);
void plainAvgPool2D(const OpArgs& g);
void plainMaxPool2D(const OpArgs& g);
void plainResize(const OpArgs& g);
void plainPad(const OpArgs& g);
void plainCopy(const OpArgs& g);
void plainConcat(const OpArgs& g);
void plainDepthToSpace(const OpArgs& g);

// Variants. plainKernels() always works; the others exist in x86 builds and
// run only on CPUs with the matching instruction set (see kernelVariants()).
const KernelSet& plainKernels();
const KernelSet& sse4Kernels();
const KernelSet& avx2Kernels();
const KernelSet& avx512Kernels();

// The variants this CPU can run, plain first and widest last. Detected once.
const KernelSet* const* kernelVariants(size_t* count);
// The widest variant this CPU can run.
const KernelSet& bestKernels();

// Shared helpers of the operators.
static inline float applyActivation(float x, int32_t mode) {
  if (mode == 1) return x > 0.0f ? x : 0.0f;
  if (mode == 2) return x < 0.0f ? 0.0f : (x > 6.0f ? 6.0f : x);
  return x;
}

// Leading padding of the same-size rule: half the total, rounded down, or 0.
static inline int32_t leadingPad(int32_t total) { return total > 0 ? total / 2 : 0; }

}  // namespace fx
