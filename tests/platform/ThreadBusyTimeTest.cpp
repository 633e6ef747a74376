#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/backend/ThreadBusyTime.h"

namespace {

using backend::ThreadBusyTime;
using Clock = std::chrono::steady_clock;

std::int64_t Ns(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Busy time counts what the thread ran and what it waited for a processor, never what it slept:
// spinning for 20 ms adds at least those 20 ms (run or waited, however busy the machine); a
// sleep of 30 ms adds no more than the time past the sleep's end, when the thread was waking.
TEST(ThreadBusyTime, CountsRunningAndWaitingButNotSleeping) {
  ThreadBusyTime busy;
  const std::int64_t before = busy.Nanoseconds();
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(20)) {
  }
  const std::int64_t spun = busy.Nanoseconds() - before;
  EXPECT_GE(spun, Ns(std::chrono::microseconds(19500)));

  const std::int64_t beforeSleep = busy.Nanoseconds();
  const auto sleepStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::int64_t slept = busy.Nanoseconds() - beforeSleep;
  const std::int64_t pastTheSleep =
      Ns(Clock::now() - sleepStart) - Ns(std::chrono::milliseconds(30));
  EXPECT_LE(slept, pastTheSleep + Ns(std::chrono::milliseconds(1)));
}

}  // namespace
