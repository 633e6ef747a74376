// How long the calling thread has spent running or waiting for a processor, from the kernel's
// own accounting. The difference over a span is the part of it this thread itself was late
// for: an answer that arrives while the thread renders, or before it is scheduled again, is not
// a slow server.
#pragma once

#include <cstdint>

namespace backend {

class ThreadBusyTime {
 public:
  ThreadBusyTime() = default;
  ~ThreadBusyTime();
  ThreadBusyTime(const ThreadBusyTime&) = delete;
  ThreadBusyTime& operator=(const ThreadBusyTime&) = delete;

  // Nanoseconds run and waited for since the thread started. Always asked on one thread: the
  // first call opens that thread's statistics. Where the kernel keeps no waiting time, the time
  // run alone.
  std::int64_t Nanoseconds();

 private:
  int schedstat_ = -1;
  bool opened_ = false;
};

}  // namespace backend
