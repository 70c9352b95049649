// The log queue: lines from the GL thread reach the host at once, lines from
// other threads wait (at most 32) for the GL thread's next flush.
//
// The log state is process-wide: each case first sets what it needs; the first
// case relies on no flush having happened yet in its process (it runs first,
// and CTest runs every case in a process of its own).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/log.h"

namespace {

std::mutex receivedMutex;
std::vector<std::string> received;

void hostLog(const char* line) {
  std::lock_guard<std::mutex> lock(receivedMutex);
  received.emplace_back(line);
}

std::vector<std::string> take() {
  std::lock_guard<std::mutex> lock(receivedMutex);
  std::vector<std::string> lines;
  lines.swap(received);
  return lines;
}

template <typename F>
void onWorker(F f) {
  std::thread worker(f);
  worker.join();
}

TEST(Log, WorkerLineBeforeAnyFlushWaitsForTheFirstFlush) {
  fx::setHostLogFunction(hostLog);
  onWorker([] { fx::log("worker %d", 1); });
  fx::log("main before flush");  // no thread is the GL thread yet: this waits too
  EXPECT_TRUE(take().empty());
  fx::flushLog();
  EXPECT_EQ(take(), (std::vector<std::string>{"worker 1", "main before flush"}));
}

TEST(Log, GlThreadLinesAreDeliveredAtOnce) {
  fx::setHostLogFunction(hostLog);
  fx::flushLog();
  take();
  fx::log("%s: GL init failed", "Qor FX ASCII");
  EXPECT_EQ(take(), (std::vector<std::string>{"Qor FX ASCII: GL init failed"}));
}

TEST(Log, LongLinesAreCutTo2047Characters) {
  fx::setHostLogFunction(hostLog);
  fx::flushLog();
  take();
  const std::string longLine(3000, 'x');
  fx::log("%s", longLine.c_str());
  onWorker([&] { fx::log("%s", longLine.c_str()); });
  fx::flushLog();
  const std::vector<std::string> lines = take();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_EQ(line, std::string(2047, 'x'));
}

TEST(Log, FullQueueDropsNewLinesUntilTheNextFlush) {
  fx::setHostLogFunction(hostLog);
  fx::flushLog();
  take();
  onWorker([] {
    for (int i = 0; i < 40; ++i) fx::log("line %d", i);
  });
  EXPECT_TRUE(take().empty());
  fx::flushLog();
  std::vector<std::string> expected;
  for (int i = 0; i < 32; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(take(), expected);
  // After the flush the queue takes lines again.
  onWorker([] { fx::log("after"); });
  fx::flushLog();
  EXPECT_EQ(take(), (std::vector<std::string>{"after"}));
}

TEST(Log, TheLastFlushingThreadIsTheGlThread) {
  fx::setHostLogFunction(hostLog);
  fx::flushLog();
  take();
  onWorker([] {
    fx::flushLog();  // this thread takes over as the GL thread
    fx::log("from the new GL thread");
  });
  fx::log("main now waits");
  EXPECT_EQ(take(), (std::vector<std::string>{"from the new GL thread"}));
  fx::flushLog();
  EXPECT_EQ(take(), (std::vector<std::string>{"main now waits"}));
}

TEST(Log, WithoutAHostFunctionLinesAreDropped) {
  fx::setHostLogFunction(nullptr);
  fx::flushLog();
  fx::log("gl line");
  onWorker([] { fx::log("worker line"); });
  fx::flushLog();  // delivers into nothing
  fx::setHostLogFunction(hostLog);
  fx::flushLog();
  EXPECT_TRUE(take().empty());
}

}  // namespace
