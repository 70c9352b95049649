// Counting the threads of this program and the plug-in it loads. The
// plug-in's workers keep the name of the thread that started them (the
// test's); threads the GL driver starts name themselves (llvmpipe-N, zink's
// and lavapipe's queues) and come and go with the driver's own caching, so
// they are not counted. Linux only (/proc).
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace fxtest {

inline std::string threadName(const std::string& taskDir) {
  std::string name;
  if (FILE* f = std::fopen((taskDir + "/comm").c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, f)) name = line;
    std::fclose(f);
  }
  return name;
}

inline int threadCount() {
  const std::string ours = threadName("/proc/self");
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.' && threadName(std::string("/proc/self/task/") + entry->d_name) == ours)
        ++count;
    closedir(dir);
  }
  return count;
}

// A driver thread carries the name of the thread that started it until it
// renames itself: the count is taken once two reads 20 ms apart agree.
inline int steadyThreadCount() {
  int count = threadCount();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int again = threadCount();
    if (again == count) break;
    count = again;
  }
  return count;
}

}  // namespace fxtest
