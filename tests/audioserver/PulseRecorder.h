// A recorder on the null sink's monitor over the PulseAudio protocol. The reference for what is
// heard: it asks the server for the record stream's timing about every 2 ms; the frame leaving
// the sink at that moment is the stream's write index plus what the monitor has taken but not
// yet written (the source latency), less what the sink holds before the speaker (the sink
// latency). The moment is the server's own stamp of its figures (to the microsecond), or where
// it has none, the middle of the request's round trip.
//
// Uncertainty: on PulseAudio's pipe sink read at a steady pace it agrees with the reader within
// 0.1 ms on average (sd 0.3 ms). On a null sink it does not: there nothing consumes the output,
// and the monitor's timing and the sink's playback timing differ by several milliseconds, for a
// plain libpulse client as for the player.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audioserver/Recording.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace audioserver {

class PulseRecorder {
 public:
  // Recording has begun when this returns; empty, with the reason, when it cannot.
  static std::unique_ptr<PulseRecorder> Start(const std::string& server, std::string& why);
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  // A null sink nobody asked for a latency renders seconds ahead when it starts, and cannot take
  // that back: waits until what it holds is below `ms` (false after `seconds`), so a player
  // starts on a sink that takes its frames as it plays them.
  bool WaitForSinkLatencyBelow(double ms, double seconds);

  Recording Finish();

 private:
  PulseRecorder() = default;
  static void OnRead(pa_stream* s, size_t bytes, void* self);
  void Poll();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::mutex mutex_;  // guards rec_ against the poll thread
  Recording rec_;
  double worstRoundTripMs_ = 0;
  double longestHeldMs_ = 0;
  std::int64_t bytesRead_ = 0;
  std::int64_t indexMismatches_ = 0;
  std::int64_t outside_ = 0;
  double sinkUsecSum_ = 0, sourceUsecSum_ = 0, maxSinkUsec_ = 0, maxSourceUsec_ = 0;
  std::atomic<double> sinkLatencyMs_{1e9};
  std::atomic<bool> stop_{false};
  std::thread poller_;
};

}  // namespace audioserver
