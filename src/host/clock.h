// The plug-in's own monotonic clock (std::chrono::steady_clock), for frames
// that arrive without the host's time (function 20). The plug-in never looks
// for a clock in the host process.
#pragma once

#include <cstdint>

namespace fx {

using ClockSource = int64_t (*)();

// Nanoseconds of the current clock source.
int64_t clockNanoseconds();

// Seconds since the process-wide origin; the first call sets the origin (a
// thread-safe one-time initialisation) and reads 0.
double secondsSinceOrigin();

// Replaces the clock source (null restores steady_clock). Only a program that
// links the plug-in's objects in (the fuzzer) calls it; nothing exports it.
void setClockSource(ClockSource source);

}  // namespace fx
