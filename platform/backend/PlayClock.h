// The frame an audio device that calls back for blocks is playing now. The device's own sample
// count is the truth: every callback says how many frames it has asked for so far, and of those
// it still holds some. The wall clock only carries the count on between two callbacks, so a
// sound card whose clock runs a little fast or slow against the system's is followed.
//
// The model. While the device plays, frame f leaves it at time (f - C) / rate, and C only ever
// drops (the device stood, or ran dry and went on later), but for its clock running a little
// fast. How much it holds once a callback has handed its block over, D, is not told (SDL says
// neither how many periods a driver keeps nor a server's latency); but it asks for a block only
// once it has room, never early, so each wake-up shows C + D at least: the frames handed so far
// less the time it asked. The clock keeps E, the most the wake-ups of the last quarter second (at
// least the last 16) show, and puts the sound at E - D. So one late wake-up moves nothing; when
// every wake-up of a span disagrees with what came before (the device stood, or its clock is
// slow), E follows them down; one that shows more is taken at its word. D is learned where C is
// known, and keeps being tested against it: after a start C is where the first block was handed,
// and D what the wake-ups of the next half second show against it; from then on D only grows,
// where a wake-up shows more than C could be (no frame plays before it was handed), or where the
// device takes blocks ahead of the rate (it went over to a deeper queue). When a block is handed
// and by the line the device has played all it had, it ran dry (or stood): it goes on from that
// block, at the earliest now; E starts over, and the wake-ups after show how much later it went
// on. The states, filling, settling and playing, are in one place below.
//
// What callbacks cannot tell apart, and how it is read. A device that stands while it settles
// is taken to hold less (like one that took a burst at its start and keeps fewer blocks later);
// one that fills up and then stands before it first asks again (waiting for a server) is taken
// to hold what it took at its start, unless it fills up again; one that fills up and starts only
// once full is taken to have played from its first block, ahead by the few moments its first run
// took to mix; a block of the first run that came late is the end of a group SDL hands over at
// once (a pair's first block) once the wake-ups show the device takes such groups. Until the
// device shows that it plays on, the count goes no more than a hair past what it shows: past
// where the newest wake-up puts the sound, nor past where it will ask again. A device that stands
// right after a callback shows it only once the next one is due: till then the count may run on
// for up to one wake-up's blocks.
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
  // as learned so far, once it has held for a moment; 0 while it is still being learned.
  std::uint64_t Depth();

 private:
  enum class State {
    kFilling,   // taking blocks back to back after a start, or after it ran dry
    kSettling,  // the first moments after a start: C is known, D is being learned
    kPlaying,   // D is known; the callbacks keep E, and so C, up to date
  };
  // The device had played at most `frame` at `at`.
  struct Pin {
    double frame = 0;
    double at = 0;
  };
  // One wake-up of the device's thread: the blocks it took back to back.
  struct Wake {
    double at = 0;      // when it asked for the first of them, seconds since the first block
    double shows = 0;   // the most C + D its blocks show
    double frames = 0;  // the frames it took
  };

  double SecondsAt(Time t) const;
  double CeilingAt(double t) const;  // the most it can have played by `t`
  double Envelope() const;           // E: the most the wake-ups of the span show
  double WakeFrames() const;         // the frames it takes each time it wakes, at most
  double LeastWakeFrames() const;    // and at least
  void Restart(double frame, double t);
  // A block came late while the device filled up after its start: it may have run dry.
  void Late(double before, double t);
  void Push(double at, double shows, double frames, bool backToBack);
  void Follow(double t);
  void KeepSteadyDepth(double t);

  std::mutex mutex_;
  const double rate_;
  bool started_ = false;
  Time origin_{};
  std::int64_t handed_ = 0;
  State state_ = State::kFilling;
  double line_ = 0;  // C: frame f leaves at (f - C) / rate
  double depth_ = 0;
  bool depthKnown_ = false;
  // The depth told, and one that differs from it by a millisecond or more, since when.
  double steadyDepth_ = 0;
  double changingDepth_ = 0;
  double changingSince_ = 0;
  // The run of blocks the device takes back to back after a start: from frame `fillFrame_`,
  // `fillFrames_` frames so far. At its very start, until it first waits for room, it has shown
  // nothing of playing.
  double fillFrame_ = 0;
  double fillFrames_ = 0;
  double fillAt_ = 0;
  bool everWaited_ = false;
  // It ran dry (or stood) with D unknown: the callback that showed it, and what it showed.
  bool stoodOrDry_ = false;
  double stoodShows_ = 0;
  double startFill_ = 0;  // what it took at its very start
  // Blocks that came late while it filled up after its start: the frames handed before each,
  // and when it came.
  std::array<Pin, 4> late_{};
  std::size_t lateCount_ = 0;
  double settleFrom_ = 0;
  int settleWakes_ = 0;
  double settleBest_ = 0;  // the most D the wake-ups after the first two show
  // It had played at most `ceilingFrame_` at `ceilingAt_`, and no faster than it can since.
  double ceilingFrame_ = 0;
  double ceilingAt_ = 0;
  Pin startPin_{};  // where it last started while D was not known
  bool askPending_ = false;
  double askAt_ = 0;
  double lastHanded_ = 0;
  // The last wake-ups, the newest at `wakeCount_ - 1`; those of a fill show nothing of C.
  std::array<Wake, 64> wakes_{};
  std::size_t wakeCount_ = 0;
  std::size_t spanFrom_ = 0;  // wake-ups before this one belong to a line that ended
  Wake newest_{};             // the newest wake-up, fill or not
  double wakeFrames_ = 0;
  double wakeLate_ = 0;  // how late the newest wake-up came, against the span
  std::uint64_t reported_ = 0;
};

}  // namespace backend
