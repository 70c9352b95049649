// Test builds of a plug-in only (never the shipping library): a third export
// through which the headless host hands the plug-in its clock, so that tests
// and the render tool drive frames on a simulated clock. The host calls it
// right after loading, before any frame.
#include <cstdint>

#include "host/clock.h"

#if defined(_WIN32)
#define FX_SEAM_EXPORT extern "C" __declspec(dllexport)
#else
#define FX_SEAM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FX_SEAM_EXPORT void qorfx_set_clock_source(int64_t (*source)()) { fx::setClockSource(source); }
