#include "nn/net.h"

#include <cstdint>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "nn/kernels.h"

namespace fx {

namespace {

int64_t elementCount(const TensorDesc& s) { return int64_t(s.n) * s.h * s.w * s.c; }

bool isActivation(int32_t type) {
  return type == int32_t(OpType::HardSwish) || type == int32_t(OpType::Relu) || type == int32_t(OpType::Relu6);
}

bool isWeighted(int32_t type) {
  return type == int32_t(OpType::Conv2D) || type == int32_t(OpType::DepthwiseConv2D) ||
         type == int32_t(OpType::TransposeConv2D);
}

void convert(const uint16_t* src, int64_t count, std::vector<float>& dst) {
  dst.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) dst[static_cast<size_t>(i)] = halfToFloat(src[i]);
}

}  // namespace

Net::Net() : kernels_(&bestKernels()) {}

void Net::clear() {
  ops_.clear();
  lastReader_.clear();
  buffers_.clear();
  shapes_.clear();
  inputTensor_ = outputTensor_ = secondOutputTensor_ = 0;
}

bool Net::load(const ModelDesc& model) {
  try {
    shapes_.assign(model.tensors, model.tensors + model.tensorCount);
    buffers_.resize(shapes_.size());
    for (size_t t = 0; t < shapes_.size(); ++t) {
      const int64_t n = elementCount(shapes_[t]);
      if (n < 0) throw std::length_error("fx::Net: negative tensor size");
      buffers_[t].assign(static_cast<size_t>(n), 0.0f);
    }
    inputTensor_ = model.inputTensor;
    outputTensor_ = model.outputTensor;
    secondOutputTensor_ = model.outputCount >= 2 ? model.secondOutputTensor : model.outputTensor;

    ops_.clear();
    ops_.reserve(static_cast<size_t>(model.opCount));
    for (int32_t i = 0; i < model.opCount; ++i) {
      ops_.emplace_back();
      LoadedOp& op = ops_.back();
      op.desc = model.ops[i];
      if (!isWeighted(op.desc.type)) continue;
      const int32_t outC = shapes_[op.desc.output].c;
      const int32_t m = op.desc.type == int32_t(OpType::DepthwiseConv2D) ? 1 : shapes_[op.desc.inputA].c;
      const int32_t kH = op.desc.params[6], kW = op.desc.params[7];
      // Signed 32-bit product, as the tables define it (wrapping instead of overflowing).
      const int32_t count = int32_t(uint32_t(kH) * uint32_t(outC) * uint32_t(kW) * uint32_t(m));
      if (count < 0) throw std::length_error("fx::Net: negative weight count");
      convert(model.weights + op.desc.params[4], count, op.weights);
      if (op.desc.type == int32_t(OpType::Conv2D)) {
        // [outC][kH][kW][inC] -> [kH][kW][inC][outC]
        std::vector<float> stored;
        stored.swap(op.weights);
        op.weights.resize(stored.size());
        const int64_t inC = m, taps = int64_t(kH) * kW;
        for (int64_t o = 0; o < outC; ++o)
          for (int64_t k = 0; k < taps; ++k)
            for (int64_t ic = 0; ic < inC; ++ic)
              op.weights[static_cast<size_t>((k * inC + ic) * outC + o)] =
                  stored[static_cast<size_t>((o * taps + k) * inC + ic)];
      }
      if (op.desc.params[5] >= 0)
        convert(model.weights + op.desc.params[5], outC, op.bias);
      else
        op.bias.assign(static_cast<size_t>(outC), 0.0f);
    }
    lastReader_.assign(shapes_.size(), -1);
    for (int32_t i = 0; i < int32_t(ops_.size()); ++i)
      for (int32_t t : {ops_[size_t(i)].desc.inputA, ops_[size_t(i)].desc.inputB})
        if (t >= 0 && size_t(t) < lastReader_.size()) lastReader_[size_t(t)] = i;
  } catch (...) {
    clear();
    throw;
  }
  return true;
}

// How many of the operations after i a fusing variant computes in the same
// pass as i: operation i + 1 consumes i's result elementwise (an activation,
// a GlobalMean after Add, an Add after Mul), and after an activation,
// operation i + 2 may add the activated result to a tensor of the same size.
// All tensors are still written in full.
int Net::fusable(size_t i) const {
  if (!kernels_->fuses || i + 1 >= ops_.size()) return 0;
  if (!fusablePair(i)) return 0;
  if (i + 2 >= ops_.size()) return 1;
  const OpDesc& a = ops_[i].desc;
  const OpDesc& b = ops_[i + 1].desc;
  const OpDesc& c = ops_[i + 2].desc;
  const size_t n = buffers_[b.output].size();
  const bool apart = c.output >= 0 && c.output != a.inputA && c.output != a.inputB && c.output != a.output &&
                     c.output != b.output && c.output != b.inputA && c.output != b.inputB &&
                     buffers_[c.output].size() == n;
  if (!apart) return 1;
  if (isActivation(b.type)) {
    // activation, then Add of its result and another tensor of the same size
    if (c.type != int32_t(OpType::Add) || (c.inputA == b.output) == (c.inputB == b.output)) return 1;
    const int32_t other = c.inputA == b.output ? c.inputB : c.inputA;
    return other >= 0 && buffers_[other].size() == n ? 2 : 1;
  }
  if (b.type == int32_t(OpType::Add)) {
    // Add, then an activation of its result
    return isActivation(c.type) && c.inputA == b.output ? 2 : 1;
  }
  return 1;
}

bool Net::fusablePair(size_t i) const {
  const OpDesc& a = ops_[i].desc;
  const OpDesc& b = ops_[i + 1].desc;
  const size_t n = buffers_[a.output].size();
  // The follower writes a tensor the producer neither reads nor writes.
  if (b.output == a.output || b.output == a.inputA || b.output == a.inputB || b.output < 0) return false;
  switch (OpType(b.type)) {
    case OpType::HardSwish:
    case OpType::Relu:
    case OpType::Relu6:
      return (a.type == int32_t(OpType::Conv2D) || a.type == int32_t(OpType::DepthwiseConv2D) ||
              a.type == int32_t(OpType::Add)) &&
             b.inputA == a.output && buffers_[b.output].size() == n;
    case OpType::GlobalMean:
      return a.type == int32_t(OpType::Add) && b.inputA == a.output && shapes_[a.output].n == 1 &&
             buffers_[b.output].size() >= size_t(shapes_[a.output].c > 0 ? shapes_[a.output].c : 0);
    case OpType::Add: {
      const bool producer = a.type == int32_t(OpType::Mul) || a.type == int32_t(OpType::Conv2D) ||
                            a.type == int32_t(OpType::DepthwiseConv2D);
      if (!producer || (b.inputA == a.output) == (b.inputB == a.output)) return false;
      const int32_t other = b.inputA == a.output ? b.inputB : b.inputA;
      return other >= 0 && other != b.output && buffers_[other].size() == n && buffers_[b.output].size() == n;
    }
    default:
      return false;
  }
}

void Net::runOp(size_t i, int followers) {
  const LoadedOp& op = ops_[i];
  const LoadedOp* post = followers >= 1 ? &ops_[i + 1] : nullptr;
  const LoadedOp* post2 = followers >= 2 ? &ops_[i + 2] : nullptr;
  const int32_t type = op.desc.type;
  if (type <= 0 || type >= kOpSlots) return;
  const OpFn fn = kernels_->op[type];
  if (!fn) return;
  OpArgs g;
  g.params = op.desc.params;
  g.a = buffers_[op.desc.inputA].data();
  g.sa = shapes_[op.desc.inputA];
  g.na = elementCount(g.sa);
  if (op.desc.inputB >= 0) {
    g.b = buffers_[op.desc.inputB].data();
    g.sb = shapes_[op.desc.inputB];
    g.nb = elementCount(g.sb);
  } else {
    g.b = nullptr;
    g.sb = TensorDesc{0, 0, 0, 0};
    g.nb = 0;
  }
  g.o = buffers_[op.desc.output].data();
  g.so = shapes_[op.desc.output];
  g.no = elementCount(g.so);
  g.w = op.weights.data();
  g.bias = op.bias.data();
  g.post = post ? post->desc.type : 0;
  g.o2 = post ? buffers_[post->desc.output].data() : nullptr;
  g.c = nullptr;
  g.cFirst = false;
  g.postAct = post ? post->desc.params[3] : 0;
  // A fused result nobody reads afterwards (nor the caller) can bypass the
  // caches: the variants stream the whole vectors that land on aligned addresses.
  const int32_t out = op.desc.output;
  g.streamO = post && lastReader_[size_t(out)] <= int32_t(i) + 1 &&
              out != outputTensor_ && out != secondOutputTensor_ && out != inputTensor_;
  if (post && post->desc.type == int32_t(OpType::Add)) {
    g.cFirst = post->desc.inputB == op.desc.output;
    g.c = buffers_[g.cFirst ? post->desc.inputA : post->desc.inputB].data();
  }
  g.post2 = post2 ? post2->desc.type : 0;
  g.o3 = post2 ? buffers_[post2->desc.output].data() : nullptr;
  const bool addAfter = post2 && post2->desc.type == int32_t(OpType::Add);
  g.c2First = addAfter && post2->desc.inputB == post->desc.output;
  g.c2 = addAfter ? buffers_[g.c2First ? post2->desc.inputA : post2->desc.inputB].data() : nullptr;
  g.post2Act = addAfter ? post2->desc.params[3] : 0;
  const int32_t out2 = post ? post->desc.output : -1;
  g.streamO2 = post2 && lastReader_[size_t(out2)] <= int32_t(i) + 2 && out2 != outputTensor_ &&
               out2 != secondOutputTensor_ && out2 != inputTensor_;
  fn(g);
#if defined(__x86_64__) || defined(__i386__)
  if (g.streamO || g.streamO2) _mm_sfence();  // order the streamed stores before anything that follows
#endif
}

size_t Net::runStep(size_t i) {
  const int followers = fusable(i);
  runOp(i, followers);
  return i + 1 + size_t(followers);
}

void Net::run() {
  for (size_t i = 0; i < ops_.size();) i = runStep(i);
}

float* Net::input() { return buffers_.empty() ? nullptr : buffers_[inputTensor_].data(); }

const float* Net::output(int k) const {
  if (buffers_.empty()) return nullptr;
  return buffers_[k == 0 ? outputTensor_ : secondOutputTensor_].data();
}

size_t Net::inputSize() const { return buffers_.empty() ? 0 : buffers_[inputTensor_].size(); }

size_t Net::outputSize(int k) const {
  if (buffers_.empty()) return 0;
  return buffers_[k == 0 ? outputTensor_ : secondOutputTensor_].size();
}

}  // namespace fx
