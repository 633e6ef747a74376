// Whether the machine was quiet: an ordinary thread of the suite that asks to wake every
// millisecond and notes each time it woke much later. A machine that holds up such a thread for
// tens of milliseconds (other builds, a virtual machine's host) may hold up a server's thread or
// the player's as long, so an underrun or a break in the output at such a moment is no proof of a
// fault of the player; on a quiet machine it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audioserver/Judgement.h"

namespace audioserver {

class MachineWatch {
 public:
  MachineWatch();
  ~MachineWatch();
  MachineWatch(const MachineWatch&) = delete;
  MachineWatch& operator=(const MachineWatch&) = delete;

  // Stops watching; each wake-up later than `heldMs`, from when it was due to when it came.
  std::vector<Trouble> Finish(double heldMs = kHeldMs);

  static constexpr double kHeldMs = 10;

 private:
  void Watch();

  std::mutex mutex_;
  std::vector<Trouble> held_;  // every wake-up more than 2 ms late
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Wakes every millisecond until `stop`, and calls `late` with when it should have woken and when
// it did each time that was more than 2 ms later; what was missed is not made up in a burst.
void WakeEveryMillisecond(const std::atomic<bool>& stop,
                          const std::function<void(std::int64_t dueNs, std::int64_t wokeNs)>& late);

// Where the player's own reads, meant 1 ms apart, were further apart than `heldMs`: the machine
// held the player's thread up.
std::vector<Trouble> PlayerHeldUp(const std::vector<PositionRead>& reads,
                                  double heldMs = MachineWatch::kHeldMs);

}  // namespace audioserver
