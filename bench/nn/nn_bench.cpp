// Speed of the network engine, one thread: each embedded model per inference,
// per operator variant, and the share of each operator family.
//
//   nn_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//   nn_bench --per-op [runs] [variant] [all]   prints a per-operation timing table for each model and exits
//                                              (the slowest steps, or with "all" every step in order)
//   nn_bench --best-variant    prints the name of the widest operator variant this CPU runs
//   nn_bench --memory          prints the memory of 1 to 4 instances' nets (all four loaded) and exits
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "nn/kernels.h"
#include "nn/net.h"

// Live heap bytes of the process: every operator new records its size (and
// the malloc block) in a header in front of the block it returns.
namespace {
std::atomic<long long> gLiveBytes{0};
constexpr std::size_t kHeader = 64;  // keeps the block's own alignment up to 64

void* countedNew(std::size_t n, std::size_t align) {
  const std::size_t header = align > kHeader ? align : kHeader;
  char* raw = static_cast<char*>(std::malloc(n + 2 * header));
  if (!raw) throw std::bad_alloc();
  char* p = raw + header + (header - reinterpret_cast<std::uintptr_t>(raw) % header) % header;
  reinterpret_cast<std::size_t*>(p)[-1] = n;
  reinterpret_cast<char**>(p)[-2] = raw;
  gLiveBytes += static_cast<long long>(n);
  return p;
}
void countedDelete(void* q) noexcept {
  if (!q) return;
  char* p = static_cast<char*>(q);
  gLiveBytes -= static_cast<long long>(reinterpret_cast<std::size_t*>(p)[-1]);
  std::free(reinterpret_cast<char**>(p)[-2]);
}
}  // namespace

void* operator new(std::size_t n) { return countedNew(n, 16); }
void* operator new[](std::size_t n) { return countedNew(n, 16); }
void* operator new(std::size_t n, std::align_val_t a) { return countedNew(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedNew(n, std::size_t(a)); }
void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedDelete(p); }

namespace {

struct Model {
  const char* name;
  const fx::ModelDesc* desc;
  float lo, hi;  // input range
};

const Model kModels[] = {
    {"seg_wide", &fx::kSegWideModel, 0.0f, 1.0f},
    {"seg_square", &fx::kSegSquareModel, 0.0f, 1.0f},
    {"face", &fx::kFaceModel, -1.0f, 1.0f},
    {"pose", &fx::kPoseModel, -1.0f, 1.0f},
};
// An analysis worker loads all four.
constexpr size_t kWorkerNets = sizeof(kModels) / sizeof(kModels[0]);

// A smooth picture-like input: gradients and a bright blob, in the model's range.
void fillInput(fx::Net& net, const fx::ModelDesc& m, float lo, float hi) {
  const fx::TensorDesc& s = m.tensors[m.inputTensor];
  float* in = net.input();
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      for (int c = 0; c < s.c; ++c) {
        const float dx = float(x) / s.w - 0.5f, dy = float(y) / s.h - 0.4f;
        float v = 0.3f + 0.2f * float(c) / s.c + 0.4f * float(dx * dx + dy * dy < 0.06f) + 0.1f * float(x) / s.w;
        in[(y * s.w + x) * s.c + c] = lo + (hi - lo) * std::min(v, 1.0f);
      }
}

const char* familyOf(int32_t type) {
  switch (type) {
    case 1:
      return "conv";
    case 2:
      return "depthwise";
    case 16:
      return "transpose_conv";
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      return "elementwise";
    case 9:
    case 10:
    case 11:
      return "pooling";
    case 12:
    case 13:
    case 14:
    case 15:
    case 17:
      return "resize_pad_copy_concat";
    default:
      return "none";
  }
}

void modelBench(benchmark::State& state, const Model* m, const fx::KernelSet* k) {
  fx::Net net;
  net.setKernels(*k);
  net.load(*m->desc);
  fillInput(net, *m->desc, m->lo, m->hi);
  for (auto _ : state) {
    net.run();
    benchmark::DoNotOptimize(net.output(0)[0]);
    benchmark::ClobberMemory();
  }
}

// Only the operations of one family, on the tensors a full run left behind.
void familyBench(benchmark::State& state, const Model* m, std::string family) {
  fx::Net net;
  net.load(*m->desc);
  fillInput(net, *m->desc, m->lo, m->hi);
  net.run();
  std::vector<size_t> ops;
  for (size_t i = 0; i < net.ops().size(); ++i)
    if (family == familyOf(net.ops()[i].desc.type)) ops.push_back(i);
  for (auto _ : state) {
    for (size_t i : ops) net.runOp(i);
    benchmark::ClobberMemory();
  }
}

const char* typeName(int32_t t) {
  static const char* names[] = {"?",       "Conv2D", "Depthwise", "HardSwish",  "Relu",         "Relu6",
                                "Sigmoid", "Add",    "Mul",       "GlobalMean", "AvgPool",      "MaxPool",
                                "Resize",  "Pad",    "Copy",      "Concat",     "TransposeConv", "DepthToSpace"};
  return t >= 0 && t <= 17 ? names[t] : "?";
}

// CPU time of this thread in microseconds: other processes sharing the cores
// do not count.
double threadMicros() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

// Median thread CPU time of each step of a run (an operation, or an operation
// with its fused activation) over `runs` full runs, then totals by kind.
void perOpReport(int runs, const fx::KernelSet& k, bool all) {
  for (const Model& m : kModels) {
    fx::Net net;
    net.setKernels(k);
    net.load(*m.desc);
    fillInput(net, *m.desc, m.lo, m.hi);
    for (int i = 0; i < 5; ++i) net.run();
    std::vector<size_t> steps;  // first operation of each step
    std::vector<std::string> names;
    for (size_t i = 0; i < net.ops().size();) {
      const size_t next = net.runStep(i);
      steps.push_back(i);
      std::string name = typeName(net.ops()[i].desc.type);
      for (size_t j = i + 1; j < next; ++j) name += std::string("+") + typeName(net.ops()[j].desc.type);
      names.push_back(name);
      i = next;
    }
    const size_t n = steps.size();
    std::vector<std::vector<double>> t(n);
    for (int r = 0; r < runs; ++r)
      for (size_t s = 0; s < n; ++s) {
        const double a = threadMicros();
        net.runStep(steps[s]);
        t[s].push_back(threadMicros() - a);
      }
    std::vector<double> med(n);
    double total = 0, fastest = 0;
    for (size_t s = 0; s < n; ++s) {
      std::sort(t[s].begin(), t[s].end());
      med[s] = t[s][t[s].size() / 2];
      total += med[s];
      fastest += t[s][0];
    }
    std::printf("\n%s [%s]: %zu operations in %zu steps, sum of per-step medians %.1f us (of minima %.1f us)\n", m.name,
                net.kernels().name, net.ops().size(), n, total, fastest);
    struct Kind {
      double median = 0, min = 0;
      int count = 0;
    };
    std::map<std::string, Kind> byKind;
    for (size_t s = 0; s < n; ++s) {
      Kind& e = byKind[names[s]];
      e.median += med[s];
      e.min += t[s][0];
      e.count += 1;
    }
    std::vector<std::pair<double, std::string>> rows;
    for (auto& e : byKind) rows.push_back({e.second.median, e.first});
    std::sort(rows.rbegin(), rows.rend());
    std::printf("  %-24s %5s %11s %6s %11s\n", "kind", "steps", "median us", "share", "minimum us");
    for (auto& r : rows) {
      const Kind& k = byKind[r.second];
      std::printf("  %-24s %5d %11.1f %5.1f%% %11.1f\n", r.second.c_str(), k.count, k.median, 100 * k.median / total,
                  k.min);
    }
    std::vector<size_t> order(n);
    for (size_t s = 0; s < n; ++s) order[s] = s;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return med[a] > med[b]; });
    std::printf(all ? "  every step:\n" : "  slowest steps:\n");
    for (size_t j = 0; j < (all ? n : std::min<size_t>(12, n)); ++j) {
      const size_t s = all ? j : order[j];
      const fx::LoadedOp& op = net.ops()[steps[s]];
      const fx::TensorDesc& a = net.shape(op.desc.inputA);
      const fx::TensorDesc& o = net.shape(op.desc.output);
      double macs = 0;  // multiply-adds of a convolution (a sparse one: of its stored weights)
      if (op.desc.type == int32_t(fx::OpType::Conv2D))
        macs = op.sparse() ? double(o.h) * o.w * double(op.sparseCol.size())
                           : double(o.h) * o.w * o.c * a.c * op.desc.params[6] * op.desc.params[7];
      if (op.desc.type == int32_t(fx::OpType::DepthwiseConv2D))
        macs = double(o.h) * o.w * o.c * op.desc.params[6] * op.desc.params[7];
      std::printf("  op %3zu %-24s %3dx%3dx%3d -> %3dx%3dx%3d k%dx%d s%d %7.1f us (min %.1f)", steps[s],
                  names[s].c_str(), a.h, a.w, a.c, o.h, o.w, o.c, op.desc.params[6], op.desc.params[7],
                  op.desc.params[1], med[s], t[s][0]);
      if (macs > 0) std::printf(" %6.2f M multiply-adds, %5.1f G/s", macs / 1e6, macs / 1e3 / t[s][0]);
      std::printf("\n");
    }
  }
}

// Resident set size in bytes where the system reports it (Linux), else 0.
double residentBytes() {
  double pages = 0;
#if defined(__linux__)
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    double size = 0;
    if (std::fscanf(f, "%lf %lf", &size, &pages) != 2) pages = 0;
    std::fclose(f);
  }
  return pages * 4096.0;
#else
  return pages;
#endif
}

// What one analysis worker holds for the networks: the three nets, loaded
// and run once, sharing one scratch, as the worker shares it.
struct Instance {
  fx::NetScratch scratch;
  fx::Net nets[kWorkerNets];
  Instance() {
    for (size_t i = 0; i < kWorkerNets; ++i) {
      nets[i].load(*kModels[i].desc, &scratch);
      fillInput(nets[i], *kModels[i].desc, kModels[i].lo, kModels[i].hi);
      nets[i].run();
    }
  }
  size_t activationBytes() const {
    size_t b = scratch.bytes();
    for (const fx::Net& n : nets) b += n.ownBytes();
    return b;
  }
};

void memoryReport() {
  constexpr double kMB = 1024.0 * 1024.0;
  {
    fx::Net alone[kWorkerNets];
    std::printf("per net alone (MB): ");
    for (size_t i = 0; i < kWorkerNets; ++i) {
      alone[i].load(*kModels[i].desc);
      std::printf("%s kept %.3f + scratch %.3f%s", kModels[i].name, alone[i].ownBytes() / kMB,
                  alone[i].scratchBytes() / kMB, i + 1 < kWorkerNets ? ", " : "\n");
    }
  }
  const long long heap0 = gLiveBytes.load();
  const double rss0 = residentBytes();
  std::vector<std::unique_ptr<Instance>> instances;
  std::printf("%9s %16s %18s %14s %20s\n", "instances", "activations MB", "per instance MB", "heap MB (all)",
              "RSS growth MB (all)");
  for (int k = 1; k <= 4; ++k) {
    instances.push_back(std::make_unique<Instance>());
    size_t act = 0;
    for (const auto& i : instances) act += i->activationBytes();
    std::printf("%9d %16.2f %18.2f %14.2f %20.2f\n", k, act / kMB, act / kMB / k, (gLiveBytes.load() - heap0) / kMB,
                (residentBytes() - rss0) / kMB);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--best-variant") == 0) {
      std::printf("%s\n", fx::bestKernels().name);
      return 0;
    }
    if (std::strcmp(argv[i], "--memory") == 0) {
      memoryReport();
      return 0;
    }
    if (std::strcmp(argv[i], "--per-op") == 0) {
      const fx::KernelSet* k = &fx::bestKernels();
      size_t n = 0;
      const fx::KernelSet* const* variants = fx::kernelVariants(&n);
      if (i + 2 < argc)
        for (size_t v = 0; v < n; ++v)
          if (std::strcmp(variants[v]->name, argv[i + 2]) == 0) k = variants[v];
      const bool all = i + 3 < argc && std::strcmp(argv[i + 3], "all") == 0;
      perOpReport(i + 1 < argc ? std::max(1, std::atoi(argv[i + 1])) : 200, *k, all);
      return 0;
    }
  }
  size_t nVariants = 0;
  const fx::KernelSet* const* variants = fx::kernelVariants(&nVariants);
  for (const Model& m : kModels) {
    for (size_t v = nVariants; v-- > 0;)
      benchmark::RegisterBenchmark((std::string("model/") + m.name + "/" + variants[v]->name).c_str(), modelBench, &m,
                                   variants[v])
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  for (const Model& m : kModels)
    for (const char* f : {"conv", "depthwise", "transpose_conv", "elementwise", "pooling", "resize_pad_copy_concat"})
      benchmark::RegisterBenchmark((std::string("family/") + m.name + "/" + f).c_str(), familyBench, &m, std::string(f))
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
