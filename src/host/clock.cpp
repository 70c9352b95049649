/*
 * Reads time through one replaceable atomic function pointer, so the source can be swapped while
 * other threads read it.
 */
#include "host/clock.h"

#include <atomic>
#include <chrono>

namespace fx {
namespace {

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<ClockSource> clockSource{steadyNanoseconds};

}  // namespace

int64_t clockNanoseconds() { return clockSource.load(std::memory_order_acquire)(); }

double secondsSinceOrigin() {
  // Read before the origin is set, so the first call subtracts now from itself and returns 0.
  const int64_t now = clockNanoseconds();
  static const int64_t timeOrigin = now;
  return static_cast<double>(now - timeOrigin) / 1e9;
}

void setClockSource(ClockSource source) {
  clockSource.store(source ? source : steadyNanoseconds, std::memory_order_release);
}

}  // namespace fx
