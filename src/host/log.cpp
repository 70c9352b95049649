/*
 * Routes log lines to the host's function on one thread. log() delivers at once on the thread that
 * last called flushLog(); elsewhere it queues the line and sets logPending, and the next
 * flushLog() takes the whole queue and delivers it.
 */
#include "host/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fx {
namespace {

constexpr size_t kMaxQueuedLines = 32;
constexpr size_t kLineBufferSize = 2048;

// The default id matches no running thread, so lines queue until the first flushLog().
std::atomic<std::thread::id> glThread{std::thread::id()};
std::atomic<HostLogFunction> hostLog{nullptr};
std::atomic<bool> logPending{false};
std::mutex logMutex;
std::vector<std::string> logQueue;  // guarded by logMutex

void deliver(const char* text) {
  HostLogFunction fn = hostLog.load(std::memory_order_acquire);
  if (fn && text) fn(text);
}

}  // namespace

void setHostLogFunction(HostLogFunction fn) { hostLog.store(fn, std::memory_order_release); }

void log(const char* format, ...) {
  char line[kLineBufferSize];
  line[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);  // cuts at 2047 characters
    va_end(args);
  }
  if (std::this_thread::get_id() == glThread.load(std::memory_order_acquire)) {
    deliver(line);
    return;
  }
  try {
    std::lock_guard<std::mutex> lock(logMutex);
    // When 32 lines wait, newer ones are dropped and the oldest stay.
    if (logQueue.size() < kMaxQueuedLines) logQueue.emplace_back(line);
    logPending.store(true, std::memory_order_release);
  } catch (...) {
    // A line that cannot be queued (lock or allocation failure) is dropped.
  }
}

void flushLog() {
  glThread.exchange(std::this_thread::get_id(), std::memory_order_acq_rel);
  if (!logPending.load(std::memory_order_acquire)) return;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(logMutex);
    lines.swap(logQueue);
    logPending.store(false, std::memory_order_release);
  }
  // Delivered after the lock is released, so a slow host function does not hold up log() on other
  // threads.
  for (const std::string& line : lines) deliver(line.c_str());
}

}  // namespace fx
