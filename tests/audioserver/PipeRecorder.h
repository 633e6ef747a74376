// A reader of PulseAudio's pipe sink that takes the sink's output at a steady pace, as a sound
// card would: every block is read at its own moment of the steady clock, so the frames read are
// the frames heard at that moment. The pipe is made two pages: the sink writes a page whenever
// one is free, so a page (1024 frames) is always in hand, as a card's buffer holds what the
// server wrote ahead. The sink's thread then has a page's time to write the next, and a reader
// that wakes late finds its block waiting: it was the reader that was late, not the sound.
//
// A card plays a block's first frame when it takes the block, and the rest over the block's
// time: a block known to have lain in the pipe when due is marked then, exactly; one not known
// to is marked when the read returned, up to half a block late (0.73 ms at 44.1 kHz) where it
// is in time. A block that was not there in time says the sound stood.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audioserver/PacedMarks.h"
#include "audioserver/Recording.h"

namespace audioserver {

class PipeRecorder {
 public:
  static constexpr int kBlockFrames = 64;  // frames a read takes

  // Reading has begun when this returns; empty, with the reason, when it cannot. Room for
  // `seconds` is made at once: growing the recording on the way would hold the reader up.
  static std::unique_ptr<PipeRecorder> Start(const std::string& fifo, int rate, double seconds,
                                             std::string& why);
  ~PipeRecorder();
  PipeRecorder(const PipeRecorder&) = delete;
  PipeRecorder& operator=(const PipeRecorder&) = delete;

  Recording Finish();

  // The sink counts a block as played once the reader took it, while the card plays it over the
  // block's time: the sink's own figures (`sinks`, at `rate`, as its monitor reports them),
  // taken at any moment, are ahead of the card's sound by half a block on average and within
  // half a block of that. Puts them where the card's sound is on average, that far uncertain.
  static void CountAsTheCardPlays(Recording& sinks, int rate);

 private:
  PipeRecorder() = default;
  void Read();

  int fd_ = -1;
  std::mutex mutex_;  // guards rec_ against the reading thread
  Recording rec_;
  std::unique_ptr<PacedMarks> paced_;
  double worstLateMs_ = 0;
  bool realtime_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace audioserver
