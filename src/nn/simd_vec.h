// Vector types for the instruction-set variants of the operators. Included
// only by the source compiled for that instruction set, inside an unnamed
// namespace, so no code built with wide instructions is shared with the
// plain path. max/min keep the x86 operand rule: max(a, b) = a > b ? a : b,
// min(a, b) = a < b ? a : b (b when either is NaN).
#pragma once

#include <immintrin.h>

#include <cstdint>

#if defined(FX_ISA_AVX512)

struct Vec {
  using T = __m512;
  static constexpr int W = 16;
  static inline __mmask16 mask(int n) { return static_cast<__mmask16>((1u << n) - 1u); }
  static inline T load(const float* p) { return _mm512_loadu_ps(p); }
  static inline void store(float* p, T v) { _mm512_storeu_ps(p, v); }
  static inline T loadN(const float* p, int n) { return _mm512_maskz_loadu_ps(mask(n), p); }
  static inline void storeN(float* p, T v, int n) { _mm512_mask_storeu_ps(p, mask(n), v); }
  static inline T set1(float x) { return _mm512_set1_ps(x); }
  static inline T zero() { return _mm512_setzero_ps(); }
  static inline T add(T a, T b) { return _mm512_add_ps(a, b); }
  static inline T mul(T a, T b) { return _mm512_mul_ps(a, b); }
  static inline T div(T a, T b) { return _mm512_div_ps(a, b); }
  static inline T max(T a, T b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }  // the unmasked form trips a false GCC 12 warning
  static inline T min(T a, T b) { return _mm512_maskz_min_ps(0xFFFF, a, b); }
  // n values p[0], p[stride], ... (lanes from n on are 0).
  static inline T gather(const float* p, int stride, int n) {
    const __m512i idx = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                           _mm512_set1_epi32(stride));
    return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), mask(n), idx, p, 4);
  }
};

#elif defined(FX_ISA_AVX2)

struct Vec {
  using T = __m256;
  static constexpr int W = 8;
  static inline __m256i mask(int n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static inline T load(const float* p) { return _mm256_loadu_ps(p); }
  static inline void store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static inline T loadN(const float* p, int n) { return _mm256_maskload_ps(p, mask(n)); }
  static inline void storeN(float* p, T v, int n) { _mm256_maskstore_ps(p, mask(n), v); }
  static inline T set1(float x) { return _mm256_set1_ps(x); }
  static inline T zero() { return _mm256_setzero_ps(); }
  static inline T add(T a, T b) { return _mm256_add_ps(a, b); }
  static inline T mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static inline T div(T a, T b) { return _mm256_div_ps(a, b); }
  static inline T max(T a, T b) { return _mm256_max_ps(a, b); }
  static inline T min(T a, T b) { return _mm256_min_ps(a, b); }
  static inline T gather(const float* p, int stride, int n) {
    const __m256i idx = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
    return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), p, idx, _mm256_castsi256_ps(mask(n)), 4);
  }
};

#elif defined(FX_ISA_SSE4)

struct Vec {
  using T = __m128;
  static constexpr int W = 4;
  static inline T load(const float* p) { return _mm_loadu_ps(p); }
  static inline void store(float* p, T v) { _mm_storeu_ps(p, v); }
  static inline T loadN(const float* p, int n) {
    alignas(16) float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) t[i] = p[i];
    return _mm_load_ps(t);
  }
  static inline void storeN(float* p, T v, int n) {
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    for (int i = 0; i < n; ++i) p[i] = t[i];
  }
  static inline T set1(float x) { return _mm_set1_ps(x); }
  static inline T zero() { return _mm_setzero_ps(); }
  static inline T add(T a, T b) { return _mm_add_ps(a, b); }
  static inline T mul(T a, T b) { return _mm_mul_ps(a, b); }
  static inline T div(T a, T b) { return _mm_div_ps(a, b); }
  static inline T max(T a, T b) { return _mm_max_ps(a, b); }
  static inline T min(T a, T b) { return _mm_min_ps(a, b); }
  static inline T gather(const float* p, int stride, int n) {
    alignas(16) float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) t[i] = p[i * stride];
    return _mm_load_ps(t);
  }
};

#else
#error "define FX_ISA_SSE4, FX_ISA_AVX2 or FX_ISA_AVX512"
#endif
