// CIE76 colour difference of two sRGB colours, shared by the look's tests and
// its measuring program: how far apart an ink and a paper look.
#pragma once

#include <cmath>

namespace fxtest {

// CIE L*a*b* (D65) of an sRGB colour with channels in 0..1.
inline void srgbToLab(const double rgb[3], double lab[3]) {
  double lin[3];
  for (int c = 0; c < 3; ++c)
    lin[c] = rgb[c] <= 0.04045 ? rgb[c] / 12.92 : std::pow((rgb[c] + 0.055) / 1.055, 2.4);
  const double xyz[3] = {(0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047,
                         0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2],
                         (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883};
  double f[3];
  for (int c = 0; c < 3; ++c)
    f[c] = xyz[c] > 216.0 / 24389 ? std::cbrt(xyz[c]) : (24389.0 / 27 * xyz[c] + 16) / 116;
  lab[0] = 116 * f[1] - 16;
  lab[1] = 500 * (f[0] - f[1]);
  lab[2] = 200 * (f[1] - f[2]);
}

// Euclidean distance in L*a*b* of two sRGB colours with channels in 0..1.
inline double deltaE76(const double a[3], const double b[3]) {
  double la[3], lb[3];
  srgbToLab(a, la);
  srgbToLab(b, lb);
  return std::sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) +
                   (la[2] - lb[2]) * (la[2] - lb[2]));
}

}  // namespace fxtest
