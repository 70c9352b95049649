// e^t in double precision for the Sigmoid operator, written as plain
// multiplies and adds so that the scalar and the vector paths compute the
// very same bits: t = k·ln2 + r (|r| <= ln2/2, Cody-Waite split of ln2),
// e^r by its Taylor series to degree 13 (truncation below 1e-17), times 2^k.
// Accurate to about one unit in the last place of a double, so rounding the
// result to float gives the float nearest e^t. Results below the smallest
// float (t < -104) are 0, above the largest (t > 89) infinity; NaN passes.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace fx {
namespace expd {

constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 32 significant bits: k·kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kRound = 6755399441055744.0;  // 1.5·2^52: adding it rounds to an integer held in the low bits
constexpr double kMin = -104.0, kMax = 89.0;
constexpr double kC[14] = {
    1.0,        1.0,         1.0 / 2,      1.0 / 6,       1.0 / 24,       1.0 / 120,       1.0 / 720,
    1.0 / 5040, 1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800.0};

}  // namespace expd

static inline double expForSigmoid(double t) {
  using namespace expd;
  if (t != t) return t;
  if (t > kMax) return std::numeric_limits<double>::infinity();
  if (t < kMin) return 0.0;
  const double u = t * kInvLn2 + kRound;
  const double k = u - kRound;
  const double r = (t - k * kLn2Hi) - k * kLn2Lo;
  double p = kC[13];
  for (int i = 12; i >= 0; --i) p = p * r + kC[i];
  uint64_t bits;
  std::memcpy(&bits, &u, sizeof bits);
  bits = (bits + 1023u) << 52;  // 2^k
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

}  // namespace fx
