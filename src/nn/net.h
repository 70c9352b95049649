// A runnable instance of an embedded model: one float buffer per tensor,
// operations with weights converted to float at load, run on the caller's
// thread without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nn/aligned_allocator.h"
#include "nn/model.h"

namespace fx {

struct KernelSet;  // one instruction-set variant of the operators (nn/kernels.h)

struct LoadedOp {
  OpDesc desc;
  std::vector<float> weights;  // Conv2D [kH][kW][inC][outC]; depthwise [kH][kW][C]; transposed [outC][kH][kW][inC]
  std::vector<float> bias;     // outC values for weighted operations, empty otherwise
};

class Net {
 public:
  Net();

  // Builds the net from a description, replacing what it held. Throws
  // std::length_error for a negative weight or element count and
  // std::bad_alloc when memory runs out; the net is then left empty.
  bool load(const ModelDesc& model);

  // Runs every operation once, in table order. Allocates nothing.
  void run();

  float* input();
  const float* output(int k) const;  // k = 0 first output, k = 1 second output
  size_t inputSize() const;
  size_t outputSize(int k) const;
  bool isLoaded() const { return !ops_.empty(); }

  // Inspection and per-operation stepping, for tests and benchmarks.
  size_t tensorCount() const { return shapes_.size(); }
  const TensorDesc& shape(size_t t) const { return shapes_[t]; }
  const float* buffer(size_t t) const { return buffers_[t].data(); }
  float* buffer(size_t t) { return buffers_[t].data(); }
  size_t bufferSize(size_t t) const { return buffers_[t].size(); }
  const std::vector<LoadedOp>& ops() const { return ops_; }
  void runOp(size_t i) { runOp(i, 0); }  // operation i on its own
  // One step of run(): operation i, together with the operations after it
  // that the variant computes in the same pass (every tensor is still
  // written in full). Returns the index of the next step.
  size_t runStep(size_t i);

  // The operator variant in use: the widest the CPU supports unless set.
  const KernelSet& kernels() const { return *kernels_; }
  void setKernels(const KernelSet& k) { kernels_ = &k; }

 private:
  void clear();
  void runOp(size_t i, int followers);
  int fusable(size_t i) const;
  bool fusablePair(size_t i) const;

  std::vector<TensorDesc> shapes_;
  std::vector<std::vector<float, AlignedAllocator<float>>> buffers_;
  std::vector<int32_t> lastReader_;  // per tensor: the last operation reading it, -1 for none
  std::vector<LoadedOp> ops_;
  int32_t inputTensor_ = 0;
  int32_t outputTensor_ = 0;
  int32_t secondOutputTensor_ = 0;
  const KernelSet* kernels_;
};

}  // namespace fx
