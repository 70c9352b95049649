// A runnable instance of an embedded model: operations with weights converted
// to float at load, and tensor storage planned by lifetime (a tensor's storage
// is reused once its last reader has run); run on the caller's thread without
// allocating.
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
  // A 1x1 convolution with at least half of its weights zero keeps only the
  // others, by output channel (OpArgs::sparseStart); its `weights` then holds
  // no storage.
  std::vector<int32_t> sparseStart, sparseCol, sparseOrder;
  std::vector<float> sparseValue;
  bool sparse() const { return !sparseStart.empty(); }
  // Conv2D, DepthwiseConv2D: rows and columns of zeros before the input when
  // a Pad was folded into the operation (it then reads the Pad's input), -1
  // when the padding mode decides.
  int32_t padTop = -1, padLeft = -1;
};

// Storage for the tensors that live only while a net runs. Nets that run one
// at a time on one thread (the nets of one analysis worker) can share one:
// it grows at load to the largest need of the nets using it. It must outlive
// them.
class NetScratch {
 public:
  size_t bytes() const { return data_.size() * sizeof(float); }

 private:
  friend class Net;
  std::vector<float, AlignedAllocator<float>> data_;
};

class Net {
 public:
  Net();

  // Builds the net from a description, replacing what it held. Tensors that
  // live only during run() go to `scratch` when given (shared with other nets
  // that use it on the same thread), otherwise to the net's own scratch.
  // Throws std::length_error for a negative weight or element count and
  // std::bad_alloc when memory runs out; the net is then left empty.
  bool load(const ModelDesc& model, NetScratch* scratch = nullptr);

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
  // Tensor t's storage. The input, the outputs, and tensors that no
  // operation writes or none reads are kept across runs; the others share the
  // scratch with tensors of disjoint lifetimes, so after run() they may hold
  // a later tensor's values (or another net's, when the scratch is shared),
  // and move when a net sharing the scratch grows it at load. A result that
  // only the next operation of a fused chain reads, elementwise, or only a
  // Copy, shares that operation's output storage and ends up holding its
  // values.
  const float* buffer(size_t t) const { return base(t) + offsets_[t]; }
  float* buffer(size_t t) { return base(t) + offsets_[t]; }
  size_t bufferSize(size_t t) const { return sizes_[t]; }
  // Bytes of the tensors kept across runs (with the sparse convolutions' work
  // room), and of the scratch this net needs
  // (held by the net itself unless a shared scratch was given to load).
  size_t ownBytes() const { return (own_.size() + work_.size()) * sizeof(float); }
  size_t scratchBytes() const { return scratchNeed_ * sizeof(float); }
  const std::vector<LoadedOp>& ops() const { return ops_; }
  void runOp(size_t i) { runOp(i, 0); }  // operation i on its own
  // One step of run(): operation i, together with the operations after it
  // that the variant computes in the same pass (every tensor's storage ends
  // up as if each had run on its own). Returns the index of the next step.
  size_t runStep(size_t i);

  // The operator variant in use: the widest the CPU supports unless set.
  const KernelSet& kernels() const { return *kernels_; }
  void setKernels(const KernelSet& k) { kernels_ = &k; }

 private:
  void clear();
  void foldPads();
  void runOp(size_t i, int followers);
  int fusable(size_t i) const;
  bool fusablePair(size_t i) const;
  int paddedShortcut(size_t i) const;
  void planStorage();
  float* base(size_t t) { return inScratch_[t] ? scratch().data_.data() : own_.data(); }
  const float* base(size_t t) const { return inScratch_[t] ? scratch().data_.data() : own_.data(); }
  NetScratch& scratch() { return shared_ ? *shared_ : local_; }
  const NetScratch& scratch() const { return shared_ ? *shared_ : local_; }

  std::vector<TensorDesc> shapes_;
  std::vector<size_t> sizes_;    // per tensor: element count
  std::vector<size_t> offsets_;  // per tensor: first element in its storage
  std::vector<char> inScratch_;  // per tensor: 1 in the scratch, 0 in own_
  std::vector<float, AlignedAllocator<float>> own_;  // tensors kept across runs
  size_t scratchNeed_ = 0;                           // elements of scratch this net uses
  NetScratch local_;
  NetScratch* shared_ = nullptr;
  std::vector<uint8_t> followers_;  // per operation: the followers a fusing variant computes with it
  std::vector<LoadedOp> ops_;
  std::vector<float, AlignedAllocator<float>> work_;  // sparse convolutions' rearranged input (OpArgs::work)
  int32_t inputTensor_ = 0;
  int32_t outputTensor_ = 0;
  int32_t secondOutputTensor_ = 0;
  const KernelSet* kernels_;
};

}  // namespace fx
