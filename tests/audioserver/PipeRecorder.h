// A reader of PulseAudio's pipe sink that takes the sink's output at a steady pace, as a sound
// card would: every block is read at its own moment of the steady clock, so the frames read are
// the frames heard at that moment. The pipe is made two pages: the sink writes a page whenever
// one is free, so a page (1024 frames) is always in hand, as a card's buffer holds what the
// server wrote ahead. The sink's thread then has a page's time to write the next, and a reader
// that wakes late finds its block waiting: it was the reader that was late, not the sound.
//
// Uncertainty: a block of 64 frames is read at once, and its middle is taken as heard at the
// moment the read returned (or was due, where the block was there in time): within half a
// block (0.73 ms at 44.1 kHz). A block that was not there in time says the sound stood.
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
  // Reading has begun when this returns; empty, with the reason, when it cannot. Room for
  // `seconds` is made at once: growing the recording on the way would hold the reader up.
  static std::unique_ptr<PipeRecorder> Start(const std::string& fifo, int rate, double seconds,
                                             std::string& why);
  ~PipeRecorder();
  PipeRecorder(const PipeRecorder&) = delete;
  PipeRecorder& operator=(const PipeRecorder&) = delete;

  Recording Finish();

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
