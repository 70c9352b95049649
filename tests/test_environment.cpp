// Linked into every test program: software GL without a shader cache, set
// before main so that it holds however the program is started (ctest, by
// hand, under a debugger). Values already in the environment win.
//
// On Windows (tests under Wine) a crash on any thread ends the program with
// exit code 3 through an unhandled-exception filter: Wine would otherwise
// print a backtrace and sometimes exit with 0.
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#endif

namespace {

#if defined(_WIN32)
void setDefault(const char* name, const char* value) {
  if (!std::getenv(name)) _putenv_s(name, value);
}

LONG WINAPI failOnCrash(EXCEPTION_POINTERS* info) {
  const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  std::fprintf(stderr, "test program crashed: exception 0x%08lx\n", static_cast<unsigned long>(code));
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
#else
void setDefault(const char* name, const char* value) { setenv(name, value, 0); }
#endif

struct TestEnvironment {
  TestEnvironment() {
    setDefault("MESA_SHADER_CACHE_DISABLE", "true");
    setDefault("LIBGL_ALWAYS_SOFTWARE", "1");
#if defined(_WIN32)
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(failOnCrash);
#endif
  }
} testEnvironment;

}  // namespace
