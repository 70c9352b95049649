// Small in-memory models for exercising the interpreter and its operators.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "nn/model.h"

namespace fxtest {

// binary16 bits of a float that binary16 represents exactly (normal, subnormal or zero).
inline uint16_t toHalf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  const uint16_t sign = static_cast<uint16_t>((b >> 16) & 0x8000u);
  const float a = std::fabs(f);
  if (a == 0.0f) return sign;
  if (a < 6.103515625e-05f) return static_cast<uint16_t>(sign | static_cast<uint16_t>(a * 16777216.0f));
  const int e = static_cast<int>((b >> 23) & 0xFF) - 127 + 15;
  return static_cast<uint16_t>(sign | (e << 10) | ((b >> 13) & 0x3FF));
}

inline uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

inline int64_t count(const fx::TensorDesc& s) { return int64_t(s.n) * s.h * s.w * s.c; }

// A model assembled by a test: tensors, operations and binary16 weights.
struct TestModel {
  std::vector<fx::TensorDesc> tensors;
  std::vector<fx::OpDesc> ops;
  std::vector<uint16_t> weights;
  int32_t secondOutput = -1;
  int32_t outputCount = 1;

  int tensor(int h, int w, int c) {
    tensors.push_back({1, h, w, c});
    return static_cast<int>(tensors.size()) - 1;
  }
  // Appends values to the weight array and returns the offset of the first.
  int32_t addWeights(const std::vector<float>& v) {
    const int32_t off = static_cast<int32_t>(weights.size());
    for (float f : v) weights.push_back(toHalf(f));
    return off;
  }
  void op(fx::OpType type, int a, int b, int out, std::initializer_list<int32_t> params) {
    fx::OpDesc d{static_cast<int32_t>(type), a, b, out, {0, 0, 0, 0, 0, 0, 0, 0}};
    int i = 0;
    for (int32_t p : params) d.params[i++] = p;
    ops.push_back(d);
  }
  fx::ModelDesc desc() const {
    return {tensors.data(),
            static_cast<int32_t>(tensors.size()),
            ops.data(),
            static_cast<int32_t>(ops.size()),
            weights.data(),
            static_cast<int32_t>(weights.size()),
            0,
            static_cast<int32_t>(tensors.size()) - 1,
            secondOutput,
            outputCount};
  }
};

// Random binary16 values of moderate size (magnitudes 2^-6 .. 2^2), either sign.
inline std::vector<float> randomHalves(std::mt19937& rng, size_t n) {
  std::vector<float> v(n);
  std::uniform_int_distribution<int> e(9, 16), m(0, 1023), s(0, 1);
  for (float& f : v) {
    const uint16_t h = static_cast<uint16_t>((s(rng) << 15) | (e(rng) << 10) | m(rng));
    f = fx::halfToFloat(h);
  }
  return v;
}

inline std::vector<float> randomFloats(std::mt19937& rng, size_t n, float lo, float hi) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& f : v) f = d(rng);
  return v;
}

}  // namespace fxtest
