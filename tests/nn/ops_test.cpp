// Each operator on small hand-made tensors, run with every operator variant
// this CPU has; results must match bit for bit (signed zeros and NaNs too).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nn/exp_double.h"
#include "nn/kernels.h"
#include "nn/net.h"
#include "nn_test_util.h"

namespace {

using fx::OpType;
using fx::TensorDesc;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct OpCase {
  std::string name;
  OpType type;
  TensorDesc a;
  std::vector<float> av;
  TensorDesc b;  // n = 0: one input
  std::vector<float> bv;
  TensorDesc out;
  std::vector<int32_t> params;  // up to eight; weight and bias offsets are filled in
  std::vector<float> weights;   // stored order of the tables
  std::vector<float> bias;      // empty: biasOffset -1
  std::vector<float> expected;
};

TensorDesc T(int h, int w, int c) { return {1, h, w, c}; }
const TensorDesc kNone{0, 0, 0, 0};

std::vector<float> iota(int n, float start = 1.0f) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = start + float(i);
  return v;
}

std::vector<OpCase> cases() {
  const float sixth = 0.16666667f;
  std::vector<OpCase> c;
  // --- Conv2D ---
  // 3x3 stride 2 from 4x4 to 2x2: total padding 1 falls after, windows start at rows/cols 0 and 2.
  c.push_back({"conv 3x3 s2 same padding", OpType::Conv2D, T(4, 4, 1), iota(16), kNone, {}, T(2, 2, 1),
               {2, 2, 0, 0, 0, 0, 3, 3}, std::vector<float>(9, 1.0f), {0.5f},
               {0.5f + 1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11, 0.5f + 3 + 4 + 7 + 8 + 11 + 12,
                0.5f + 9 + 10 + 11 + 13 + 14 + 15, 0.5f + 11 + 12 + 15 + 16}});
  // Padding mode 1: no padding, windows start at the output position.
  c.push_back({"conv 3x3 valid", OpType::Conv2D, T(4, 4, 1), iota(16), kNone, {}, T(2, 2, 1),
               {1, 1, 1, 0, 0, 0, 3, 3}, std::vector<float>(9, 1.0f), {},
               {1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11, 2 + 3 + 4 + 6 + 7 + 8 + 10 + 11 + 12,
                5 + 6 + 7 + 9 + 10 + 11 + 13 + 14 + 15, 6 + 7 + 8 + 10 + 11 + 12 + 14 + 15 + 16}});
  // 3x3 stride 1 same: padding 1 on each side.
  c.push_back({"conv 3x3 s1 same, corner sees 4 taps", OpType::Conv2D, T(2, 2, 1), {1, 2, 4, 8}, kNone, {},
               T(2, 2, 1), {1, 1, 0, 0, 0, 0, 3, 3}, iota(9), {},
               // weights w[ky][kx] = 1 + 3ky + kx; output (0,0) uses w[1][1], w[1][2], w[2][1], w[2][2]
               {1 * 5 + 2 * 6 + 4 * 8 + 8 * 9, 1 * 4 + 2 * 5 + 4 * 7 + 8 * 8, 1 * 2 + 2 * 3 + 4 * 5 + 8 * 6,
                1 * 1 + 2 * 2 + 4 * 4 + 8 * 5}});
  // Stored order [outC][kH][kW][inC]: 2 input channels, 3 output channels, 1x1.
  c.push_back({"conv 1x1 channel order", OpType::Conv2D, T(1, 2, 2), {1, 2, 3, 4}, kNone, {}, T(1, 2, 3),
               {1, 1, 1, 0, 0, 0, 1, 1}, {1, 10, 2, 20, 3, 30}, {0.5f, 0.25f, 0.125f},
               {0.5f + 1 + 20, 0.25f + 2 + 40, 0.125f + 3 + 60, 0.5f + 3 + 40, 0.25f + 6 + 80, 0.125f + 9 + 120}});
  // 2x1 kernel, 2 in, 2 out, stride 1 valid: out[oc] = sum over ky, ic of w[oc][ky][0][ic] * x[ky][ic].
  c.push_back({"conv 2x1 kernel layout", OpType::Conv2D, T(2, 1, 2), {1, 2, 3, 4}, kNone, {}, T(1, 1, 2),
               {1, 1, 1, 0, 0, 0, 2, 1}, {1, 2, 4, 8, 16, 32, 64, 128}, {},
               {1 * 1 + 2 * 2 + 3 * 4 + 4 * 8, 1 * 16 + 2 * 32 + 3 * 64 + 4 * 128}});
  c.push_back({"conv relu6 activation", OpType::Conv2D, T(1, 3, 1), {-2, 1, 8}, kNone, {}, T(1, 3, 1),
               {1, 1, 1, 2, 0, 0, 1, 1}, {1}, {0.5f}, {0, 1.5f, 6}});
  c.push_back({"conv relu activation", OpType::Conv2D, T(1, 2, 1), {-1, 1}, kNone, {}, T(1, 2, 1),
               {1, 1, 1, 1, 0, 0, 1, 1}, {1}, {0.5f}, {0, 1.5f}});
  c.push_back({"conv no input channels gives bias", OpType::Conv2D, T(1, 2, 0), {}, kNone, {}, T(1, 2, 2),
               {1, 1, 1, 0, 0, 0, 1, 1}, {}, {3, -4}, {3, -4, 3, -4}});
  c.push_back({"conv zero kernel gives activated bias", OpType::Conv2D, T(2, 2, 1), {1, 2, 3, 4}, kNone, {},
               T(1, 1, 1), {2, 2, 0, 1, 0, 0, 0, 0}, {}, {-4}, {0}});
  // --- DepthwiseConv2D ---
  // 5x5 stride 1 on 5x5: corner (0,0) sees 3x3 taps, (0,2) 3x5, centre all 25.
  {
    OpCase d{"depthwise 5x5 s1 edge taps", OpType::DepthwiseConv2D, T(5, 5, 2), {}, kNone, {}, T(5, 5, 2),
             {1, 1, 0, 0, 0, 0, 5, 5}, {}, {0, 100}, {}};
    for (int i = 0; i < 25; ++i) d.av.insert(d.av.end(), {1.0f, 1.0f});
    for (int i = 0; i < 25; ++i) d.weights.insert(d.weights.end(), {1.0f, 2.0f});
    const float taps[5] = {3, 4, 5, 4, 3};
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) d.expected.insert(d.expected.end(), {taps[y] * taps[x], 100 + 2 * taps[y] * taps[x]});
    c.push_back(d);
  }
  c.push_back({"depthwise 3x3 s2 same", OpType::DepthwiseConv2D, T(4, 4, 1), iota(16), kNone, {}, T(2, 2, 1),
               {2, 2, 0, 0, 0, 0, 3, 3}, std::vector<float>(9, 1.0f), {},
               {1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11, 3 + 4 + 7 + 8 + 11 + 12, 9 + 10 + 11 + 13 + 14 + 15,
                11 + 12 + 15 + 16}});
  c.push_back({"depthwise relu activation", OpType::DepthwiseConv2D, T(1, 1, 3), {1, -1, 2}, kNone, {}, T(1, 1, 3),
               {1, 1, 0, 1, 0, 0, 1, 1}, {1, 1, -1}, {0, 0.5f, 0}, {1, 0, 0}});
  // --- TransposeConv2D ---
  // 2x2 stride 2 from 2x2x2 to 4x4x1: output (y, x) comes from input (y/2, x/2), kernel (y%2, x%2).
  {
    OpCase t{"transpose conv 2x2 s2", OpType::TransposeConv2D, T(2, 2, 2), {1, 2, 3, 4, 5, 6, 7, 8}, kNone, {},
             T(4, 4, 1), {2, 2, 1, 0, 0, 0, 2, 2}, {1, 10, 2, 20, 3, 30, 4, 40}, {0.5f}, {}};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int p = (y / 2) * 2 + x / 2, k = (y % 2) * 2 + x % 2;
        t.expected.push_back(0.5f + t.av[p * 2] * t.weights[k * 2] + t.av[p * 2 + 1] * t.weights[k * 2 + 1]);
      }
    c.push_back(t);
  }
  // 3x3 kernel stride 2 from 2x1 to 3x1 overlaps: padTop = (1*2 + 3 - 3)/2 = 1; contributions add up.
  c.push_back({"transpose conv overlapping windows", OpType::TransposeConv2D, T(2, 1, 1), {1, 10}, kNone, {},
               T(3, 1, 1), {1, 2, 0, 0, 0, 0, 3, 1}, {1, 2, 4}, {},
               // input row 0 -> output rows -1, 0, 1; input row 1 -> rows 1, 2, 3
               {1 * 2, 1 * 4 + 10 * 1, 10 * 2}});
  // --- activations ---
  c.push_back({"hardswish", OpType::HardSwish, T(1, 1, 8), {-4, -3, 3, 1, 4, 0.5f, kNaN, -kInf}, kNone, {},
               T(1, 1, 8), {}, {}, {},
               {-0.0f, -0.0f, 3.0f, 4.0f * sixth, 4.0f * 6.0f * sixth, 0.5f * 3.5f * sixth, kNaN,
                -kNaN}});  // -inf * 0 is the x86 default NaN (sign set)
  c.push_back({"relu", OpType::Relu, T(1, 1, 6), {-0.5f, 2, 0, -0.0f, kNaN, kInf}, kNone, {}, T(1, 1, 6), {}, {},
               {}, {0, 2, 0, 0, 0, kInf}});
  c.push_back({"relu6", OpType::Relu6, T(1, 1, 6), {-1, 7, 3, kNaN, -0.0f, 6}, kNone, {}, T(1, 1, 6), {}, {}, {},
               {0, 6, 3, kNaN, -0.0f, 6}});
  c.push_back({"sigmoid", OpType::Sigmoid, T(1, 1, 5), {0, 1000, -100, -88.8f, kInf}, kNone, {}, T(1, 1, 5), {},
               {}, {}, {0.5f, 1.0f, 0.0f, 0.0f, 1.0f}});
  // --- Add and Mul with broadcasting either way round ---
  c.push_back({"add full", OpType::Add, T(1, 2, 2), {1, 2, 3, 4}, T(1, 2, 2), {10, 20, 30, 40}, T(1, 2, 2), {}, {},
               {}, {11, 22, 33, 44}});
  c.push_back({"add broadcast second", OpType::Add, T(2, 1, 3), {1, 2, 3, 4, 5, 6}, T(1, 1, 3), {10, 20, 30},
               T(2, 1, 3), {}, {}, {}, {11, 22, 33, 14, 25, 36}});
  c.push_back({"mul broadcast first", OpType::Mul, T(1, 1, 3), {2, 3, 4}, T(2, 1, 3), {1, 2, 3, 4, 5, 6},
               T(2, 1, 3), {}, {}, {}, {2, 6, 12, 8, 15, 24}});
  c.push_back({"mul broadcast second", OpType::Mul, T(2, 1, 3), {1, 2, 3, 4, 5, 6}, T(1, 1, 3), {2, 3, 4},
               T(2, 1, 3), {}, {}, {}, {2, 6, 12, 8, 15, 24}});
  c.push_back({"add relu activation", OpType::Add, T(1, 1, 3), {1, -5, kNaN}, T(1, 1, 3), {1, 1, 0}, T(1, 1, 3),
               {0, 0, 0, 1}, {}, {}, {2, 0, 0}});
  c.push_back({"mul relu6 activation", OpType::Mul, T(1, 1, 3), {1, -5, 4}, T(1, 1, 3), {2, 1, 2}, T(1, 1, 3),
               {0, 0, 0, 2}, {}, {}, {2, 0, 6}});
  // --- GlobalMean ---
  c.push_back({"global mean", OpType::GlobalMean, T(2, 2, 3), iota(12), kNone, {}, T(1, 1, 3), {}, {}, {},
               {5.5f, 6.5f, 7.5f}});
  // --- pooling ---
  c.push_back({"avg pool 3x3 s1 same corner divides by 4", OpType::AvgPool2D, T(3, 3, 1), iota(9), kNone, {},
               T(3, 3, 1), {1, 1, 0, 0, 0, 0, 3, 3}, {}, {},
               {12 / 4.0f, 21 / 6.0f, 16 / 4.0f, 27 / 6.0f, 45 / 9.0f, 33 / 6.0f, 24 / 4.0f, 39 / 6.0f, 28 / 4.0f}});
  c.push_back({"max pool 2x2 s2", OpType::MaxPool2D, T(2, 4, 1), {1, 5, 2, 0, 3, -1, 9, 4}, kNone, {}, T(1, 2, 1),
               {2, 2, 0, 0, 0, 0, 2, 2}, {}, {}, {5, 9}});
  c.push_back({"max pool NaN never wins", OpType::MaxPool2D, T(1, 4, 1), {kNaN, 1, kNaN, kNaN}, kNone, {},
               T(1, 2, 1), {2, 1, 1, 0, 0, 0, 1, 2}, {}, {}, {1, -1.0e30f}});
  // Windows wholly outside the input (padding mode 1, output larger than the input).
  c.push_back({"max pool empty window", OpType::MaxPool2D, T(1, 1, 1), {-5}, kNone, {}, T(1, 2, 1),
               {2, 1, 1, 0, 0, 0, 1, 1}, {}, {}, {-5, -1.0e30f}});
  c.push_back({"avg pool empty window", OpType::AvgPool2D, T(1, 1, 1), {-5}, kNone, {}, T(1, 2, 1),
               {2, 1, 1, 0, 0, 0, 1, 1}, {}, {}, {-5, 0}});
  c.push_back({"max pool relu", OpType::MaxPool2D, T(1, 2, 1), {-3, -2}, kNone, {}, T(1, 1, 1),
               {2, 1, 1, 1, 0, 0, 1, 2}, {}, {}, {0}});
  // A 1x1 convolution of at least 24 inputs with at least half its weights zero multiplies only the
  // others: an infinite input under a zero weight leaves the sums finite (the dense form gives NaN).
  {
    std::vector<float> in(24, 0.0f), w(48, 0.0f);
    in[0] = kInf, in[1] = 1, in[2] = 2, in[3] = 3;
    w[3] = 2;       // output 0: 2 x input 3
    w[24 + 2] = 1;  // output 1: 1 x input 2
    c.push_back({"conv 1x1 mostly zero weights skips them", OpType::Conv2D, T(1, 1, 24), in, kNone, {},
                 T(1, 1, 2), {1, 1, 0, 0, 0, 0, 1, 1}, w, {0.5f, 0.5f}, {6.5f, 2.5f}});
  }
  // --- Resize ---
  // Bilinear, half-pixel centres, doubling 2x2: edge rows repeat, inner rows mix 3:1.
  c.push_back({"resize bilinear half-pixel 2x2 to 4x4", OpType::Resize, T(2, 2, 1), {0, 4, 8, 12}, kNone, {},
               T(4, 4, 1), {0, 1, 0}, {}, {},
               {0, 1, 3, 4, 2, 3, 5, 6, 6, 7, 9, 10, 8, 9, 11, 12}});
  c.push_back({"resize bilinear align corners 2 to 3", OpType::Resize, T(1, 2, 2), {0, 10, 4, 20}, kNone, {},
               T(1, 3, 2), {1, 0, 0}, {}, {}, {0, 10, 2, 15, 4, 20}});
  c.push_back({"resize bilinear no flags 2 to 4", OpType::Resize, T(1, 2, 1), {0, 4}, kNone, {}, T(1, 4, 1),
               {0, 0, 0}, {}, {}, {0, 2, 4, 4}});
  c.push_back({"resize nearest 3 to 7 rows", OpType::Resize, T(3, 1, 2), {1, 10, 2, 20, 3, 30}, kNone, {},
               T(7, 1, 2), {0, 1, 1}, {}, {}, {1, 10, 1, 10, 1, 10, 2, 20, 2, 20, 3, 30, 3, 30}});
  // --- Pad, Copy, Concat ---
  c.push_back({"pad channels after", OpType::Pad, T(1, 2, 2), {1, 2, 3, 4}, kNone, {}, T(1, 2, 4),
               {0, 0, 0, 0, 0, 2}, {}, {}, {1, 2, 0, 0, 3, 4, 0, 0}});
  c.push_back({"pad rows, columns and channels before", OpType::Pad, T(1, 1, 1), {7}, kNone, {}, T(2, 3, 2),
               {1, 0, 2, 0, 1, 0}, {}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}});
  c.push_back({"copy reshapes", OpType::Copy, T(2, 2, 2), iota(8), kNone, {}, T(1, 1, 8), {}, {}, {}, iota(8)});
  c.push_back({"copy into a larger tensor leaves the rest", OpType::Copy, T(1, 1, 2), {5, 6}, kNone, {},
               T(1, 1, 3), {}, {}, {}, {5, 6, 0}});
  c.push_back({"concat channels interleaves", OpType::Concat, T(1, 2, 1), {1, 2}, T(1, 2, 2), {10, 11, 20, 21},
               T(1, 2, 3), {3}, {}, {}, {1, 10, 11, 2, 20, 21}});
  // An inputA without channels has no pixels: nothing is written (and nothing divides by zero).
  c.push_back({"concat channels of an empty input", OpType::Concat, T(1, 2, 0), {}, T(1, 2, 2), {1, 2, 3, 4},
               T(1, 2, 2), {3}, {}, {}, {0, 0, 0, 0}});
  // Block 2, TensorFlow's order: input pixel x's channels 0-1, 2-3 go to row 0, 4-5, 6-7 to row 1.
  c.push_back({"depth to space 1x2x8 to 2x4x2", OpType::DepthToSpace, T(1, 2, 8),
               {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}, kNone, {}, T(2, 4, 2), {2}, {}, {},
               {1, 2, 3, 4, 11, 12, 13, 14, 5, 6, 7, 8, 15, 16, 17, 18}});
  c.push_back({"concat append", OpType::Concat, T(1, 3, 1), {1, 2, 3}, T(1, 2, 1), {10, 20}, T(1, 5, 1), {1}, {}, {},
               {1, 2, 3, 10, 20}});
  return c;
}

bool weighted(OpType t) {
  return t == OpType::Conv2D || t == OpType::DepthwiseConv2D || t == OpType::TransposeConv2D;
}

TEST(Operators, HandMadeCases) {
  size_t nVariants = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&nVariants);
  for (const OpCase& c : cases()) {
    fxtest::TestModel m;
    m.tensors.push_back(c.a);
    int b = -1;
    if (c.b.n) {
      m.tensors.push_back(c.b);
      b = 1;
    }
    m.tensors.push_back(c.out);
    std::vector<int32_t> p = c.params;
    p.resize(8, 0);
    if (weighted(c.type)) {
      p[4] = m.addWeights(c.weights);
      p[5] = c.bias.empty() ? -1 : m.addWeights(c.bias);
    }
    m.op(c.type, 0, b, static_cast<int>(m.tensors.size()) - 1, {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]});
    ASSERT_EQ(c.av.size(), size_t(fxtest::count(c.a))) << c.name;
    ASSERT_EQ(c.expected.size(), size_t(fxtest::count(c.out))) << c.name;
    for (size_t v = 0; v < nVariants; ++v) {
      fx::Net net;
      net.setKernels(*variants[v]);
      ASSERT_TRUE(net.load(m.desc()));
      std::copy(c.av.begin(), c.av.end(), net.input());
      if (b >= 0) std::copy(c.bv.begin(), c.bv.end(), net.buffer(1));
      net.run();
      const float* out = net.output(0);
      for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(fxtest::bitsOf(out[i]), fxtest::bitsOf(c.expected[i]))
            << c.name << " [" << variants[v]->name << "] element " << i << ": got " << out[i] << ", want "
            << c.expected[i];
    }
  }
}

// Doubling 16x16 with half-pixel centres: output row 0 is input row 0 (weights
// 1.25 and -0.25 both fall on it), row 1 is 0.75 row 0 + 0.25 row 1, row 2k is
// 0.75 row k + 0.25 row k - 1, row 31 is row 15; the same along columns.
TEST(Operators, ResizeDoublingEdges) {
  for (int alongX = 0; alongX < 2; ++alongX) {
    fxtest::TestModel m;
    m.tensor(16, 16, 3);
    m.tensor(32, 32, 3);
    m.op(OpType::Resize, 0, -1, 1, {0, 1, 0});
    auto value = [](int k, int c) { return float(k * k + 3 * c); };  // small integers: every product is exact
    auto want = [&](int o, int c) {
      if (o == 0) return value(0, c);
      if (o == 31) return value(15, c);
      const int k = o / 2;
      return o % 2 ? 0.75f * value(k, c) + 0.25f * value(k + 1, c) : 0.75f * value(k, c) + 0.25f * value(k - 1, c);
    };
    size_t nVariants = 0;
    const fx::KernelSet* const* variants = fx::kernelVariants(&nVariants);
    for (size_t v = 0; v < nVariants; ++v) {
      fx::Net net;
      net.setKernels(*variants[v]);
      net.load(m.desc());
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          for (int c = 0; c < 3; ++c) net.input()[(y * 16 + x) * 3 + c] = value(alongX ? x : y, c);
      net.run();
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(net.output(0)[(y * 32 + x) * 3 + c], want(alongX ? x : y, c))
                << variants[v]->name << " y " << y << " x " << x << " c " << c;
    }
  }
}

}  // namespace

// The Sigmoid's own double-precision e^t, rounded to float, against the C
// library's, over a sweep of float inputs covering the whole useful range
// (results from the float subnormals up to overflow) and its edges.
TEST(Operators, SigmoidExponentialRoundsLikeTheLibrary) {
  std::vector<float> xs = {0.0f, -0.0f, 1e-30f, -1e-30f, 88.7f, 88.73f, 89.0f, 89.01f, -103.9f, -104.0f, -104.1f,
                           1e30f, -1e30f, kInf, -kInf, kNaN, -kNaN};
  uint32_t lo = fxtest::bitsOf(-105.0f), hi = fxtest::bitsOf(90.0f);
  for (uint32_t b = 0; b <= hi; b += 211) {  // 0 .. 90
    float f;
    std::memcpy(&f, &b, 4);
    xs.push_back(f);
  }
  for (uint32_t b = 0x80000000u; b <= lo; b += 211) {  // -0 .. -105
    float f;
    std::memcpy(&f, &b, 4);
    xs.push_back(f);
  }
  size_t mismatches = 0;
  for (float x : xs) {
    const float want = static_cast<float>(std::exp(static_cast<double>(x)));
    const float got = static_cast<float>(fx::expForSigmoid(static_cast<double>(x)));
    if (fxtest::bitsOf(want) != fxtest::bitsOf(got) && !(std::isnan(want) && std::isnan(got))) {
      if (++mismatches < 10) ADD_FAILURE() << "e^" << x << ": " << got << " vs library " << want;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << xs.size();
}
