#include "nn/net.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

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

// A 1x1 convolution, stride 1, with at least half of its stored weights
// ([outC][inC]) zero keeps the others by output channel: the work skipped
// outweighs the lost register tiling. With fewer input channels than
// kSparseMinInputs the vector variants spend as long rearranging pixels as
// the dense form spends on the zeros, so those stay dense.
constexpr int64_t kSparseMinInputs = 24;
void makeSparse(LoadedOp& op, int64_t outC, int64_t inC) {
  const OpDesc& d = op.desc;
  if (d.params[6] != 1 || d.params[7] != 1 || d.params[0] != 1 || d.params[1] != 1 || outC <= 0 || inC <= 0) return;
  if (inC < kSparseMinInputs) return;
  const std::vector<float>& w = op.weights;
  size_t zeros = 0;
  for (float v : w) zeros += v == 0.0f;
  if (zeros * 2 < w.size()) return;
  op.sparseStart.reserve(static_cast<size_t>(outC) + 1);
  op.sparseCol.reserve(w.size() - zeros);
  op.sparseValue.reserve(w.size() - zeros);
  op.sparseStart.push_back(0);
  for (int64_t o = 0; o < outC; ++o) {
    for (int64_t ic = 0; ic < inC; ++ic) {
      const float v = w[static_cast<size_t>(o * inC + ic)];
      if (v == 0.0f) continue;
      op.sparseCol.push_back(int32_t(ic));
      op.sparseValue.push_back(v);
    }
    op.sparseStart.push_back(int32_t(op.sparseCol.size()));
  }
  op.sparseOrder.resize(static_cast<size_t>(outC));
  for (int64_t o = 0; o < outC; ++o) op.sparseOrder[static_cast<size_t>(o)] = int32_t(o);
  const std::vector<int32_t>& s = op.sparseStart;
  // Falling weight count, the lower channel first among equals (std::sort: no temporary buffer).
  std::sort(op.sparseOrder.begin(), op.sparseOrder.end(), [&](int32_t a, int32_t b) {
    const int32_t na = s[size_t(a) + 1] - s[size_t(a)], nb = s[size_t(b) + 1] - s[size_t(b)];
    return na != nb ? na > nb : a < b;
  });
  std::vector<float>().swap(op.weights);  // gives the dense form's storage back (assigning {} keeps it)
}

}  // namespace

Net::Net() : kernels_(&bestKernels()) {}

void Net::clear() {
  ops_.clear();
  followers_.clear();
  sizes_.clear();
  decltype(work_)().swap(work_);  // storage given back, not only emptied
  offsets_.clear();
  inScratch_.clear();
  decltype(own_)().swap(own_);
  scratchNeed_ = 0;
  shared_ = nullptr;
  shapes_.clear();
  inputTensor_ = outputTensor_ = secondOutputTensor_ = 0;
}

bool Net::load(const ModelDesc& model, NetScratch* scratch) {
  try {
    shared_ = scratch;
    shapes_.assign(model.tensors, model.tensors + model.tensorCount);
    sizes_.resize(shapes_.size());
    for (size_t t = 0; t < shapes_.size(); ++t) {
      const int64_t n = elementCount(shapes_[t]);
      if (n < 0) throw std::length_error("fx::Net: negative tensor size");
      sizes_[t] = static_cast<size_t>(n);
    }
    inputTensor_ = model.inputTensor;
    outputTensor_ = model.outputTensor;
    secondOutputTensor_ = model.outputCount >= 2 ? model.secondOutputTensor : model.outputTensor;

    ops_.clear();
    ops_.reserve(static_cast<size_t>(model.opCount));
    size_t work = 0;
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
      if (op.desc.type == int32_t(OpType::Conv2D)) makeSparse(op, outC, m);
      if (op.sparse()) {
        work = std::max(work, (size_t(m) + size_t(outC) + kSparseSpareRows) * kSparseTilePixels);
      } else if (op.desc.type == int32_t(OpType::Conv2D)) {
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
    work_.assign(work, 0.0f);
    foldPads();
    followers_.resize(ops_.size());
    for (size_t i = 0; i < ops_.size(); ++i) followers_[i] = uint8_t(fusable(i));
    planStorage();
  } catch (...) {
    clear();
    throw;
  }
  return true;
}

// A Pad that adds zero rows and columns (no channels) and is read only by
// unpadded convolutions (padding mode 1) as their input: those read the
// Pad's input instead, with the Pad's leading rows and columns as their
// padding (the taps past the input, the zeros, are skipped), and the Pad
// runs no more; its result keeps its shape but no storage. Worked out once,
// at load.
void Net::foldPads() {
  const size_t nt = shapes_.size();
  for (size_t i = 0; i < ops_.size(); ++i) {
    const OpDesc& pad = ops_[i].desc;
    const int32_t t = pad.output;
    if (pad.type != int32_t(OpType::Pad) || t < 0 || size_t(t) >= nt || pad.inputA < 0 || pad.inputB >= 0) continue;
    const int32_t* p = pad.params;
    if (p[4] || p[5] || p[0] < 0 || p[1] < 0 || p[2] < 0 || p[3] < 0) continue;
    const TensorDesc& in = shapes_[size_t(pad.inputA)];
    const TensorDesc& out = shapes_[size_t(t)];
    if (out.n != in.n || out.c != in.c || out.h != in.h + p[0] + p[1] || out.w != in.w + p[2] + p[3]) continue;
    if (t == inputTensor_ || t == outputTensor_ || t == secondOutputTensor_) continue;
    bool foldable = true, read = false;
    for (size_t j = 0; j < ops_.size() && foldable; ++j) {
      const OpDesc& d = ops_[j].desc;
      if (j != i && d.output == t) foldable = false;
      if (d.inputA != t && d.inputB != t) continue;
      read = true;
      foldable = j > i && (d.type == int32_t(OpType::Conv2D) || d.type == int32_t(OpType::DepthwiseConv2D)) &&
                 d.inputA == t && d.inputB < 0 && d.params[2] == 1;
    }
    if (!foldable || !read) continue;
    for (LoadedOp& op : ops_) {
      if (op.desc.inputA != t) continue;
      op.desc.inputA = pad.inputA;
      op.padTop = p[0];
      op.padLeft = p[2];
    }
    ops_[i].desc.type = 0;  // runs nothing
    sizes_[size_t(t)] = 0;
  }
}

// Storage plan. Every operation runs in one step with the followers a fusing
// variant computes in the same pass (planned as if the variant fuses, which
// only lengthens lifetimes for one that does not). A tensor written by one
// operation and read only by later operations lives in the scratch from the
// step that writes it to the step of its last reader, both included. All
// others (the input, the outputs, tensors the caller fills, tensors no
// operation reads) are kept in the net's own storage for the whole run and
// across runs. A result read only by the next operation of its chain,
// elementwise, or only by a Copy, takes that operation's output storage
// instead of its own. Scratch tensors whose lifetimes overlap get disjoint
// ranges: each in turn, largest first, takes the lowest offset that fits
// between the tensors already placed that overlap it in time.
void Net::planStorage() {
  const size_t nt = shapes_.size(), no = ops_.size();
  std::vector<size_t> stepOf(no);  // operation -> its step
  for (size_t i = 0, step = 0; i < no; ++step) {
    const size_t next = i + 1 + followers_[i];
    for (; i < next; ++i) stepOf[i] = step;
  }
  std::vector<int64_t> writer(nt, -1);  // the last operation writing the tensor
  std::vector<int> writes(nt, 0);
  std::vector<int64_t> firstReader(nt, -1), lastReader(nt, -1);  // the first and last operation reading it
  for (size_t i = 0; i < no; ++i) {
    for (int32_t t : {ops_[i].desc.inputA, ops_[i].desc.inputB})
      if (t >= 0 && size_t(t) < nt) {
        if (firstReader[size_t(t)] < 0) firstReader[size_t(t)] = int64_t(i);
        lastReader[size_t(t)] = int64_t(i);
      }
    const int32_t o = ops_[i].desc.output;
    if (o < 0 || size_t(o) >= nt) continue;
    writer[size_t(o)] = int64_t(i);
    ++writes[size_t(o)];
  }
  std::vector<size_t> first(nt, 0), last(nt, 0);
  std::vector<bool> own(nt, false);
  for (size_t t = 0; t < nt; ++t) {
    // unwritten, written twice, unread, or read before (or by) its writer
    own[t] = writes[t] != 1 || lastReader[t] < 0 || firstReader[t] <= writer[t];
    if (!own[t]) {
      first[t] = stepOf[size_t(writer[t])];
      last[t] = stepOf[size_t(lastReader[t])];
    }
  }
  for (int32_t t : {inputTensor_, outputTensor_, secondOutputTensor_})
    if (t >= 0 && size_t(t) < nt) own[size_t(t)] = true;

  // A result read by one operation alone that writes a tensor of the same
  // size element for element shares that tensor's storage: within a pass,
  // the next elementwise operation of the chain (which then runs in place,
  // and a fusing variant stores only the chain's last value), and a Copy
  // (a reshape, which then has nothing to move).
  std::vector<int64_t> sharesWith(nt, -1);  // tensor -> the tensor whose storage it uses
  // t: written once, read by operation j alone; u: written once, by j, and read only after it.
  auto share = [&](int32_t t, size_t j) {
    const int32_t u = ops_[j].desc.output;
    if (t >= 0 && u >= 0 && size_t(t) < nt && size_t(u) < nt && t != u && !own[size_t(t)] &&
        firstReader[size_t(t)] == int64_t(j) && lastReader[size_t(t)] == int64_t(j) && writes[size_t(u)] == 1 &&
        (firstReader[size_t(u)] < 0 || firstReader[size_t(u)] > int64_t(j)) && sizes_[size_t(t)] == sizes_[size_t(u)])
      sharesWith[size_t(t)] = u;
  };
  for (size_t i = 0; i < no; i += 1 + followers_[i]) {
    if (ops_[i].desc.type == int32_t(OpType::Copy)) share(ops_[i].desc.inputA, i);
    const bool padded = followers_[i] && ops_[i + 1].desc.type == int32_t(OpType::Pad);
    size_t producer = i;
    for (size_t j = padded ? i + 2 : i + 1; j <= i + followers_[i]; ++j) {
      const int32_t type = ops_[j].desc.type;
      if (isActivation(type) || type == int32_t(OpType::Add)) share(ops_[producer].desc.output, j);
      producer = j;
    }
  }
  // The shared storage lives from the first of its tensors' writes on.
  auto root = [&](size_t t) {
    while (sharesWith[t] >= 0) t = size_t(sharesWith[t]);
    return t;
  };
  for (size_t t = 0; t < nt; ++t)
    if (sharesWith[t] >= 0) first[root(t)] = std::min(first[root(t)], first[t]);

  constexpr size_t kAlign = AlignedAllocator<float>::kAlignment / sizeof(float);
  auto rounded = [&](size_t n) { return (n + kAlign - 1) / kAlign * kAlign; };
  offsets_.assign(nt, 0);
  inScratch_.assign(nt, 0);
  size_t ownTotal = 0;
  std::vector<size_t> order;
  for (size_t t = 0; t < nt; ++t) {
    if (own[t]) {
      offsets_[t] = ownTotal;
      ownTotal += rounded(sizes_[t]);
    } else if (sharesWith[t] < 0) {
      inScratch_[t] = 1;
      order.push_back(t);
    }
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return sizes_[a] != sizes_[b] ? sizes_[a] > sizes_[b] : a < b; });
  std::vector<size_t> placed;
  std::vector<std::pair<size_t, size_t>> busy;  // [begin, end) of placed tensors overlapping in time
  size_t total = 0;
  for (size_t t : order) {
    busy.clear();
    for (size_t u : placed)
      if (first[u] <= last[t] && first[t] <= last[u]) busy.push_back({offsets_[u], offsets_[u] + rounded(sizes_[u])});
    std::sort(busy.begin(), busy.end());
    size_t at = 0;
    for (const auto& b : busy) {
      if (b.first >= at + rounded(sizes_[t])) break;
      at = std::max(at, b.second);
    }
    offsets_[t] = at;
    total = std::max(total, at + rounded(sizes_[t]));
    placed.push_back(t);
  }
  for (size_t t = 0; t < nt; ++t) {
    offsets_[t] = offsets_[root(t)];
    inScratch_[t] = inScratch_[root(t)];
  }
  own_.assign(ownTotal, 0.0f);
  NetScratch& s = scratch();
  if (s.data_.size() < total) s.data_.assign(total, 0.0f);
  std::fill(s.data_.begin(), s.data_.begin() + std::ptrdiff_t(total), 0.0f);
  scratchNeed_ = total;
}

// How many of the operations after i a fusing variant computes in the same
// pass as i: operation i + 1 consumes i's result elementwise (an activation,
// a GlobalMean after Add, an Add after Mul), and after an activation,
// operation i + 2 may add the activated result to a tensor of the same size.
// Worked out once, at load.
int Net::fusable(size_t i) const {
  if (i + 1 >= ops_.size()) return 0;
  if (const int n = paddedShortcut(i)) return n;
  if (!fusablePair(i)) return 0;
  if (i + 2 >= ops_.size()) return 1;
  const OpDesc& a = ops_[i].desc;
  const OpDesc& b = ops_[i + 1].desc;
  const OpDesc& c = ops_[i + 2].desc;
  const size_t n = sizes_[size_t(b.output)];
  const bool apart = c.output >= 0 && c.output != a.inputA && c.output != a.inputB && c.output != a.output &&
                     c.output != b.output && c.output != b.inputA && c.output != b.inputB &&
                     sizes_[size_t(c.output)] == n;
  if (!apart) return 1;
  if (isActivation(b.type)) {
    // activation, then Add of its result and another tensor of the same size
    if (c.type != int32_t(OpType::Add) || (c.inputA == b.output) == (c.inputB == b.output)) return 1;
    const int32_t other = c.inputA == b.output ? c.inputB : c.inputA;
    return other >= 0 && sizes_[size_t(other)] == n ? 2 : 1;
  }
  if (b.type == int32_t(OpType::Add)) {
    // Add, then an activation of its result
    return isActivation(c.type) && c.inputA == b.output ? 2 : 1;
  }
  return 1;
}

// A 1x1 convolution, then a Pad that widens another tensor's channels with
// zeros after them to the convolution's, then the Add of the two, then
// perhaps an activation of the sum (a residual block that widens its
// channels): the followers a fusing variant computes in the convolution's
// pass (2 or 3), or 0 when operation i does not start this pattern.
int Net::paddedShortcut(size_t i) const {
  if (i + 2 >= ops_.size()) return 0;
  const OpDesc& a = ops_[i].desc;
  const OpDesc& b = ops_[i + 1].desc;
  const OpDesc& c = ops_[i + 2].desc;
  if (a.type != int32_t(OpType::Conv2D) || b.type != int32_t(OpType::Pad) || c.type != int32_t(OpType::Add)) return 0;
  const int32_t* k = a.params;
  if (k[0] != 1 || k[1] != 1 || k[6] != 1 || k[7] != 1) return 0;
  const int32_t* pad = b.params;
  if (pad[0] || pad[1] || pad[2] || pad[3] || pad[4] || pad[5] <= 0 || b.inputA < 0 || b.inputB >= 0) return 0;
  const TensorDesc& o = shapes_[size_t(a.output)];
  const TensorDesc& x = shapes_[size_t(b.inputA)];
  const TensorDesc& p = shapes_[size_t(b.output)];
  const TensorDesc& s = shapes_[size_t(c.output)];
  const auto sameImage = [&](const TensorDesc& t) { return t.n == o.n && t.h == o.h && t.w == o.w; };
  if (!sameImage(x) || !sameImage(p) || !sameImage(s) || p.c != o.c || s.c != o.c || x.c + pad[5] != o.c) return 0;
  // Every tensor of the pass distinct, the Pad reading none of the convolution's.
  const int32_t t[] = {a.inputA, a.output, b.inputA, b.output, c.output};
  for (size_t u = 0; u < 5; ++u)
    for (size_t v = u + 1; v < 5; ++v)
      if (t[u] == t[v] || t[u] < 0) return 0;
  if (!((c.inputA == a.output && c.inputB == b.output) || (c.inputB == a.output && c.inputA == b.output))) return 0;
  if (i + 3 < ops_.size()) {
    const OpDesc& d = ops_[i + 3].desc;
    if (isActivation(d.type) && d.inputA == c.output && d.output >= 0 && d.output != c.output &&
        sizes_[size_t(d.output)] == sizes_[size_t(c.output)] && d.output != a.inputA && d.output != b.inputA &&
        d.output != a.output && d.output != b.output)
      return 3;
  }
  return 2;
}

bool Net::fusablePair(size_t i) const {
  const OpDesc& a = ops_[i].desc;
  const OpDesc& b = ops_[i + 1].desc;
  const size_t n = sizes_[size_t(a.output)];
  // The follower writes a tensor the producer neither reads nor writes.
  if (b.output == a.output || b.output == a.inputA || b.output == a.inputB || b.output < 0) return false;
  switch (OpType(b.type)) {
    case OpType::HardSwish:
    case OpType::Relu:
    case OpType::Relu6:
      return (a.type == int32_t(OpType::Conv2D) || a.type == int32_t(OpType::DepthwiseConv2D) ||
              a.type == int32_t(OpType::Add)) &&
             b.inputA == a.output && sizes_[size_t(b.output)] == n;
    case OpType::GlobalMean:
      return a.type == int32_t(OpType::Add) && b.inputA == a.output && shapes_[a.output].n == 1 &&
             sizes_[size_t(b.output)] >= size_t(shapes_[a.output].c > 0 ? shapes_[a.output].c : 0);
    case OpType::Add: {
      const bool producer = a.type == int32_t(OpType::Mul) || a.type == int32_t(OpType::Conv2D) ||
                            a.type == int32_t(OpType::DepthwiseConv2D);
      if (!producer || (b.inputA == a.output) == (b.inputB == a.output)) return false;
      const int32_t other = b.inputA == a.output ? b.inputB : b.inputA;
      return other >= 0 && other != b.output && sizes_[size_t(other)] == n && sizes_[size_t(b.output)] == n;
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
  g.a = buffer(size_t(op.desc.inputA));
  g.sa = shapes_[op.desc.inputA];
  g.na = elementCount(g.sa);
  if (op.desc.inputB >= 0) {
    g.b = buffer(size_t(op.desc.inputB));
    g.sb = shapes_[op.desc.inputB];
    g.nb = elementCount(g.sb);
  } else {
    g.b = nullptr;
    g.sb = TensorDesc{0, 0, 0, 0};
    g.nb = 0;
  }
  g.o = buffer(size_t(op.desc.output));
  g.so = shapes_[op.desc.output];
  g.no = elementCount(g.so);
  g.w = op.weights.data();
  g.bias = op.bias.data();
  if (op.padTop >= 0) {
    g.padTop = op.padTop;
    g.padLeft = op.padLeft;
  } else if (op.desc.params[2] == 0 && (type == int32_t(OpType::Conv2D) || type == int32_t(OpType::DepthwiseConv2D))) {
    // same size: half the total padding before, rounded down
    g.padTop = leadingPad((g.so.h - 1) * op.desc.params[1] + op.desc.params[6] - g.sa.h);
    g.padLeft = leadingPad((g.so.w - 1) * op.desc.params[0] + op.desc.params[7] - g.sa.w);
  } else {
    g.padTop = g.padLeft = 0;
  }
  g.padC = 0;
  g.oPad = nullptr;
  g.sparseStart = op.sparse() ? op.sparseStart.data() : nullptr;
  g.sparseCol = op.sparseCol.data();
  g.sparseValue = op.sparseValue.data();
  g.sparseOrder = op.sparseOrder.data();
  g.work = work_.data();
  if (post && post->desc.type == int32_t(OpType::Pad)) {
    // Conv2D, Pad, Add (and an activation): the Add is the follower, on the Pad's input.
    const LoadedOp& add = ops_[i + 2];
    const LoadedOp* act = followers >= 3 ? &ops_[i + 3] : nullptr;
    g.padC = shapes_[size_t(post->desc.inputA)].c;
    g.oPad = buffer(size_t(post->desc.output));
    g.post = int32_t(OpType::Add);
    g.o2 = buffer(size_t(add.desc.output));
    g.cFirst = add.desc.inputB == op.desc.output;
    g.c = buffer(size_t(post->desc.inputA));
    g.postAct = add.desc.params[3];
    g.post2 = act ? act->desc.type : 0;
    g.o3 = act ? buffer(size_t(act->desc.output)) : nullptr;
    g.c2 = nullptr;
    g.c2First = false;
    g.post2Act = 0;
    fn(g);
    return;
  }
  g.post = post ? post->desc.type : 0;
  g.o2 = post ? buffer(size_t(post->desc.output)) : nullptr;
  g.c = nullptr;
  g.cFirst = false;
  g.postAct = post ? post->desc.params[3] : 0;
  if (post && post->desc.type == int32_t(OpType::Add)) {
    g.cFirst = post->desc.inputB == op.desc.output;
    g.c = buffer(size_t(g.cFirst ? post->desc.inputA : post->desc.inputB));
  }
  g.post2 = post2 ? post2->desc.type : 0;
  g.o3 = post2 ? buffer(size_t(post2->desc.output)) : nullptr;
  const bool addAfter = post2 && post2->desc.type == int32_t(OpType::Add);
  g.c2First = addAfter && post2->desc.inputB == post->desc.output;
  g.c2 = addAfter ? buffer(size_t(g.c2First ? post2->desc.inputA : post2->desc.inputB)) : nullptr;
  g.post2Act = addAfter ? post2->desc.params[3] : 0;
  fn(g);
}

size_t Net::runStep(size_t i) {
  const int followers = kernels_->fuses ? followers_[i] : 0;
  runOp(i, followers);
  return i + 1 + size_t(followers);
}

void Net::run() {
  for (size_t i = 0; i < ops_.size();) i = runStep(i);
}

float* Net::input() { return sizes_.empty() ? nullptr : buffer(size_t(inputTensor_)); }

const float* Net::output(int k) const {
  if (sizes_.empty()) return nullptr;
  return buffer(size_t(k == 0 ? outputTensor_ : secondOutputTensor_));
}

size_t Net::inputSize() const { return sizes_.empty() ? 0 : sizes_[size_t(inputTensor_)]; }

size_t Net::outputSize(int k) const {
  if (sizes_.empty()) return 0;
  return sizes_[size_t(k == 0 ? outputTensor_ : secondOutputTensor_)];
}

}  // namespace fx
