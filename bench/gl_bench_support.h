// Shared pieces of the benchmarks that run on a headless GL context: the one
// context of the process and the median of measured times.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gl_context.h"

namespace fxbench {

// The process's headless GL context, created on first use (current on the
// calling thread); not valid() if it could not be made.
inline fxhost::GlContext& context() {
  static fxhost::GlContext ctx;
  if (!ctx.valid()) {
    std::string error;
    if (!ctx.create(&error)) std::fprintf(stderr, "no GL context: %s\n", error.c_str());
  }
  return ctx;
}

// The middle value (the upper one of an even count); 0 when empty.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace fxbench
