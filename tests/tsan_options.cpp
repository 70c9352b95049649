// Default ThreadSanitizer options of every test program in an FX_TSAN build:
// llvmpipe's own threads are suppressed (subject/tsan.supp: they synchronise
// inside the uninstrumented driver), and the deadlock detector is off because
// Mesa's LLVM holds more locks at once than it can track, and it aborts.
#include <cstddef>

#include "program_paths.h"

// The sanitizer asks while it starts, before the program's own start-up: the
// text is put together without library calls, in storage of its own.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  static char options[4096];
  const char* const parts[] = {"detect_deadlocks=0 suppressions=", FX_SOURCE_DIR, "/tests/subject/tsan.supp"};
  std::size_t n = 0;
  for (const char* part : parts)
    for (const char* c = part; *c && n + 1 < sizeof options; ++c) options[n++] = *c;
  options[n] = '\0';
  return options;
}
