#include "host/clock.h"

#include <dlfcn.h>

#include <chrono>

namespace fx {
namespace {

using HostClock = int64_t (*)();

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

HostClock chooseClock() {
#if defined(RTLD_DEFAULT)
  if (void* symbol = dlsym(RTLD_DEFAULT, "qorfx_host_clock_ns"))
    return reinterpret_cast<HostClock>(symbol);
#endif
  return steadyNanoseconds;
}

}  // namespace

int64_t clockNanoseconds() {
  static const HostClock clock = chooseClock();
  return clock();
}

double secondsSinceOrigin() {
  const int64_t now = clockNanoseconds();
  static const int64_t timeOrigin = now;
  return static_cast<double>(now - timeOrigin) / 1e9;
}

}  // namespace fx
