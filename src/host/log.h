// Log lines to the host. The host's log function is called only on the GL
// thread (the thread that last called flushLog); lines from other threads wait
// in a small queue until the GL thread's next flush.
#pragma once

namespace fx {

using HostLogFunction = void (*)(const char*);

// printf-style; callable from any thread; never fails. A line longer than
// 2047 characters is cut.
void log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Makes the calling thread the GL thread and delivers the lines that wait.
void flushLog();

// Stores the host's log function for the whole process (null removes it).
void setHostLogFunction(HostLogFunction fn);

}  // namespace fx
