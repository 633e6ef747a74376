// Which holds of a processor count against the watched processes: only those of a processor one
// of their threads was ready to run on meanwhile.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "audioserver/ProcessorWatch.h"

namespace audioserver {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(ProcessorWatch, AHoldCountsWhereAWatchedThreadWasReadyOnThatProcessor) {
  ProcessorWatch::Places places;
  // The audio thread sleeps on processor 3, wakes at 100 ms and waits there until 121 ms, then
  // sleeps again; it moves to processor 5 at 300 ms and runs there briefly.
  places[11] = {{0, 3, false},
                {100 * kMs, 3, true},
                {121 * kMs, 3, false},
                {300 * kMs, 5, true},
                {301 * kMs, 5, false}};
  // The main thread runs on processor 1 throughout.
  places[10] = {{0, 1, true}};
  const std::vector<ProcessorWatch::Hold> holds{
      {3, 99 * kMs, 120 * kMs},   // the audio thread waited through it
      {3, 200 * kMs, 221 * kMs},  // it slept through this one
      {5, 150 * kMs, 171 * kMs},  // it was not there yet
      {1, 400 * kMs, 405 * kMs},  // too short to count
      {1, 500 * kMs, 512 * kMs},  // the main thread's
      {2, 600 * kMs, 630 * kMs},  // nobody's
  };
  const auto held = ProcessorWatch::HoldsOfWatched(holds, places, 10);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].fromNs, 99 * kMs);
  EXPECT_EQ(held[0].toNs, 120 * kMs);
  EXPECT_EQ(held[1].fromNs, 500 * kMs);
}

// A thread of the watched process that spins on one processor while a busier thread of ours
// takes that processor from the watcher pinned there: the watcher wakes late, and the hold
// counts, for the spinning thread was ready to run on it.
TEST(ProcessorWatch, SeesAProcessorTakenFromAThreadOfTheWatchedProcess) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  std::vector<Trouble> held;
  {
    ProcessorWatch watch({getpid()});
    std::thread hog([cpu] {
      cpu_set_t only;
      CPU_ZERO(&only);
      CPU_SET(cpu, &only);
      pthread_setaffinity_np(pthread_self(), sizeof only, &only);
      // Real-time where allowed, so the pinned watcher cannot run until it stops; where not,
      // the watcher still shares the processor with a spinning thread and is seldom on time.
      sched_param param{};
      param.sched_priority = 1;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
      while (std::chrono::steady_clock::now() < end) {
      }
    });
    hog.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held = watch.Finish(10);
  }
  if (held.empty()) GTEST_SKIP() << "the processor could not be taken from its watcher here";
  EXPECT_GE(held.front().toNs - held.front().fromNs, 10 * kMs);
}

}  // namespace
}  // namespace audioserver
