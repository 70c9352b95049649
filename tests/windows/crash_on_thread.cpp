// A program that crashes on a second thread, linked with the test programs'
// environment: the unhandled-exception filter must end it with exit code 3
// (Wine alone prints a backtrace and may exit with 0).
#include <cstdio>
#include <thread>

int main() {
  std::thread worker([] {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  });
  worker.join();
  std::puts("not reached");
  return 0;
}
