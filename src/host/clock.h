// The plug-in's monotonic clock: std::chrono::steady_clock. The plug-in never
// looks for a clock in the host process; only the test builds of a plug-in
// (clock_seam.cpp) let the headless host hand it a simulated clock.
#pragma once

#include <cstdint>

namespace fx {

using ClockSource = int64_t (*)();

// Nanoseconds of the current clock source.
int64_t clockNanoseconds();

// Seconds since the process-wide origin; the first call sets the origin (a
// thread-safe one-time initialisation) and reads 0.
double secondsSinceOrigin();

// Replaces the clock source (null restores steady_clock). Called only by the
// test seam; the library itself never calls it.
void setClockSource(ClockSource source);

}  // namespace fx
