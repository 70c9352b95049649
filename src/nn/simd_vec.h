// Vector types for the instruction-set variants of the operators. Included
// only by the source compiled for that instruction set, inside an unnamed
// namespace, so no code built with wide instructions is shared with the
// plain path. max/min keep the x86 operand rule: max(a, b) = a > b ? a : b,
// min(a, b) = a < b ? a : b (b when either is NaN).
#pragma once

#include <immintrin.h>

#include <cstdint>

// Each instruction set's source has its own Vec: keep them out of the linker's sight.
namespace {

#if defined(FX_ISA_AVX512)

// Stateless wrapper over one register width. The variants below offer the same loads, stores,
// arithmetic, transpose and interleave, so callers can be written in terms of T and W. Loads and
// stores accept unaligned pointers.
struct Vec {
  using T = __m512;
  static constexpr int W = 16;
  // Sets the low n bits: n = 3 gives 0b111 and n = 16 gives 0xFFFF. n must lie in 0 to 16.
  static inline __mmask16 mask(int n) { return static_cast<__mmask16>((1u << n) - 1u); }
  static inline T load(const float* p) { return _mm512_loadu_ps(p); }
  static inline void store(float* p, T v) { _mm512_storeu_ps(p, v); }
  // Lanes that are masked off are not read and become 0, so p may have only n floats left before
  // the end of its buffer.
  static inline T loadN(const float* p, int n) { return _mm512_maskz_loadu_ps(mask(n), p); }
  // Memory from p + n on is left unchanged.
  static inline void storeN(float* p, T v, int n) { _mm512_mask_storeu_ps(p, mask(n), v); }
  static inline T set1(float x) { return _mm512_set1_ps(x); }
  static inline T zero() { return _mm512_setzero_ps(); }
  static inline T add(T a, T b) { return _mm512_add_ps(a, b); }
  static inline T mul(T a, T b) { return _mm512_mul_ps(a, b); }
  static inline T div(T a, T b) { return _mm512_div_ps(a, b); }
  // Masked forms throughout: the unmasked ones trip a false GCC 12 -Wmaybe-uninitialized.
  static inline T max(T a, T b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
  static inline T min(T a, T b) { return _mm512_maskz_min_ps(0xFFFF, a, b); }
  // n values p[0], p[stride], ... (lanes from n on are 0).
  static inline T gather(const float* p, int stride, int n) {
    // Offsets are 32-bit and count floats, so 15 * stride must fit in an int32_t; the scale of 4
    // in the gather turns them into bytes.
    const __m512i idx = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                           _mm512_set1_epi32(stride));
    return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), mask(n), idx, p, 4);
  }
  // Reads W rows of W floats (row r at p + r·stride); out[c] holds column c.
  // Only the first `rows` rows are read; the others count as zeros.
  static inline void transpose(const float* p, int64_t stride, T* out, int rows = 16) {
    // Three stages: pair up rows, build 4x4 blocks, then move whole 128-bit blocks into place. All
    // input is read before out is written.
    T r[16], t[16];
    for (int i = 0; i < 16; ++i) r[i] = i < rows ? _mm512_loadu_ps(p + i * stride) : _mm512_setzero_ps();
    // Unpacking works inside each 128-bit block: block 0 of t[0] becomes r0[0] r1[0] r0[1] r1[1],
    // and t[1] holds columns 2 and 3 likewise.
    for (int i = 0; i < 16; i += 2) {
      t[i] = _mm512_maskz_unpacklo_ps(0xFFFF, r[i], r[i + 1]);
      t[i + 1] = _mm512_maskz_unpackhi_ps(0xFFFF, r[i], r[i + 1]);
    }
    for (int k = 0; k < 4; ++k) {  // r[4k + j], 128-bit block b: column 4b + j of rows 4k .. 4k + 3
      // 0x44 joins the low pairs of both operands and 0xEE the high pairs, so block 0 of r[0] is
      // column 0 of rows 0 to 3.
      r[4 * k + 0] = _mm512_shuffle_ps(t[4 * k], t[4 * k + 2], 0x44);
      r[4 * k + 1] = _mm512_shuffle_ps(t[4 * k], t[4 * k + 2], 0xEE);
      r[4 * k + 2] = _mm512_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0x44);
      r[4 * k + 3] = _mm512_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0xEE);
    }
    for (int j = 0; j < 4; ++j) {
      // 0x88 takes blocks 0 and 2 of each operand, 0xDD blocks 1 and 3. So a holds columns j and 8
      // + j of rows 0 to 7 and c the same columns of rows 8 to 15, while b and d hold columns 4 +
      // j and 12 + j.
      const T a = _mm512_maskz_shuffle_f32x4(0xFFFF, r[j], r[4 + j], 0x88),
              b = _mm512_maskz_shuffle_f32x4(0xFFFF, r[j], r[4 + j], 0xDD);
      const T c = _mm512_maskz_shuffle_f32x4(0xFFFF, r[8 + j], r[12 + j], 0x88),
              d = _mm512_maskz_shuffle_f32x4(0xFFFF, r[8 + j], r[12 + j], 0xDD);
      // The same selectors now separate the two columns: blocks 0 and 2 of a and c are column j
      // for all 16 rows, blocks 1 and 3 are column 8 + j.
      out[j] = _mm512_maskz_shuffle_f32x4(0xFFFF, a, c, 0x88);
      out[8 + j] = _mm512_maskz_shuffle_f32x4(0xFFFF, a, c, 0xDD);
      out[4 + j] = _mm512_maskz_shuffle_f32x4(0xFFFF, b, d, 0x88);
      out[12 + j] = _mm512_maskz_shuffle_f32x4(0xFFFF, b, d, 0xDD);
    }
  }
  // lo = a0 b0 a1 b1 ... a7 b7, hi = a8 b8 ... a15 b15
  static inline void interleave(T a, T b, T* lo, T* hi) {
    // Indices 0 to 15 select from a, 16 to 31 from b.
    const __m512i il = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i ih = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    *lo = _mm512_permutex2var_ps(a, il, b);
    *hi = _mm512_permutex2var_ps(a, ih, b);
  }
};

// Doubles for the Sigmoid's exponential: W floats widened to W doubles.
struct VecD {
  using D = __m512d;
  // Half of Vec::W, so two of these cover one Vec of floats.
  static constexpr int W = 8;
  static inline D fromFloats(const float* p) { return _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(p)); }
  // 1 / (float(e) + 1) in float, stored as W floats.
  static inline void storeSigmoid(float* p, D e) {
    // The exponential is rounded to float before 1 is added, so the sum and the division are done
    // in single precision. An infinite e gives 0, e = 0 gives 1, and NaN stays NaN.
    const __m256 ef = _mm512_maskz_cvtpd_ps(0xFF, e), one = _mm256_set1_ps(1.0f);
    _mm256_storeu_ps(p, _mm256_div_ps(one, _mm256_add_ps(ef, one)));
  }
  static inline D set1(double x) { return _mm512_set1_pd(x); }
  static inline D add(D a, D b) { return _mm512_add_pd(a, b); }
  static inline D sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static inline D mul(D a, D b) { return _mm512_mul_pd(a, b); }
  // Flips only the sign bit, so 0 becomes -0. The integer xor is used because the floating-point
  // one needs AVX-512DQ, beyond the base set.
  static inline D neg(D a) {
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
  }
  // The lower bound is the second operand of max, so a NaN comes out as lo; edges has to put the
  // NaN back.
  static inline D clamp(D a, double lo, double hi) {
    return _mm512_maskz_min_pd(0xFF, _mm512_maskz_max_pd(0xFF, a, _mm512_set1_pd(lo)), _mm512_set1_pd(hi));
  }
  // (bits(u) + 1023) << 52
  static inline D pow2(D u) {
    // Reads u's bit pattern as an integer n, not its numeric value, and builds 2^n in the exponent
    // field: n = 3 gives 1026 << 52, which is 8.0, and n = -1 gives 0.5. The shift drops
    // everything above the low 12 bits, and n must stay within -1022 to 1023 for a normal result.
    return _mm512_castsi512_pd(
        _mm512_maskz_slli_epi64(0xFF, _mm512_add_epi64(_mm512_castpd_si512(u), _mm512_set1_epi64(1023)), 52));
  }
  // t > hi: +inf; t < lo: 0; t NaN: t; otherwise e.
  static inline D edges(D e, D t, double lo, double hi) {
    // t must be the argument before clamping, since clamp hides both overflow and NaN. The two
    // ordered comparisons are false for NaN, which leaves it to the final blend.
    e = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(t, _mm512_set1_pd(hi), _CMP_GT_OQ), e, _mm512_set1_pd(__builtin_inf()));
    e = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(t, _mm512_set1_pd(lo), _CMP_LT_OQ), e, _mm512_setzero_pd());
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(t, t, _CMP_UNORD_Q), e, t);
  }
};

#elif defined(FX_ISA_AVX2)

// The 8-float variant; masks here are vectors whose lanes are all ones or all zeros, not bit
// masks.
struct Vec {
  using T = __m256;
  static constexpr int W = 8;
  static inline __m256i mask(int n) {
    // Lane i is set when n > i, so n = 3 selects lanes 0 to 2 and any n from 8 up selects all.
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static inline T load(const float* p) { return _mm256_loadu_ps(p); }
  static inline void store(float* p, T v) { _mm256_storeu_ps(p, v); }
  // As with the 16-lane form, unselected lanes are not read and come back as 0.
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
    // The gather looks only at the sign bit of each mask lane, so the cast merely reinterprets the
    // integer mask.
    return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), p, idx, _mm256_castsi256_ps(mask(n)), 4);
  }
  static inline void transpose(const float* p, int64_t stride, T* out, int rows = 8) {
    T r[8], t[8];
    // Rows from `rows` on are never touched in memory, so a short last group does not read past
    // its data.
    for (int i = 0; i < 8; ++i) r[i] = i < rows ? _mm256_loadu_ps(p + i * stride) : _mm256_setzero_ps();
    for (int i = 0; i < 8; i += 2) {
      t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
      t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int k = 0; k < 2; ++k) {  // r[4k + j], 128-bit half b: column 4b + j of rows 4k .. 4k + 3
      // Within each 128-bit half, 0x44 joins the low pairs and 0xEE the high pairs, completing
      // columns of four rows.
      r[4 * k + 0] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], 0x44);
      r[4 * k + 1] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], 0xEE);
      r[4 * k + 2] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0x44);
      r[4 * k + 3] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0xEE);
    }
    for (int j = 0; j < 4; ++j) {
      // 0x20 joins the low halves of both operands, giving column j for all 8 rows; 0x31 joins the
      // high halves, giving column 4 + j.
      out[j] = _mm256_permute2f128_ps(r[j], r[4 + j], 0x20);
      out[4 + j] = _mm256_permute2f128_ps(r[j], r[4 + j], 0x31);
    }
  }
  static inline void interleave(T a, T b, T* lo, T* hi) {
    // Unpacking does not cross the 128-bit halves, so l alone is out of order; the permutes put a0
    // to a3 with their partners in lo and a4 to a7 in hi.
    const __m256 l = _mm256_unpacklo_ps(a, b), h = _mm256_unpackhi_ps(a, b);  // a0 b0 a1 b1 | a4 b4 a5 b5 ...
    *lo = _mm256_permute2f128_ps(l, h, 0x20);
    *hi = _mm256_permute2f128_ps(l, h, 0x31);
  }
};

struct VecD {
  using D = __m256d;
  static constexpr int W = 4;
  static inline D fromFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static inline void storeSigmoid(float* p, D e) {
    // Rounded to float first, then added and divided, the same sequence of operations as the
    // 8-double form.
    const __m128 ef = _mm256_cvtpd_ps(e), one = _mm_set1_ps(1.0f);
    _mm_storeu_ps(p, _mm_div_ps(one, _mm_add_ps(ef, one)));
  }
  static inline D set1(double x) { return _mm256_set1_pd(x); }
  static inline D add(D a, D b) { return _mm256_add_pd(a, b); }
  static inline D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static inline D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  // -0.0 has only its sign bit set, so the xor changes nothing else.
  static inline D neg(D a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
  static inline D clamp(D a, double lo, double hi) {
    // The max instruction returns its second operand when either is NaN, so a NaN becomes lo here
    // too.
    return _mm256_min_pd(_mm256_max_pd(a, _mm256_set1_pd(lo)), _mm256_set1_pd(hi));
  }
  static inline D pow2(D u) {
    // The addition is on 64-bit integers: u carries n in its low bits, and adding the bias 1023
    // before the shift makes it the exponent of 2^n.
    return _mm256_castsi256_pd(
        _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(u), _mm256_set1_epi64x(1023)), 52));
  }
  static inline D edges(D e, D t, double lo, double hi) {
    // blendv takes its second operand where the mask is set. The NaN blend comes last and returns
    // t itself.
    e = _mm256_blendv_pd(e, _mm256_set1_pd(__builtin_inf()), _mm256_cmp_pd(t, _mm256_set1_pd(hi), _CMP_GT_OQ));
    e = _mm256_blendv_pd(e, _mm256_setzero_pd(), _mm256_cmp_pd(t, _mm256_set1_pd(lo), _CMP_LT_OQ));
    return _mm256_blendv_pd(e, t, _mm256_cmp_pd(t, t, _CMP_UNORD_Q));
  }
};

#elif defined(FX_ISA_SSE4)

// The 4-float variant has no masked memory access, so partial loads, partial stores and gathers go
// through a small aligned array.
struct Vec {
  using T = __m128;
  static constexpr int W = 4;
  static inline T load(const float* p) { return _mm_loadu_ps(p); }
  static inline void store(float* p, T v) { _mm_storeu_ps(p, v); }
  static inline T loadN(const float* p, int n) {
    alignas(16) float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Element by element, so nothing beyond p[n - 1] is read; n must not exceed 4.
    for (int i = 0; i < n; ++i) t[i] = p[i];
    return _mm_load_ps(t);
  }
  static inline void storeN(float* p, T v, int n) {
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    // Only n floats are written back, so neighbouring data after a short tail survives.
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
  static inline void transpose(const float* p, int64_t stride, T* out, int rows = 4) {
    const T z = _mm_setzero_ps();
    // Each row is loaded only if it counts, and the macro then transposes the four registers in
    // place.
    T r0 = rows > 0 ? _mm_loadu_ps(p) : z, r1 = rows > 1 ? _mm_loadu_ps(p + stride) : z,
      r2 = rows > 2 ? _mm_loadu_ps(p + 2 * stride) : z, r3 = rows > 3 ? _mm_loadu_ps(p + 3 * stride) : z;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
  }
  static inline void interleave(T a, T b, T* lo, T* hi) {
    *lo = _mm_unpacklo_ps(a, b);
    *hi = _mm_unpackhi_ps(a, b);
  }
};

struct VecD {
  using D = __m128d;
  static constexpr int W = 2;
  static inline D fromFloats(const float* p) {
    // Loads exactly 8 bytes, the two floats needed; a full 16-byte load could run past the end of
    // the buffer.
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static inline void storeSigmoid(float* p, D e) {
    const __m128 ef = _mm_cvtpd_ps(e), one = _mm_set1_ps(1.0f);
    // Stores only the low two floats. The narrowing leaves the upper lanes at 0, so they compute 1
    // / (0 + 1) and are discarded.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_div_ps(one, _mm_add_ps(ef, one))));
  }
  static inline D set1(double x) { return _mm_set1_pd(x); }
  static inline D add(D a, D b) { return _mm_add_pd(a, b); }
  static inline D sub(D a, D b) { return _mm_sub_pd(a, b); }
  static inline D mul(D a, D b) { return _mm_mul_pd(a, b); }
  static inline D neg(D a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
  static inline D clamp(D a, double lo, double hi) {
    // Bounds stay second operands, so NaN turns into lo before the exponential is computed.
    return _mm_min_pd(_mm_max_pd(a, _mm_set1_pd(lo)), _mm_set1_pd(hi));
  }
  static inline D pow2(D u) {
    return _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(u), _mm_set1_epi64x(1023)), 52));
  }
  static inline D edges(D e, D t, double lo, double hi) {
    // Both comparisons are false for NaN, so e passes through them and the unordered test then
    // replaces it with t.
    e = _mm_blendv_pd(e, _mm_set1_pd(__builtin_inf()), _mm_cmpgt_pd(t, _mm_set1_pd(hi)));
    e = _mm_blendv_pd(e, _mm_setzero_pd(), _mm_cmplt_pd(t, _mm_set1_pd(lo)));
    return _mm_blendv_pd(e, t, _mm_cmpunord_pd(t, t));
  }
};

#else
#error "define FX_ISA_SSE4, FX_ISA_AVX2 or FX_ISA_AVX512"
#endif

}  // namespace
