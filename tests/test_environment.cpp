// Linked into every test program: software GL without a shader cache, set
// before main so that it holds however the program is started (ctest, by
// hand, under a debugger). Values already in the environment win.
#include <cstdlib>

namespace {
struct TestEnvironment {
  TestEnvironment() {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  }
} testEnvironment;
}  // namespace
