/*
 * Runs one ordinary thread from construction that wakes every millisecond and, under the mutex,
 * keeps each wake-up more than 2 ms late. Finish stops and joins that thread, then returns only
 * the kept wake-ups later than its threshold. PlayerHeldUp applies the same threshold to the gaps
 * between the player's consecutive reads.
 */
#include "audioserver/MachineWatch.h"

#include <chrono>

namespace audioserver {

MachineWatch::MachineWatch() {
  // Room for 4096 late wake-ups, so noting one seldom grows the vector while the lock is held.
  held_.reserve(4096);
  thread_ = std::thread([this] { Watch(); });
}

MachineWatch::~MachineWatch() {
  // Finish has already joined where it was called, so the thread is then not joinable and is not
  // joined twice.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void WakeEveryMillisecond(
    const std::atomic<bool>& stop,
    const std::function<void(std::int64_t dueNs, std::int64_t wokeNs)>& late) {
  const auto ns = [](auto t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  auto due = std::chrono::steady_clock::now();
  while (!stop) {
    due += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(due);
    const auto now = std::chrono::steady_clock::now();
    // Only a lateness beyond 2 ms counts, so ordinary jitter of the sleep is not noted.
    if (now - due > std::chrono::milliseconds(2)) {
      late(ns(due), ns(now));
      // The next wake-up is due 1 ms after this one: woken 5 ms late, the four missed periods are
      // not run off at once.
      due = now;
    }
  }
}

void MachineWatch::Watch() {
  WakeEveryMillisecond(stop_, [this](std::int64_t dueNs, std::int64_t wokeNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back({dueNs, wokeNs, Unjudgeable::kNo});
  });
}

std::vector<Trouble> MachineWatch::Finish(double heldMs) {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Trouble> out;
  for (const auto& h : held_)
    if (static_cast<double>(h.toNs - h.fromNs) > heldMs * 1e6) out.push_back(h);
  return out;
}

std::vector<Trouble> PlayerHeldUp(const std::vector<PositionRead>& reads, double heldMs) {
  std::vector<Trouble> out;
  // Starting at 1 compares each read with the one before; fewer than two reads give nothing.
  for (std::size_t i = 1; i < reads.size(); ++i)
    if (static_cast<double>(reads[i].ns - reads[i - 1].ns) > heldMs * 1e6)
      out.push_back({reads[i - 1].ns, reads[i].ns, Unjudgeable::kNo});
  return out;
}

}  // namespace audioserver
