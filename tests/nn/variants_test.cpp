// Every operator variant must give bit-identical results to the plain path:
// seeded random tensors and weights over awkward shapes (odd channel counts,
// 1-pixel images, strides, 5x5 kernels, partial vectors), zero tolerance.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nn/kernels.h"
#include "nn/net.h"
#include "nn_test_util.h"

namespace {

using fx::OpType;
using fx::TensorDesc;

// One row of the operator table, built by the test into a small graph. Tensors are appended in a
// fixed order: `a`, then `b` if present, then `out`, then the follower's extra operand, the
// follower's result, and the result of `last` or of the final Add. A row with one input and
// `thenExtra` set therefore has `a` at 0, `out` at 1, the extra at 2 and the follower's result at
// 3. `last` and `addInput` are read only when `then` is set.
struct VariantCase {
  std::string name;
  OpType type;
  TensorDesc a, b, out;  // b.n = 0: one input
  // Operator slots: 0 and 1 are the strides across and down, 2 the padding mode, 3 the fused
  // activation (1 Relu, 2 Relu6), 6 and 7 the kernel's height and width. In the 3x1 case {1, 2,
  // ...} takes 6 rows to 3 and keeps the 5 columns. Weighted operations get slots 4 and 5
  // overwritten with their weight and bias offsets, so the zeros there are placeholders. Pad,
  // Resize and DepthToSpace read their slots differently.
  std::vector<int32_t> params;
  OpType then = OpType(0);  // an operation on this one's result (fused by the variants that can)
  int thenExtra = 0;         // the follower's other input: 1 as its second operand, 2 as its first
  TensorDesc thenOut{0, 0, 0, 0};  // the follower's output shape when it differs from `out`
  int addInput = 0;  // then an Add of the follower's result and the first input: 1 as second operand, 2 as first
  OpType last = OpType(0);  // then this activation of the follower's result
  bool sparse = false;  // a 1x1 convolution with three in four weights zero (run sparse), one row empty, one full
};

// The batch is fixed at 1, which also makes `n` nonzero: the test takes a nonzero `n` to mean that
// an optional shape was given.
TensorDesc T(int h, int w, int c) { return {1, h, w, c}; }
// Stands for "no second input", since the test looks at `n` alone to decide whether to add tensor
// `b`.
const TensorDesc kNone{0, 0, 0, 0};

// Output shapes are written by hand and must agree with stride and padding: with padding mode 0,
// 9x11 at stride 2 gives 5x6, rounding up, while an unpadded 2x2 kernel takes 4x4 to 3x3. A row's
// position seeds its random data, so a row inserted in the middle changes the values used by the
// rows after it; new rows at the end leave the others as they were.
std::vector<VariantCase> cases() {
  // Fields left off the end of a row keep the defaults of the struct, so a plain row is a single
  // operation. Sparse rows have to spell out the follower fields in between to reach the last
  // flag.
  return {
      {"conv 1x1 17->17, 15 pixels", OpType::Conv2D, T(5, 3, 17), kNone, T(5, 3, 17), {1, 1, 0, 0, 0, 0, 1, 1}},
      {"conv 1x1 16->72", OpType::Conv2D, T(7, 9, 16), kNone, T(7, 9, 72), {1, 1, 1, 0, 0, 0, 1, 1}},
      {"conv 1x1 128->128 relu", OpType::Conv2D, T(4, 5, 128), kNone, T(4, 5, 128), {1, 1, 0, 1, 0, 0, 1, 1}},
      {"conv 1x1 88->2", OpType::Conv2D, T(3, 3, 88), kNone, T(3, 3, 2), {1, 1, 0, 0, 0, 0, 1, 1}},
      {"conv 1x1 96->6", OpType::Conv2D, T(2, 3, 96), kNone, T(2, 3, 6), {1, 1, 0, 0, 0, 0, 1, 1}},
      {"conv 1x1 1 pixel 24->88 relu6", OpType::Conv2D, T(1, 1, 24), kNone, T(1, 1, 88), {1, 1, 0, 2, 0, 0, 1, 1}},
      // one vector of outputs (16, 8 and 4 lanes) over 21 pixels
      {"conv 1x1 5->16", OpType::Conv2D, T(3, 7, 5), kNone, T(3, 7, 16), {1, 1, 0, 0, 0, 0, 1, 1}},
      {"conv 1x1 6->8", OpType::Conv2D, T(3, 7, 6), kNone, T(3, 7, 8), {1, 1, 0, 1, 0, 0, 1, 1}},
      {"conv 1x1 7->4", OpType::Conv2D, T(3, 7, 7), kNone, T(3, 7, 4), {1, 1, 0, 0, 0, 0, 1, 1}},
      {"conv 1x1 3->200", OpType::Conv2D, T(2, 2, 3), kNone, T(2, 2, 200), {1, 1, 0, 0, 0, 0, 1, 1}},
      {"conv 3x3 s2 3->16", OpType::Conv2D, T(9, 11, 3), kNone, T(5, 6, 16), {2, 2, 0, 0, 0, 0, 3, 3}},
      {"conv 3x3 s2 3->16 wide rows", OpType::Conv2D, T(5, 40, 3), kNone, T(3, 20, 16), {2, 2, 0, 0, 0, 0, 3, 3}},
      // 24 outputs: two pixels fill three whole vectors in the widest variant
      {"conv 3x3 s2 3->24 wide rows", OpType::Conv2D, T(5, 40, 3), kNone, T(3, 20, 24), {2, 2, 0, 0, 0, 0, 3, 3}},
      {"conv 5x5 s2 3->24 wide rows relu", OpType::Conv2D, T(9, 42, 3), kNone, T(5, 21, 24),
       {2, 2, 0, 1, 0, 0, 5, 5}},
      {"conv 1x1 40->24, 19 pixels", OpType::Conv2D, T(1, 19, 40), kNone, T(1, 19, 24), {1, 1, 0, 0, 0, 0, 1, 1}},
      {"conv 3x3 s1 4->5 wide rows", OpType::Conv2D, T(3, 30, 4), kNone, T(3, 30, 5), {1, 1, 0, 1, 0, 0, 3, 3}},
      {"conv 3x3 s1 3->8 wide rows", OpType::Conv2D, T(2, 30, 3), kNone, T(2, 30, 8), {1, 1, 0, 0, 0, 0, 3, 3}},
      {"conv 3x3 s2 2->4 wide rows", OpType::Conv2D, T(3, 40, 2), kNone, T(2, 20, 4), {2, 2, 0, 2, 0, 0, 3, 3}},
      {"conv 5x5 s2 3->24", OpType::Conv2D, T(13, 10, 3), kNone, T(7, 5, 24), {2, 2, 0, 0, 0, 0, 5, 5}},
      {"conv 3x3 s1 1 pixel 17->17", OpType::Conv2D, T(1, 1, 17), kNone, T(1, 1, 17), {1, 1, 0, 0, 0, 0, 3, 3}},
      {"conv 2x2 valid 5->70 relu", OpType::Conv2D, T(4, 4, 5), kNone, T(3, 3, 70), {1, 1, 1, 1, 0, 0, 2, 2}},
      {"conv 3x1 s2x1 strides differ", OpType::Conv2D, T(6, 5, 4), kNone, T(3, 5, 9), {1, 2, 0, 0, 0, 0, 3, 1}},
      {"depthwise 3x3 s2 17", OpType::DepthwiseConv2D, T(9, 7, 17), kNone, T(5, 4, 17), {2, 2, 0, 0, 0, 0, 3, 3}},
      {"depthwise 5x5 s1 96", OpType::DepthwiseConv2D, T(6, 5, 96), kNone, T(6, 5, 96), {1, 1, 0, 0, 0, 0, 5, 5}},
      {"depthwise 5x5 s2 1 pixel 33", OpType::DepthwiseConv2D, T(1, 1, 33), kNone, T(1, 1, 33),
       {2, 2, 0, 0, 0, 0, 5, 5}},
      {"depthwise 3x3 s1 16 relu", OpType::DepthwiseConv2D, T(5, 6, 16), kNone, T(5, 6, 16),
       {1, 1, 0, 1, 0, 0, 3, 3}},
      {"depthwise 3x3 s1 width 15", OpType::DepthwiseConv2D, T(4, 15, 24), kNone, T(4, 15, 24),
       {1, 1, 0, 0, 0, 0, 3, 3}},
      {"depthwise 5x5 s1 24 wide rows relu6", OpType::DepthwiseConv2D, T(6, 21, 24), kNone, T(6, 21, 24),
       {1, 1, 0, 2, 0, 0, 5, 5}},
      {"depthwise 3x3 s1 width 17", OpType::DepthwiseConv2D, T(3, 17, 20), kNone, T(3, 17, 20),
       {1, 1, 0, 0, 0, 0, 3, 3}},
      // Narrow images whose rows run in edge tiles (overlapping at the row's end; half tiles when narrower).
      {"depthwise 5x5 s1 7x7 44", OpType::DepthwiseConv2D, T(7, 7, 44), kNone, T(7, 7, 44), {1, 1, 0, 0, 0, 0, 5, 5}},
      {"depthwise 5x5 s1 14x14 30 relu", OpType::DepthwiseConv2D, T(14, 14, 30), kNone, T(14, 14, 30),
       {1, 1, 0, 1, 0, 0, 5, 5}},
      {"depthwise 5x5 s2 14x14 48 relu6", OpType::DepthwiseConv2D, T(14, 14, 48), kNone, T(7, 7, 48),
       {2, 2, 0, 2, 0, 0, 5, 5}},
      {"depthwise 5x5 s1 width 4 32", OpType::DepthwiseConv2D, T(3, 4, 32), kNone, T(3, 4, 32), {1, 1, 0, 0, 0, 0, 5, 5}},
      {"depthwise 3x3 s1 7x7 80", OpType::DepthwiseConv2D, T(7, 7, 80), kNone, T(7, 7, 80), {1, 1, 0, 0, 0, 0, 3, 3}},
      {"depthwise 5x5 s2 72 relu6", OpType::DepthwiseConv2D, T(11, 9, 72), kNone, T(6, 5, 72),
       {2, 2, 0, 2, 0, 0, 5, 5}},
      {"transpose conv 2x2 s2 16->1", OpType::TransposeConv2D, T(5, 19, 16), kNone, T(10, 38, 1),
       {2, 2, 1, 0, 0, 0, 2, 2}},
      {"transpose conv 2x2 s2 16->1 whole vectors", OpType::TransposeConv2D, T(3, 32, 16), kNone, T(6, 64, 1),
       {2, 2, 1, 0, 0, 0, 2, 2}},
      {"transpose conv 3x2 s3x2 16->1 whole vectors", OpType::TransposeConv2D, T(2, 32, 16), kNone, T(6, 64, 1),
       {2, 3, 1, 0, 0, 0, 3, 2}},
      {"transpose conv 2x2 s2 17->3", OpType::TransposeConv2D, T(3, 3, 17), kNone, T(6, 6, 3),
       {2, 2, 1, 0, 0, 0, 2, 2}},
      {"transpose conv 3x3 s2 overlapping", OpType::TransposeConv2D, T(3, 3, 4), kNone, T(5, 5, 2),
       {2, 2, 1, 0, 0, 0, 3, 3}},
      {"transpose conv 1x1 s2 with gaps", OpType::TransposeConv2D, T(4, 4, 5), kNone, T(7, 7, 2),
       {2, 2, 1, 0, 0, 0, 1, 1}},
      {"hardswish", OpType::HardSwish, T(3, 5, 17), kNone, T(3, 5, 17), {}},
      {"relu", OpType::Relu, T(3, 5, 17), kNone, T(3, 5, 17), {}},
      {"relu6", OpType::Relu6, T(3, 5, 17), kNone, T(3, 5, 17), {}},
      {"sigmoid", OpType::Sigmoid, T(3, 5, 17), kNone, T(3, 5, 17), {}},
      {"add full", OpType::Add, T(7, 3, 17), T(7, 3, 17), T(7, 3, 17), {}},
      {"add broadcast second relu", OpType::Add, T(7, 3, 17), T(1, 1, 17), T(7, 3, 17), {0, 0, 0, 1}},
      {"mul broadcast first", OpType::Mul, T(1, 1, 17), T(7, 3, 17), T(7, 3, 17), {}},
      {"mul full relu6", OpType::Mul, T(2, 9, 13), T(2, 9, 13), T(2, 9, 13), {0, 0, 0, 2}},
      {"global mean 17", OpType::GlobalMean, T(5, 7, 17), kNone, T(1, 1, 17), {}},
      {"global mean 1 pixel 130", OpType::GlobalMean, T(1, 1, 130), kNone, T(1, 1, 130), {}},
      {"resize bilinear doubling 17", OpType::Resize, T(5, 7, 17), kNone, T(10, 14, 17), {0, 1, 0}},
      {"resize bilinear align corners", OpType::Resize, T(3, 4, 5), kNone, T(7, 9, 5), {1, 0, 0}},
      {"resize bilinear 1 pixel", OpType::Resize, T(1, 1, 17), kNone, T(2, 2, 17), {0, 1, 0}},
      {"resize bilinear shrink", OpType::Resize, T(4, 6, 3), kNone, T(3, 5, 3), {0, 0, 0}},
      {"resize nearest", OpType::Resize, T(3, 4, 5), kNone, T(7, 9, 5), {0, 0, 1}},
      {"conv 1x1 then relu", OpType::Conv2D, T(3, 5, 17), kNone, T(3, 5, 24), {1, 1, 0, 0, 0, 0, 1, 1},
       OpType::Relu},
      {"conv 3x3 s2 then hardswish", OpType::Conv2D, T(9, 11, 3), kNone, T(5, 6, 16), {2, 2, 0, 0, 0, 0, 3, 3},
       OpType::HardSwish},
      {"conv 5x5 relu then relu6", OpType::Conv2D, T(7, 9, 3), kNone, T(4, 5, 24), {2, 2, 0, 1, 0, 0, 5, 5},
       OpType::Relu6},
      {"depthwise 5x5 then hardswish", OpType::DepthwiseConv2D, T(6, 9, 20), kNone, T(6, 9, 20),
       {1, 1, 0, 0, 0, 0, 5, 5}, OpType::HardSwish},
      {"depthwise 3x3 s2 then relu", OpType::DepthwiseConv2D, T(7, 8, 16), kNone, T(4, 4, 16),
       {2, 2, 0, 0, 0, 0, 3, 3}, OpType::Relu},
      {"add then relu", OpType::Add, T(4, 5, 28), T(4, 5, 28), T(4, 5, 28), {}, OpType::Relu},
      {"add broadcast then hardswish", OpType::Add, T(4, 5, 9), T(1, 1, 9), T(4, 5, 9), {}, OpType::HardSwish},
      {"depthwise then relu then add its input", OpType::DepthwiseConv2D, T(5, 11, 16), kNone, T(5, 11, 16),
       {1, 1, 0, 0, 0, 0, 3, 3}, OpType::Relu, 0, {0, 0, 0, 0}, 2},
      {"conv then hardswish then add its input", OpType::Conv2D, T(3, 9, 20), kNone, T(3, 9, 20),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType::HardSwish, 0, {0, 0, 0, 0}, 1},
      {"conv then add its input then relu", OpType::Conv2D, T(4, 9, 24), kNone, T(4, 9, 24),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType::Add, 1, {0, 0, 0, 0}, 0, OpType::Relu},
      {"depthwise then add as first operand", OpType::DepthwiseConv2D, T(4, 10, 32), kNone, T(4, 10, 32),
       {1, 1, 0, 0, 0, 0, 3, 3}, OpType::Add, 2},
      {"add then global mean", OpType::Add, T(6, 7, 24), T(6, 7, 24), T(6, 7, 24), {}, OpType::GlobalMean, 0,
       T(1, 1, 24)},
      {"add relu then global mean 19", OpType::Add, T(3, 4, 19), T(1, 1, 19), T(3, 4, 19), {0, 0, 0, 1},
       OpType::GlobalMean, 0, T(1, 1, 19)},
      {"mul gate then add", OpType::Mul, T(5, 3, 24), T(1, 1, 24), T(5, 3, 24), {}, OpType::Add, 1},
      {"mul then add as second operand", OpType::Mul, T(2, 7, 17), T(2, 7, 17), T(2, 7, 17), {}, OpType::Add, 2},
      {"max pool 3x3 s2", OpType::MaxPool2D, T(7, 6, 17), kNone, T(4, 3, 17), {2, 2, 0, 0, 0, 0, 3, 3}},
      {"avg pool 3x3 s1", OpType::AvgPool2D, T(5, 4, 9), kNone, T(5, 4, 9), {1, 1, 0, 1, 0, 0, 3, 3}},
      {"max pool 2x2 s2 same 17", OpType::MaxPool2D, T(9, 8, 17), kNone, T(5, 4, 17), {2, 2, 0, 0, 0, 0, 2, 2}},
      {"avg pool 5x5 s2 1 pixel", OpType::AvgPool2D, T(1, 1, 21), kNone, T(1, 1, 21), {2, 2, 0, 0, 0, 0, 5, 5}},
      {"pad channels after", OpType::Pad, T(3, 5, 24), kNone, T(3, 5, 28), {0, 0, 0, 0, 0, 4}},
      {"pad channels after 3 to 37", OpType::Pad, T(2, 2, 3), kNone, T(2, 2, 37), {0, 0, 0, 0, 0, 34}},
      {"pad rows and channels", OpType::Pad, T(2, 3, 5), kNone, T(4, 4, 8), {1, 1, 0, 1, 2, 1}},
      {"pad rows and columns 2", OpType::Pad, T(5, 6, 20), kNone, T(9, 10, 20), {2, 2, 2, 2, 0, 0}},
      {"depth to space 7x7x1152", OpType::DepthToSpace, T(7, 7, 1152), kNone, T(14, 14, 288), {2}},
      // Sparse 1x1 convolutions: whole and partial pixel tiles (32 pixels) and channel vectors.
      {"sparse conv 1x1 24->144 relu6, 50 pixels", OpType::Conv2D, T(5, 10, 24), kNone, T(5, 10, 144),
       {1, 1, 0, 2, 0, 0, 1, 1}, OpType(0), 0, {0, 0, 0, 0}, 0, OpType(0), true},
      {"sparse conv 1x1 144->40, 64 pixels", OpType::Conv2D, T(8, 8, 144), kNone, T(8, 8, 40),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType(0), 0, {0, 0, 0, 0}, 0, OpType(0), true},
      {"sparse conv 1x1 64->24, 150 pixels", OpType::Conv2D, T(10, 15, 64), kNone, T(10, 15, 24),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType(0), 0, {0, 0, 0, 0}, 0, OpType(0), true},
      {"sparse conv 1x1 37->21, 7 pixels", OpType::Conv2D, T(1, 7, 37), kNone, T(1, 7, 21),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType(0), 0, {0, 0, 0, 0}, 0, OpType(0), true},
      // Input channels past the last whole vector, a last vector of pixels with one, groups of output channels
      // past the last; 196 pixels end in a tile of four.
      {"sparse conv 1x1 40->198, 49 pixels", OpType::Conv2D, T(7, 7, 40), kNone, T(7, 7, 198),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType(0), 0, {0, 0, 0, 0}, 0, OpType(0), true},
      {"sparse conv 1x1 70->36 then add its input, 196 pixels", OpType::Conv2D, T(14, 14, 70), kNone, T(14, 14, 36),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType::Add, 1, {0, 0, 0, 0}, 0, OpType(0), true},
      {"sparse conv 1x1 then add its input then relu", OpType::Conv2D, T(7, 7, 40), kNone, T(7, 7, 40),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType::Add, 1, {0, 0, 0, 0}, 0, OpType::Relu, true},
      {"sparse conv 1x1 then relu6 then add its input", OpType::Conv2D, T(3, 11, 24), kNone, T(3, 11, 24),
       {1, 1, 0, 0, 0, 0, 1, 1}, OpType::Relu6, 0, {0, 0, 0, 0}, 1, OpType(0), true},
  };
}

// Random inputs with a sprinkling of values that stress the edge rules.
std::vector<float> inputs(std::mt19937& rng, size_t n) {
  // The range reaches past both -3 and 6, so the clamped and the unclamped branches of HardSwish
  // and Relu6 are taken by ordinary values too.
  std::vector<float> v = fxtest::randomFloats(rng, n, -8.0f, 8.0f);
  // NaN, the infinities and signed zero are where vector minimum and maximum instructions can
  // differ from scalar comparisons; -3 and 6 are the exact corners of HardSwish and Relu6.
  const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), -0.0f, 0.0f, -3.0f, 6.0f};
  // Specials land on elements 5, 28, 51 and so on, taking the list in turn: 5 gets NaN, 28
  // +infinity, 143 the 6, and 166 starts again with NaN. Because 23 is odd, successive ones fall
  // in different lanes of a 4, 8 or 16 wide vector. A tensor of 17 values gets just the NaN, and
  // one of five or fewer gets none.
  for (size_t i = 5; i < n; i += 23) v[i] = special[(i / 23) % 7];
  return v;
}

// Decides two things in the test below: whether weights and biases are generated and their offsets
// stored in slots 4 and 5, and whether the input is kept free of special values.
bool weighted(OpType t) {
  return t == OpType::Conv2D || t == OpType::DepthwiseConv2D || t == OpType::TransposeConv2D;
}

// Builds each row's graph and data once, then runs it through every kernel set and compares all
// tensors with those of the first set. Inputs are drawn before the loop over variants, so all of
// them see the same numbers.
TEST(Variants, BitIdenticalToPlain) {
  size_t nVariants = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&nVariants);
  const std::vector<VariantCase> all = cases();
  for (size_t ci = 0; ci < all.size(); ++ci) {
    const VariantCase& c = all[ci];
    // A separate generator for each row keeps a failure reproducible and independent of how many
    // numbers earlier rows consumed. Within a row the order of draws matters: weights, biases,
    // then the inputs.
    std::mt19937 rng(1234 + unsigned(ci));
    fxtest::TestModel m;
    m.tensors.push_back(c.a);
    // -1 is the operand index that means "no second input"; it is passed on unchanged to the
    // operation.
    int b = -1;
    if (c.b.n) {
      m.tensors.push_back(c.b);
      b = 1;
    }
    m.tensors.push_back(c.out);
    std::vector<int32_t> p = c.params;
    // Rows may give fewer than eight slots, or none at all for the activations. The rest must
    // exist as zeros because all eight are read below.
    p.resize(8, 0);
    if (weighted(c.type)) {
      const int64_t inC = c.a.c, outC = c.out.c;
      // A depthwise kernel has one weight per position and channel, the others one per position
      // and pair of input and output channels. Depthwise 3x3 over 17 channels needs 3 * 3 * 17 =
      // 153, and the 2x2 convolution from 5 to 70 channels needs 70 * 2 * 2 * 5 = 1400.
      const int64_t n = c.type == OpType::DepthwiseConv2D ? p[6] * p[7] * outC : outC * p[6] * p[7] * inC;
      std::vector<float> w = fxtest::randomHalves(rng, size_t(n));
      // With a 1x1 kernel, weight k belongs to output row k / inC. For 24 inputs, weights 0 to 23
      // become zero, 24 to 47 stay, and from 48 on a weight survives when the draw is a multiple
      // of four. The generator is not consulted for the first two rows. Biases stay dense, so the
      // empty row still yields its bias.
      if (c.sparse) {
        // Stored [outC][inC]: row 0 empty, row 1 full, the others three in four zero.
        for (int64_t k = 0; k < n; ++k)
          if (k < inC || (k >= 2 * inC && rng() % 4 != 0)) w[size_t(k)] = 0.0f;
      }
      p[4] = m.addWeights(w);
      // One bias for each output channel, stored after the weights.
      p[5] = m.addWeights(fxtest::randomHalves(rng, size_t(outC)));
    }
    // The output is the tensor pushed last, so it has to be appended before the operation is
    // added.
    m.op(c.type, 0, b, int(m.tensors.size()) - 1, {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]});
    // Index of the first operation's result: 1 with one input, 2 with two.
    const int produced = int(m.tensors.size()) - 1;
    int extra = -1;
    if (c.then != OpType(0)) {
      int x = produced, y = -1;
      // The extra operand is a tensor of its own with the shape of `out`, not the case's first
      // input. No operation writes it, so it must be filled by hand before the run. With
      // `thenExtra` 1 the follower computes (result, extra), with 2 (extra, result); both orders
      // matter because a fused Add has to find the running result on either side.
      if (c.thenExtra) {
        m.tensors.push_back(c.out);
        extra = produced + 1;
        x = c.thenExtra == 1 ? produced : extra;
        y = c.thenExtra == 1 ? extra : produced;
      }
      // GlobalMean is the follower that changes shape, from 6x7x24 to 1x1x24 for example; the
      // others write a tensor shaped like `out`.
      m.tensors.push_back(c.thenOut.n ? c.thenOut : c.out);
      // A following Add also carries a fused Relu6 (slot 3 = 2), so the fused path has to clamp
      // after the sum. Other followers get no activation.
      m.op(c.then, x, y, int(m.tensors.size()) - 1, {0, 0, 0, c.then == OpType::Add ? 2 : 0});
      // `follower` is read before the push, which makes the new tensor follower + 1. With an extra
      // operand and one input the chain is convolution into 1, Add into 3 and this activation into
      // 4.
      if (c.last != OpType(0)) {
        const int follower = int(m.tensors.size()) - 1;
        m.tensors.push_back(c.out);
        m.op(c.last, follower, -1, follower + 1, {});
      }
      // Closes a residual around the whole chain by adding tensor 0 again, this time with a fused
      // Relu. The shapes of `a` and `out` have to be the same for this. The first input is thus
      // read by the first operation and once more by the last, so a fused pass may not overwrite
      // it early.
      if (c.addInput) {
        const int follower = int(m.tensors.size()) - 1;
        m.tensors.push_back(c.out);
        m.op(OpType::Add, c.addInput == 1 ? follower : 0, c.addInput == 1 ? 0 : follower, follower + 1, {0, 0, 0, 1});
      }
    }
    // Activations see the special values directly; weighted sums would only spread NaN.
    const bool specials = !weighted(c.type);
    // Weighted rows get small finite values, the rest get the specials.
    const std::vector<float> av = specials ? inputs(rng, size_t(fxtest::count(c.a)))
                                           : fxtest::randomFloats(rng, size_t(fxtest::count(c.a)), -2.0f, 2.0f);
    const std::vector<float> bv = specials ? inputs(rng, size_t(fxtest::count(c.b)))
                                           : std::vector<float>();
    // Drawn with specials even when the first operation is weighted, so NaN and the infinities do
    // reach a fused Add through its other operand.
    const std::vector<float> ev = extra >= 0 ? inputs(rng, size_t(fxtest::count(c.out))) : std::vector<float>();
    // Values are compared as bit patterns, not with ==: a NaN never equals itself, and == would
    // accept -0 in place of +0.
    std::vector<std::vector<float>> reference;  // every tensor of the plain run
    for (size_t v = 0; v < nVariants; ++v) {
      fx::Net net;
      // The kernel set is chosen before the model is loaded, and every variant gets a new net, so
      // no buffer contents carry over from the previous one.
      net.setKernels(*variants[v]);
      net.load(m.desc());
      // Fails the row if the first operation was not classified as expected. Without this, a
      // "sparse" row that ran densely would still match the plain path and prove nothing.
      ASSERT_EQ(net.ops()[0].sparse(), c.sparse) << c.name;
      std::copy(av.begin(), av.end(), net.input());
      // Buffers are addressed by tensor index and can be filled once the model is loaded. Tensors
      // that no operation produces must be set here, before the run.
      if (b >= 0) std::copy(bv.begin(), bv.end(), net.buffer(1));
      if (extra >= 0) std::copy(ev.begin(), ev.end(), net.buffer(size_t(extra)));
      net.run();
      // The comparison rests on the plain set being first in the list; the name is checked so that
      // a reordered list fails instead of silently changing the reference.
      if (v == 0) {
        ASSERT_STREQ(variants[v]->name, "plain");
        for (size_t t = 0; t < net.tensorCount(); ++t)
          reference.emplace_back(net.buffer(t), net.buffer(t) + net.bufferSize(t));
        continue;
      }
      // Every tensor, including those a variant computes in a fused pass.
      for (size_t t = 0; t < net.tensorCount(); ++t)
        for (size_t i = 0; i < net.bufferSize(t); ++i)
          ASSERT_EQ(fxtest::bitsOf(net.buffer(t)[i]), fxtest::bitsOf(reference[t][i]))
              << c.name << " [" << variants[v]->name << "] tensor " << t << " element " << i << ": "
              << net.buffer(t)[i] << " vs plain " << reference[t][i];
    }
  }
}

// A residual block that widens its channels: a 1x1 convolution, the
// shortcut padded with zero channels, their sum, perhaps Relu. The fusing
// variants compute the Pad and the Add (and Relu) in the convolution's pass;
// every tensor must still match the plain path bit for bit.
TEST(Variants, PaddedShortcutJoinsTheConvolutionsPass) {
  // Pixels are laid out as one row, so the count alone decides how the vector loops split.
  // `shortC` must not exceed `outC`, because the difference becomes the padding.
  struct Case {
    int pixels, inC, shortC, outC;
    bool padFirst;  // the padded shortcut is the Add's first operand
    bool relu;
  };
  // The padding added is 4, 6, 17 and 8 channels in turn. In the third row the shortcut ends at
  // channel 20 of 37, inside a vector of 8 or 16 lanes, so a single vector holds both shortcut
  // values and zeros.
  const Case cases[] = {
      {36, 24, 24, 28, true, true},    // the face detector's first widening block
      {36, 36, 36, 42, false, true},   // the Add's operands the other way round
      {21, 16, 20, 37, true, false},   // vectors across the end of the shortcut's channels, no activation
      {9, 88, 88, 96, true, true},     // whole vectors of outputs
  };
  size_t nVariants = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&nVariants);
  for (const Case& c : cases) {
    // The output channel counts differ between the rows, so each row gets its own random sequence.
    std::mt19937 rng(77 + unsigned(c.outC));
    fxtest::TestModel m;
    // Declared in this order, the tensors are numbered 0 to 4, with the optional Relu result as 5.
    // The first must be the network input, since it is filled through input().
    const int in = m.tensor(1, c.pixels, c.inC), shortcut = m.tensor(1, c.pixels, c.shortC),
              conv = m.tensor(1, c.pixels, c.outC), pad = m.tensor(1, c.pixels, c.outC),
              sum = m.tensor(1, c.pixels, c.outC);
    const int32_t w = m.addWeights(fxtest::randomHalves(rng, size_t(c.outC * c.inC)));
    const int32_t bias = m.addWeights(fxtest::randomHalves(rng, size_t(c.outC)));
    m.op(OpType::Conv2D, in, -1, conv, {1, 1, 0, 0, w, bias, 1, 1});
    // Slot 5 is the number of zero channels appended after the existing ones; rows, columns and
    // the front of the channels stay unpadded.
    m.op(OpType::Pad, shortcut, -1, pad, {0, 0, 0, 0, 0, c.outC - c.shortC});
    // Add gives the same sum either way round, but the fusing code has to recognise the
    // convolution's result as first or as second operand.
    m.op(OpType::Add, c.padFirst ? pad : conv, c.padFirst ? conv : pad, sum, {});
    if (c.relu) m.op(OpType::Relu, sum, -1, m.tensor(1, c.pixels, c.outC), {});
    const std::vector<float> inV = fxtest::randomFloats(rng, size_t(c.pixels * c.inC), -2.0f, 2.0f);
    const std::vector<float> shortV = fxtest::randomFloats(rng, size_t(c.pixels * c.shortC), -2.0f, 2.0f);
    const std::string name = std::to_string(c.inC) + "->" + std::to_string(c.outC) + " + pad " +
                             std::to_string(c.shortC);
    std::vector<std::vector<float>> reference;
    for (size_t v = 0; v < nVariants; ++v) {
      fx::Net net;
      net.setKernels(*variants[v]);
      net.load(m.desc());
      std::copy(inV.begin(), inV.end(), net.input());
      // The shortcut is a second source tensor that no operation writes, so it is filled directly
      // by its index.
      std::copy(shortV.begin(), shortV.end(), net.buffer(size_t(shortcut)));
      size_t steps = 0;
      // runStep returns the index of the next operation to run, so a fused step jumps ahead. The
      // plain path makes four calls for the rows with Relu and three without.
      for (size_t i = 0; i < net.ops().size(); ++steps) i = net.runStep(i);
      // Equal results alone would not show that fusion happened. A set that fuses has to finish
      // the whole block in one step, and any other set must take one step for each operation.
      EXPECT_EQ(steps, variants[v]->fuses ? 1u : net.ops().size()) << name << " [" << variants[v]->name << "]";
      // The convolution, Pad and Add buffers are compared as well as the final one, so a fused
      // pass must still leave correct values in the intermediate tensors.
      for (size_t t = 0; t < net.tensorCount(); ++t) {
        if (v == 0) {
          reference.emplace_back(net.buffer(t), net.buffer(t) + net.bufferSize(t));
          continue;
        }
        for (size_t i = 0; i < net.bufferSize(t); ++i)
          ASSERT_EQ(fxtest::bitsOf(net.buffer(t)[i]), fxtest::bitsOf(reference[t][i]))
              << name << " [" << variants[v]->name << "] tensor " << t << " element " << i;
      }
    }
    // Past the shortcut's channels the sum is the convolution's result itself.
    for (int p = 0; p < c.pixels; ++p)
      for (int ch = c.shortC; ch < c.outC; ++ch)
        ASSERT_EQ(reference[size_t(sum)][size_t(p * c.outC + ch)], reference[size_t(conv)][size_t(p * c.outC + ch)]);
  }
}

// Pins the order of the variant list that the other tests build on: plain first, the preferred set
// last. A net that was given no set must use the preferred one.
TEST(Variants, ThisCpuRunsTheWidestItReports) {
  size_t n = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&n);
  // Has to stop the test on failure, because n - 1 would wrap around for an empty list.
  ASSERT_GE(n, 1u);
  EXPECT_STREQ(variants[0]->name, "plain");
  // Compares addresses: bestKernels() must hand out the very object in the list, not an equal
  // copy.
  EXPECT_EQ(&fx::bestKernels(), variants[n - 1]);
  EXPECT_EQ(&fx::Net().kernels(), &fx::bestKernels());
  std::printf("operator variants on this CPU:");
  for (size_t i = 0; i < n; ++i) std::printf(" %s", variants[i]->name);
  std::printf("\n");
}

}  // namespace
