// Whether the machine held up a processor while a thread of the watched processes was on it. A
// virtual machine's host takes single processors away now and then (seen: about 20 ms at a time,
// each of eight processors a few times in ten seconds): whatever thread is on one then stands, its
// process's other threads and the suite's running on. One thread pinned to each processor wakes
// every millisecond and notes when it woke late; another notes, every millisecond, on which
// processor each thread of the watched processes last ran and whether it was ready to run. A hold
// counts where a watched thread was ready to run on that processor meanwhile: a thread asleep
// throughout lost nothing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "audioserver/Judgement.h"

namespace audioserver {

class ProcessorWatch {
 public:
  explicit ProcessorWatch(std::vector<pid_t> watched);
  ~ProcessorWatch();
  ProcessorWatch(const ProcessorWatch&) = delete;
  ProcessorWatch& operator=(const ProcessorWatch&) = delete;

  // Stops watching; each hold longer than `heldMs` of a processor a watched thread was on, from
  // when the pinned thread should have woken to when it did.
  std::vector<Trouble> Finish(double heldMs);

  struct Hold {
    int processor = 0;
    std::int64_t fromNs = 0, toNs = 0;
  };
  // Where each thread was: from each moment on, until the next, the processor it was last seen
  // on and whether it was ready to run there (running, or waiting for the processor).
  struct Place {
    std::int64_t sinceNs = 0;
    int processor = 0;
    bool ready = false;
  };
  using Places = std::map<int, std::vector<Place>>;
  // The holds of a processor a thread in `places` was ready to run on meanwhile.
  static std::vector<Trouble> HoldsOfWatched(const std::vector<Hold>& holds, const Places& places,
                                             double heldMs);

 private:
  void Pinned(int processor);
  void Sample();

  std::vector<pid_t> watched_;
  std::mutex mutex_;
  std::vector<Hold> holds_;
  Places places_;  // by thread id
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace audioserver
