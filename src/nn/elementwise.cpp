// Activations and the two-operand Add and Mul, plain path.
#include "nn/exp_double.h"
#include "nn/kernels.h"

namespace fx {

namespace {
constexpr float kSixth = 0.16666667f;  // the float nearest 1/6 (0x3E2AAAAB)
}

void plainHardSwish(const OpArgs& g) {
  for (int64_t i = 0; i < g.no; ++i) {
    const float x = g.a[i];
    float e = x + 3.0f;
    if (e < 0.0f) e = 0.0f;
    if (e > 6.0f) e = 6.0f;
    g.o[i] = (x * e) * kSixth;
  }
}

void plainRelu(const OpArgs& g) {
  for (int64_t i = 0; i < g.no; ++i) g.o[i] = applyActivation(g.a[i], 1);
}

void plainRelu6(const OpArgs& g) {
  for (int64_t i = 0; i < g.no; ++i) g.o[i] = applyActivation(g.a[i], 2);
}

void plainSigmoid(const OpArgs& g) {
  for (int64_t i = 0; i < g.no; ++i) {
    // e^-x in double, rounded to float; the addition and division in float.
    const float e = static_cast<float>(expForSigmoid(-static_cast<double>(g.a[i])));
    g.o[i] = 1.0f / (e + 1.0f);
  }
}

namespace {

// a and b broadcast over pixels when their element count differs from the
// output's: element i then reads element i mod C.
template <typename F>
void binary(const OpArgs& g, F f) {
  if (g.no <= 0) return;
  const int64_t C = g.so.c;
  const bool bcA = g.na != g.no, bcB = g.nb != g.no;
  const int32_t act = g.params[3];
  for (int64_t i = 0; i < g.no; ++i) {
    const float a = bcA ? g.a[i % C] : g.a[i];
    const float b = bcB ? g.b[i % C] : g.b[i];
    g.o[i] = applyActivation(f(a, b), act);
  }
}

}  // namespace

void plainAdd(const OpArgs& g) {
  binary(g, [](float a, float b) { return a + b; });
}

void plainMul(const OpArgs& g) {
  binary(g, [](float a, float b) { return a * b; });
}

}  // namespace fx
