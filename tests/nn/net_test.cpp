// The load/run contract of fx::Net.
#include "nn/net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "nn/kernels.h"
#include "nn/model.h"
#include "nn_test_util.h"

namespace {

using fx::OpType;

// input 2x2x2 -> conv 1x1 2->3 -> relu -> (op type 0) -> (op type 17)
fxtest::TestModel smallModel(int32_t biasOffset = 0) {
  fxtest::TestModel m;
  m.tensor(2, 2, 2);
  m.tensor(2, 2, 3);
  m.tensor(2, 2, 3);
  m.tensor(2, 2, 3);
  m.tensor(2, 2, 3);
  const int32_t w = m.addWeights({1, 2, -3, 4, 0.5f, 0.25f});
  const int32_t b = m.addWeights({1, -1, 0.5f});
  m.op(OpType::Conv2D, 0, -1, 1, {1, 1, 1, 0, w, biasOffset < 0 ? -1 : b, 1, 1});
  m.op(OpType::Relu, 1, -1, 2, {});
  m.ops.push_back({0, 2, -1, 3, {}});
  m.ops.push_back({17, 2, -1, 4, {}});
  return m;
}

void fill(fx::Net& net) {
  const float in[8] = {1, 2, 3, 4, -1, -2, 0.5f, 8};
  std::memcpy(net.input(), in, sizeof in);
}

TEST(Net, EmptyNetDoesNothing) {
  fx::Net net;
  EXPECT_FALSE(net.isLoaded());
  net.run();
  EXPECT_EQ(net.inputSize(), 0u);
  EXPECT_EQ(net.outputSize(0), 0u);
  EXPECT_EQ(net.input(), nullptr);
  EXPECT_EQ(net.output(1), nullptr);
}

TEST(Net, LoadsShapesBuffersAndWeights) {
  const fxtest::TestModel m = smallModel();
  fx::Net net;
  ASSERT_TRUE(net.load(m.desc()));
  EXPECT_TRUE(net.isLoaded());
  ASSERT_EQ(net.tensorCount(), 5u);
  EXPECT_EQ(net.inputSize(), 8u);
  EXPECT_EQ(net.outputSize(0), 12u);
  for (size_t t = 0; t < 5; ++t)
    for (size_t i = 0; i < net.bufferSize(t); ++i) ASSERT_EQ(net.buffer(t)[i], 0.0f);
  ASSERT_EQ(net.ops().size(), 4u);
  // Conv2D weights move from [outC][kH][kW][inC] to [kH][kW][inC][outC].
  EXPECT_EQ(net.ops()[0].weights, (std::vector<float>{1, -3, 0.5f, 2, 4, 0.25f}));
  EXPECT_EQ(net.ops()[0].bias, (std::vector<float>{1, -1, 0.5f}));
  EXPECT_TRUE(net.ops()[1].weights.empty());
  EXPECT_TRUE(net.ops()[1].bias.empty());
}

TEST(Net, BiasOffsetMinusOneGivesZeros) {
  const fxtest::TestModel m = smallModel(-1);
  fx::Net net;
  net.load(m.desc());
  EXPECT_EQ(net.ops()[0].bias, (std::vector<float>{0, 0, 0}));
  fill(net);
  net.run();
  // pixel 0: (1, 2) -> (1*1 + 2*2, -3 + 8, 0.5 + 0.5)
  EXPECT_EQ(net.buffer(1)[0], 5.0f);
  EXPECT_EQ(net.buffer(1)[1], 5.0f);
  EXPECT_EQ(net.buffer(1)[2], 1.0f);
}

TEST(Net, UnknownOperationCodesLeaveTheirOutputsUntouched) {
  const fxtest::TestModel m = smallModel();
  fx::Net net;
  net.load(m.desc());
  fill(net);
  net.run();
  for (size_t t : {3u, 4u})
    for (size_t i = 0; i < net.bufferSize(t); ++i) EXPECT_EQ(net.buffer(t)[i], 0.0f) << "tensor " << t;
  EXPECT_NE(net.buffer(2)[0], 0.0f);
}

TEST(Net, SingleOutputModelGivesTheSameTensorTwice) {
  fxtest::TestModel m = smallModel();
  m.outputCount = 1;
  m.secondOutput = -1;
  fx::Net net;
  net.load(m.desc());
  EXPECT_EQ(net.output(1), net.output(0));
  EXPECT_EQ(net.outputSize(1), net.outputSize(0));

  m.outputCount = 2;
  m.secondOutput = 1;
  net.load(m.desc());
  EXPECT_EQ(net.output(1), net.buffer(1));
  EXPECT_EQ(net.output(0), net.buffer(4));
}

TEST(Net, RunTwiceAndLoadTwiceGiveTheSameResults) {
  const fxtest::TestModel m = smallModel();
  fx::Net net;
  net.load(m.desc());
  fill(net);
  net.run();
  const std::vector<float> first(net.buffer(2), net.buffer(2) + 12);
  net.run();
  EXPECT_EQ(std::memcmp(first.data(), net.buffer(2), sizeof(float) * 12), 0);

  net.load(m.desc());  // buffers are zero again, weights the same
  for (size_t t = 0; t < net.tensorCount(); ++t)
    for (size_t i = 0; i < net.bufferSize(t); ++i) ASSERT_EQ(net.buffer(t)[i], 0.0f);
  ASSERT_EQ(net.ops().size(), 4u);
  EXPECT_EQ(net.ops()[0].weights, (std::vector<float>{1, -3, 0.5f, 2, 4, 0.25f}));
  fill(net);
  net.run();
  EXPECT_EQ(std::memcmp(first.data(), net.buffer(2), sizeof(float) * 12), 0);
}

TEST(Net, LoadReplacesADifferentModel) {
  fxtest::TestModel big = smallModel();
  fx::Net net;
  net.load(big.desc());
  fxtest::TestModel small;
  small.tensor(1, 1, 4);
  small.tensor(1, 1, 4);
  small.op(OpType::Relu, 0, -1, 1, {});
  net.load(small.desc());
  EXPECT_EQ(net.tensorCount(), 2u);
  EXPECT_EQ(net.ops().size(), 1u);
  EXPECT_EQ(net.inputSize(), 4u);
}

// A failed load leaves the net empty, so that the next use loads it again.
TEST(Net, FailedLoadLeavesTheNetEmpty) {
  struct Bad {
    const char* name;
    fxtest::TestModel model;
  };
  std::vector<Bad> bad;
  {
    fxtest::TestModel m = smallModel();
    m.ops[0].params[6] = -1;  // negative weight count
    bad.push_back({"negative weight count", m});
  }
  {
    fxtest::TestModel m = smallModel();
    m.ops[0].params[6] = 1 << 29;  // 2^29 * 3 * 1 * 2 wraps negative in 32 bits
    bad.push_back({"weight count overflowing 32 bits", m});
  }
  {
    fxtest::TestModel m = smallModel();
    m.tensors[3].h = -2;  // negative element count
    bad.push_back({"negative tensor size", m});
  }
  for (const Bad& b : bad) {
    fx::Net net;
    net.load(smallModel().desc());
    ASSERT_TRUE(net.isLoaded());
    EXPECT_THROW(net.load(b.model.desc()), std::length_error) << b.name;
    EXPECT_FALSE(net.isLoaded()) << b.name;
    EXPECT_EQ(net.tensorCount(), 0u) << b.name;
    EXPECT_EQ(net.input(), nullptr) << b.name;
    net.run();  // an empty net runs as a no-op
    EXPECT_TRUE(net.load(smallModel().desc())) << b.name;
    EXPECT_TRUE(net.isLoaded());
  }
}

TEST(Net, ExhaustedMemoryThrowsAndLeavesTheNetEmpty) {
#ifdef FX_SANITIZER_BUILD
  GTEST_SKIP() << "sanitizer allocators abort on oversized requests instead of throwing";
#endif
  fxtest::TestModel m = smallModel();
  m.tensors[3] = {1, 1 << 20, 1 << 20, 1 << 10};  // 2^50 floats
  fx::Net net;
  net.load(smallModel().desc());
  EXPECT_THROW(net.load(m.desc()), std::bad_alloc);
  EXPECT_FALSE(net.isLoaded());
}

// A result that only the next operation of its chain reads, elementwise, or
// only a Copy, shares that operation's output storage (the follower runs in
// place); one that anything else reads, or whose follower writes over a
// tensor it also reads, keeps storage of its own.
TEST(Net, AChainsIntermediateSharesItsFollowersStorage) {
  struct Case {
    const char* name;
    fxtest::TestModel model;
    std::vector<std::pair<int, int>> shared, apart;  // tensor pairs with the same / different storage
  };
  const int32_t w1 = 0, b1 = 16;  // a 1x1 convolution 4 -> 4
  std::vector<float> weights(20);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = float(int(i % 5) - 2) * 0.5f;
  auto base = [&]() {
    fxtest::TestModel m;
    m.addWeights(weights);
    return m;
  };
  std::vector<Case> cases;
  {
    fxtest::TestModel m = base();  // conv, relu, conv
    for (int t = 0; t < 4; ++t) m.tensor(3, 5, 4);
    m.op(OpType::Conv2D, 0, -1, 1, {1, 1, 0, 0, w1, b1, 1, 1});
    m.op(OpType::Relu, 1, -1, 2, {});
    m.op(OpType::Conv2D, 2, -1, 3, {1, 1, 0, 0, w1, b1, 1, 1});
    cases.push_back({"conv then relu", m, {{1, 2}}, {{0, 1}, {2, 3}}});
  }
  {
    fxtest::TestModel m = base();  // conv, relu, conv, add of the first conv's result
    for (int t = 0; t < 5; ++t) m.tensor(3, 5, 4);
    m.op(OpType::Conv2D, 0, -1, 1, {1, 1, 0, 0, w1, b1, 1, 1});
    m.op(OpType::Relu, 1, -1, 2, {});
    m.op(OpType::Conv2D, 2, -1, 3, {1, 1, 0, 0, w1, b1, 1, 1});
    m.op(OpType::Add, 3, 1, 4, {});
    cases.push_back({"the result is read again later", m, {}, {{1, 2}, {1, 3}, {2, 3}}});
  }
  {
    fxtest::TestModel m = base();  // conv, relu, then an Add into the tensor it also reads
    for (int t = 0; t < 4; ++t) m.tensor(3, 5, 4);
    m.op(OpType::Conv2D, 0, -1, 1, {1, 1, 0, 0, w1, b1, 1, 1});
    m.op(OpType::Relu, 1, -1, 2, {});
    m.op(OpType::Add, 2, 3, 3, {});
    cases.push_back({"the follower reads its own output", m, {{1, 2}}, {{2, 3}}});
  }
  {
    fxtest::TestModel m = base();  // conv, pad of the shortcut, add, relu
    m.tensor(3, 5, 4);
    m.tensor(3, 5, 2);
    for (int t = 0; t < 4; ++t) m.tensor(3, 5, 4);
    m.op(OpType::Conv2D, 0, -1, 2, {1, 1, 0, 0, w1, b1, 1, 1});
    m.op(OpType::Pad, 1, -1, 3, {0, 0, 0, 0, 0, 2});
    m.op(OpType::Add, 2, 3, 4, {});
    m.op(OpType::Relu, 4, -1, 5, {});
    cases.push_back({"widening residual block", m, {{2, 4}, {4, 5}}, {{3, 5}, {1, 5}}});
  }
  {
    fxtest::TestModel m = base();  // a conv result kept for a reshaping copy while other results come and go
    for (int t = 0; t < 4; ++t) m.tensor(3, 5, 4);
    m.tensor(1, 15, 4);
    m.tensor(1, 15, 4);
    m.op(OpType::Conv2D, 0, -1, 1, {1, 1, 0, 0, w1, b1, 1, 1});
    m.op(OpType::Conv2D, 0, -1, 2, {1, 1, 0, 0, w1, b1, 1, 1});
    m.op(OpType::Conv2D, 2, -1, 3, {1, 1, 0, 0, w1, b1, 1, 1});
    m.op(OpType::Copy, 1, -1, 4, {});
    m.op(OpType::Add, 4, 3, 5, {});
    // The copy's storage holds the first conv's result from its write on, so
    // tensor 2, which lives only before the copy, must lie elsewhere.
    cases.push_back({"a reshaping copy", m, {{1, 4}}, {{2, 4}, {3, 4}, {0, 4}}});
  }
  for (const Case& c : cases) {
    fx::Net net;
    ASSERT_TRUE(net.load(c.model.desc())) << c.name;
    for (const auto& p : c.shared)
      EXPECT_EQ(net.buffer(size_t(p.first)), net.buffer(size_t(p.second)))
          << c.name << ": tensors " << p.first << " and " << p.second;
    for (const auto& p : c.apart) {  // disjoint ranges
      const float *a = net.buffer(size_t(p.first)), *b = net.buffer(size_t(p.second));
      EXPECT_TRUE(a + net.bufferSize(size_t(p.first)) <= b || b + net.bufferSize(size_t(p.second)) <= a)
          << c.name << ": tensors " << p.first << " and " << p.second;
    }
  }
}

// Tensors that live only during a run share storage, within a net and across
// the nets of one worker. The input keeps what the caller wrote, the outputs
// survive other nets' runs, and nets sharing a scratch give, bit for bit, the
// results of nets that each hold their own.
TEST(Net, NetsSharingAScratchKeepInputsAndOutputs) {
  const fx::ModelDesc* models[] = {&fx::kSegWideModel, &fx::kFaceModel, &fx::kSegSquareModel};
  fx::NetScratch scratch;
  fx::Net shared[3], alone[3];
  std::vector<std::vector<float>> inputs(3);
  std::mt19937 rng(7);
  for (size_t m = 0; m < 3; ++m) {
    shared[m].load(*models[m], &scratch);  // the square net, loaded last, grows the scratch
    alone[m].load(*models[m]);
    EXPECT_GE(scratch.bytes(), shared[m].scratchBytes());
    EXPECT_EQ(shared[m].scratchBytes(), alone[m].scratchBytes());
    inputs[m] = fxtest::randomFloats(rng, shared[m].inputSize(), m == 1 ? -1.0f : 0.0f, 1.0f);
    std::memcpy(shared[m].input(), inputs[m].data(), inputs[m].size() * sizeof(float));
    std::memcpy(alone[m].input(), inputs[m].data(), inputs[m].size() * sizeof(float));
    alone[m].run();
  }
  std::vector<std::vector<float>> kept(3);
  for (int round = 0; round < 2; ++round)
    for (size_t m = 0; m < 3; ++m) {
      shared[m].run();
      ASSERT_EQ(std::memcmp(shared[m].input(), inputs[m].data(), inputs[m].size() * sizeof(float)), 0) << m;
      for (int k = 0; k < 2; ++k)
        ASSERT_EQ(std::memcmp(shared[m].output(k), alone[m].output(k), alone[m].outputSize(k) * sizeof(float)), 0)
            << "net " << m << " output " << k;
      kept[m].assign(shared[m].output(0), shared[m].output(0) + shared[m].outputSize(0));
    }
  for (size_t m = 0; m < 3; ++m)  // every net's output after all the others ran
    EXPECT_EQ(std::memcmp(shared[m].output(0), kept[m].data(), kept[m].size() * sizeof(float)), 0) << m;
}

}  // namespace

// A Pad of rows and columns read only by unpadded convolutions is folded into
// them at load: they read the Pad's input with its border as padding, the Pad
// runs nothing and keeps no storage, and the results are those of running the
// Pad (checked against the same model with a Copy also reading the Pad's
// result, which keeps the Pad), on every variant.
// The pose detector's 1 x 1 convolutions are three quarters zeros: made
// sparse, they give the dense weights' storage back (about 17 MB a net).
TEST(Net, SparseConvolutionsKeepOnlyTheirStoredWeights) {
  fx::Net net;
  ASSERT_TRUE(net.load(fx::kPoseModel));
  size_t sparse = 0;
  for (const fx::LoadedOp& op : net.ops()) {
    if (!op.sparse()) continue;
    ++sparse;
    EXPECT_EQ(op.weights.capacity(), 0u);
  }
  EXPECT_GT(sparse, 0u);
}

TEST(Net, PadReadOnlyByUnpaddedConvolutionsIsFolded) {
  std::mt19937 rng(77);
  auto build = [&](bool keep) {
    fxtest::TestModel m;
    const int in = m.tensor(9, 10, 16);
    const int padded = m.tensor(13, 14, 16);
    m.op(fx::OpType::Pad, in, -1, padded, {2, 2, 2, 2, 0, 0});
    const int dw = m.tensor(5, 5, 16);
    std::mt19937 wr(5);
    const int32_t dwW = m.addWeights(fxtest::randomHalves(wr, 25 * 16));
    const int32_t dwB = m.addWeights(fxtest::randomHalves(wr, 16));
    m.op(fx::OpType::DepthwiseConv2D, padded, -1, dw, {2, 2, 1, 2, dwW, dwB, 5, 5});
    const int conv = m.tensor(11, 12, 8);
    const int32_t cW = m.addWeights(fxtest::randomHalves(wr, 8 * 9 * 16));
    const int32_t cB = m.addWeights(fxtest::randomHalves(wr, 8));
    m.op(fx::OpType::Conv2D, padded, -1, conv, {1, 1, 1, 0, cW, cB, 3, 3});
    if (keep) m.op(fx::OpType::Copy, padded, -1, m.tensor(13, 14, 16), {});
    return m;
  };
  const std::vector<float> input = fxtest::randomFloats(rng, 9 * 10 * 16, -2.0f, 2.0f);
  size_t nVariants = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&nVariants);
  for (size_t v = 0; v < nVariants; ++v) {
    SCOPED_TRACE(variants[v]->name);
    fxtest::TestModel folded = build(false), kept = build(true);
    fx::Net a, b;
    a.setKernels(*variants[v]);
    b.setKernels(*variants[v]);
    a.load(folded.desc());
    b.load(kept.desc());
    EXPECT_EQ(a.ops()[0].desc.type, 0);
    EXPECT_EQ(a.bufferSize(1), 0u);
    EXPECT_EQ(a.ops()[1].desc.inputA, 0);
    EXPECT_EQ(a.ops()[2].padTop, 2);
    EXPECT_EQ(b.ops()[0].desc.type, int32_t(fx::OpType::Pad));
    std::copy(input.begin(), input.end(), a.input());
    std::copy(input.begin(), input.end(), b.input());
    a.run();
    b.run();
    for (size_t t : {size_t(2), size_t(3)})
      for (size_t i = 0; i < a.bufferSize(t); ++i)
        ASSERT_EQ(fxtest::bitsOf(a.buffer(t)[i]), fxtest::bitsOf(b.buffer(t)[i])) << "tensor " << t << " element " << i;
  }
}
