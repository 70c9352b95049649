// The plug-in's monotonic clock. A host process may supply its own clock by
// defining and exporting
//   extern "C" int64_t qorfx_host_clock_ns();
// (the headless host and the render tool do, to drive frames on a simulated
// clock); otherwise std::chrono::steady_clock is used. The source is chosen
// once per process, at the first reading.
#pragma once

#include <cstdint>

namespace fx {

// Nanoseconds of the chosen monotonic clock.
int64_t clockNanoseconds();

// Seconds since the process-wide origin; the first call sets the origin (a
// thread-safe one-time initialisation) and reads 0.
double secondsSinceOrigin();

}  // namespace fx
