#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/backend/ThreadBusyTime.h"

namespace {

using backend::ThreadBusyTime;
using Clock = std::chrono::steady_clock;

std::int64_t Ns(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// The time the host of a virtual machine took processor `cpu` away, in nanoseconds (counted in
// ticks of 10 ms): no thread on it ran or waited in the kernel's sense meanwhile.
std::int64_t StolenFrom(int cpu) {
  std::ifstream stat("/proc/stat");
  const std::string name = "cpu" + std::to_string(cpu);
  std::string line;
  while (std::getline(stat, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first != name) continue;
    long long ticks[8] = {};
    for (long long& t : ticks) fields >> t;
    return ticks[7] * Ns(std::chrono::milliseconds(1000)) / sysconf(_SC_CLK_TCK);
  }
  return 0;
}

// Busy time counts what the thread ran and what it waited for a processor, never what it slept:
// spinning for 100 ms adds those 100 ms (run or waited, however busy the machine), less what the
// host took from the processor meanwhile; a sleep of 30 ms adds no more than the time past the
// sleep's end, when the thread was waking.
TEST(ThreadBusyTime, CountsRunningAndWaitingButNotSleeping) {
  const int cpu = sched_getcpu();
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  ASSERT_EQ(sched_setaffinity(0, sizeof only, &only), 0);
  ThreadBusyTime busy;
  const std::int64_t stolenBefore = StolenFrom(cpu);
  const std::int64_t before = busy.Nanoseconds();
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(100)) {
  }
  const std::int64_t spun = busy.Nanoseconds() - before;
  const std::int64_t stolen = StolenFrom(cpu) - stolenBefore;
  sched_setaffinity(0, sizeof was, &was);
  // The host's share is known only to its tick.
  EXPECT_GE(spun,
            Ns(std::chrono::milliseconds(100)) - stolen - Ns(std::chrono::microseconds(10500)))
      << stolen / 1'000'000 << " ms taken by the host";

  const std::int64_t beforeSleep = busy.Nanoseconds();
  const auto sleepStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::int64_t slept = busy.Nanoseconds() - beforeSleep;
  const std::int64_t pastTheSleep =
      Ns(Clock::now() - sleepStart) - Ns(std::chrono::milliseconds(30));
  EXPECT_LE(slept, pastTheSleep + Ns(std::chrono::milliseconds(1)));
}

}  // namespace
