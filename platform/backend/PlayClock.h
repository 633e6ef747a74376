// The frame an audio device that calls back for blocks is playing now. The device's own sample
// count is the truth: every callback says how many frames it has asked for so far, and of those
// it still holds some. The wall clock only carries the count on between two callbacks, so a
// sound card whose clock runs a little fast or slow against the system's is followed without any
// drift.
//
// How much the device holds is not told (SDL says neither how many periods a driver keeps nor a
// server's latency): it is learned from the callbacks' timing. A device that starts, or starts
// again after it ran dry, takes blocks back to back until its queue is full, and plays from the
// first of them at the latest once it is full; from then on it plays at its rate, so where each
// later callback comes tells how much it holds then. It may have taken more at its start than it
// keeps later, so the depth is the most the callbacks after that first run show, over a short
// span after each start. A device that later takes blocks ahead of the rate (one that begins to
// take pairs into a deeper queue) holds that much more from then on.
//
// The device's thread only ever wakes late, never early: a callback whose count puts the sound a
// little further on than the running estimate is taken at its word, one that puts it a little
// behind moves the estimate only a small part of the way. The count is held to what the device
// shows of itself, never to the time since it started:
// - a device that has not asked for more has not yet played down to where it asks, so the count
//   goes at most a little past that point: when it stands still keeping its queue, so does the
//   count, within that little;
// - once a callback comes later than the estimate expects, the device may have stood still all
//   that while; until the callbacks after it bear the estimate out, the count goes at most that
//   little past what the late one shows. When they do not for a while, the device did stand.
// So a wake-up later than that little holds the count back by the rest for one block. A device
// that stands still right after a callback shows it only once the next one is due: till then
// the count may run on for up to one block's time. A device asks before its block is mixed, and
// it plays on while the mixer keeps the block waiting.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace backend {

class PlayClock {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit PlayClock(int rate);

  // The device asks for another block: it has room for it. Optional; without it the time the
  // block is handed over stands for it.
  void Asked(Time now);
  // The device has just taken `frames` more frames.
  void Handed(std::uint64_t frames, Time now);
  // The frame leaving the device at `now`: never more than handed over, never less than
  // reported before.
  std::uint64_t Played(Time now);
  // The frames the device holds when a callback has handed its block over, that block included,
  // as learned so far; 0 while it is still being learned.
  std::uint64_t Depth();

 private:
  double EstimateAt(Time now) const;
  // From now on the estimate says frame `frame` leaves the device at `at`.
  void Anchor(double frame, Time at);
  // The most the device can have played by `now`: no more than it had been handed before a
  // block, plus the time since at its fastest.
  double CeilingAt(Time now) const;
  // The device (re)starts from frame `frame`: learn its depth again.
  void Start(double frame, Time at);
  // The frames the device takes each time it wakes: the most of the last few wake-ups.
  double WakeFrames() const;
  void Learn(double held, bool backToBack, Time at);
  // What it holds by the estimate when it asks, `before` frames having been handed before.
  double Held(std::uint64_t before, Time ask) const;
  void Follow(std::uint64_t frames, std::uint64_t before, bool backToBack, Time ask, Time handed);

  std::mutex mutex_;
  const double rate_;
  std::int64_t handed_ = 0;
  bool started_ = false;
  // Frame `anchorFrame_` left the device at `anchorAt_`; the frames after it leave at the rate.
  double anchorFrame_ = 0;
  Time anchorAt_{};
  // It had played at most `ceilingFrame_` at `ceilingAt_`, and no faster than it can since.
  std::int64_t ceilingFrame_ = 0;
  Time ceilingAt_{};
  bool askPending_ = false;
  Time askAt_{};
  Time lastHanded_{};

  // Filling up after a start: every callback so far came back to back with the first.
  bool filling_ = false;
  bool everWaited_ = false;  // a callback has waited for room since the device was opened
  double fillFrame_ = 0;
  double fillFrames_ = 0;  // what it took in that first run
  // The depth is being learned since `runStart_`, from `learnt_` callbacks that waited so far.
  bool learning_ = false;
  int learnt_ = 0;
  Time runStart_{};
  double depth_ = 0;  // frames held after a callback has handed its block over

  // The frames taken at each of the last wake-ups, and at the current one.
  std::array<double, 8> wakes_{};
  std::size_t wakeCount_ = 0;
  double wakeFrames_ = 0;

  // A callback came later than the estimate expected: the device may have stood.
  bool doubting_ = false;
  int doubted_ = 0;  // callbacks since that did not bear the estimate out
  // The most the late callbacks show: frame `shownFrame_` had left at `shownAt_`.
  double shownFrame_ = 0;
  Time shownAt_{};
  // Where the device would start again had it run dry before the late callback, and the frames
  // it has taken back to back since.
  double dryFrame_ = 0;
  Time dryAt_{};
  bool mayBeDry_ = false;
  double refill_ = 0;

  std::uint64_t reported_ = 0;
};

}  // namespace backend
