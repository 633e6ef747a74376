#include "platform/backend/ThreadBusyTime.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace backend {

ThreadBusyTime::~ThreadBusyTime() {
  if (schedstat_ >= 0) close(schedstat_);
}

std::int64_t ThreadBusyTime::Nanoseconds() {
  if (!opened_) {
    opened_ = true;
    schedstat_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  }
  // The time run from the thread's own clock: the kernel's statistics count the current stretch
  // on the processor only when it ends.
  timespec run{};
  std::int64_t ns = 0;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &run) == 0)
    ns = static_cast<std::int64_t>(run.tv_sec) * 1'000'000'000 + run.tv_nsec;
  // "<run> <waited> <stretches>": the waiting is counted as the thread comes onto a processor,
  // so it is up to date while the thread runs.
  if (schedstat_ >= 0) {
    char text[96];
    const ssize_t n = pread(schedstat_, text, sizeof text - 1, 0);
    if (n > 0) {
      text[n] = '\0';
      char* end = nullptr;
      std::strtoll(text, &end, 10);
      if (end != text) ns += std::strtoll(end, nullptr, 10);
    }
  }
  return ns;
}

}  // namespace backend
