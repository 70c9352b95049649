// Default ThreadSanitizer options of every test program in an FX_TSAN build:
// llvmpipe's own threads are suppressed (subject/tsan.supp: they synchronise
// inside the uninstrumented driver), and the deadlock detector is off because
// Mesa's LLVM holds more locks at once than it can track, and it aborts.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "detect_deadlocks=0 suppressions=" FX_SOURCE_DIR "/tests/subject/tsan.supp";
}
