/*
 * Records the null sink's monitor as mono float samples and, on a second thread, pairs
 * steady-clock moments with the fractional frame then leaving the sink. Start connects a threaded
 * PulseAudio main loop, waits for the context, reads the monitor's rate, opens a record stream at
 * that rate and starts the poll thread. OnRead runs on the loop's thread and appends samples under
 * `mutex_`, while Poll takes the loop lock for each timing request and appends marks under
 * `mutex_`. Finish stops the poller and moves the recording out with both the loop lock and
 * `mutex_` held; the destructor joins the poller before it tears down the stream, the context and
 * the loop.
 */
#include "audioserver/PulseRecorder.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace audioserver {

// Nanoseconds of the steady clock since its epoch: the one time base for marks and held questions
// here and in ServerQuestions.
std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

struct Waiter {
  pa_threaded_mainloop* loop;
  int result = -1;
};

// Wakes whoever sits in pa_threaded_mainloop_wait, so that the waiting code checks its state
// again; callbacks on the loop's thread call it on each change.
void Signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// Runs `op` to its end with the loop locked.
void Await(pa_threaded_mainloop* loop, pa_operation* op) {
  // A null operation means the request could not be sent at all. The caller must hold the loop
  // lock; each wait releases it, so the loop thread can run the callback that signals.
  if (!op) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  pa_operation_unref(op);
}

}  // namespace

// Each early return drops `r`, whose destructor frees whatever of the stream, context and loop was
// made so far.
std::unique_ptr<PulseRecorder> PulseRecorder::Start(const std::string& server, std::string& why) {
  std::unique_ptr<PulseRecorder> r(new PulseRecorder);
  r->loop_ = pa_threaded_mainloop_new();
  r->context_ = pa_context_new(pa_threaded_mainloop_get_api(r->loop_), "audioserver recorder");
  // The loop goes in as the callback's user data, so every context state change wakes the wait in
  // the loop below.
  pa_context_set_state_callback(
      r->context_,
      [](pa_context*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); }, r->loop_);
  if (pa_context_connect(r->context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    why = std::string("recorder: ") + pa_strerror(pa_context_errno(r->context_));
    return nullptr;
  }
  // The loop thread has to run before the lock-and-wait below, for the connection only makes
  // progress on that thread.
  pa_threaded_mainloop_start(r->loop_);
  pa_threaded_mainloop_lock(r->loop_);
  for (;;) {
    const auto state = pa_context_get_state(r->context_);
    if (state == PA_CONTEXT_READY) break;
    // A state that is not good means failed or terminated; every return after the lock is taken
    // unlocks first.
    if (!PA_CONTEXT_IS_GOOD(state)) {
      why = std::string("recorder: ") + pa_strerror(pa_context_errno(r->context_));
      pa_threaded_mainloop_unlock(r->loop_);
      return nullptr;
    }
    pa_threaded_mainloop_wait(r->loop_);
  }
  // The monitor's own rate, so nothing is resampled on the way to us.
  struct Info {
    pa_threaded_mainloop* loop;
    int rate = 0;
  } info{r->loop_};
  // The callback comes once with the source and `eol` 0, then once more to end the list. `rate` is
  // set only on the first. Where there is no such source, it comes with no info, and `rate` stays
  // 0.
  Await(r->loop_, pa_context_get_source_info_by_name(
                      r->context_, "out.monitor",
                      [](pa_context*, const pa_source_info* i, int eol, void* p) {
                        auto* in = static_cast<Info*>(p);
                        if (i && eol == 0) in->rate = static_cast<int>(i->sample_spec.rate);
                        Signal(in->loop);
                      },
                      &info));
  if (info.rate == 0) {
    why = "recorder: the server has no out.monitor";
    pa_threaded_mainloop_unlock(r->loop_);
    return nullptr;
  }
  r->rec_.rate = info.rate;
  // Float32, one channel: each frame is sizeof(float) bytes, which OnRead's sample count and
  // Poll's division of the write index rely on.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(info.rate), 1};
  r->stream_ = pa_stream_new(r->context_, "reference", &spec, nullptr);
  pa_stream_set_state_callback(
      r->stream_, [](pa_stream*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); },
      r->loop_);
  pa_stream_set_read_callback(r->stream_, &PulseRecorder::OnRead, r.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // About 25 ms of audio per fragment, e.g. at 48000 Hz 1200 frames of 4 bytes, 4800 bytes. With
  // ADJUST_LATENCY the server sizes the source's latency to it; maxlength -1 leaves the server's
  // default.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(25000, &spec));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_START_UNMUTED);
  if (pa_stream_connect_record(r->stream_, "out.monitor", &attr, flags) < 0) {
    why = std::string("recorder: ") + pa_strerror(pa_context_errno(r->context_));
    pa_threaded_mainloop_unlock(r->loop_);
    return nullptr;
  }
  for (;;) {
    const auto state = pa_stream_get_state(r->stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      why = std::string("recorder: ") + pa_strerror(pa_context_errno(r->context_));
      pa_threaded_mainloop_unlock(r->loop_);
      return nullptr;
    }
    pa_threaded_mainloop_wait(r->loop_);
  }
  pa_threaded_mainloop_unlock(r->loop_);
  // Room for 40 s of samples up front, e.g. 1,920,000 floats at 48000 Hz, so OnRead's inserts
  // under `mutex_` seldom reallocate.
  r->rec_.samples.reserve(static_cast<std::size_t>(info.rate) * 40);
  // The poller holds a raw pointer; the destructor and Finish join it before anything it uses goes
  // away.
  r->poller_ = std::thread([p = r.get()] { p->Poll(); });
  return r;
}

// Order matters: the poller takes the loop lock, so it is joined first. The loop is stopped before
// the stream and context are disconnected, so no callback runs during teardown, and it is freed
// last.
PulseRecorder::~PulseRecorder() {
  stop_ = true;
  if (poller_.joinable()) poller_.join();
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (stream_) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

// Runs on the loop thread with the loop lock held and drains every fragment now readable. A peek
// with null data but a length is a hole; a length of 0 ends the loop.
void PulseRecorder::OnRead(pa_stream* s, size_t, void* self) {
  auto* r = static_cast<PulseRecorder*>(self);
  const void* data = nullptr;
  size_t n = 0;
  while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) {
    {
      std::lock_guard<std::mutex> lock(r->mutex_);
      const auto* f = static_cast<const float*>(data);
      // E.g. 4800 bytes give 1200 samples.
      const size_t count = n / sizeof(float);
      // A hole is frames the server had none for: silence, but it counts.
      if (f)
        r->rec_.samples.insert(r->rec_.samples.end(), f, f + count);
      else
        r->rec_.samples.insert(r->rec_.samples.end(), count, 0.0f);
      // Counts holes too, so it matches the server's read index, which Poll compares while holding
      // the loop lock that OnRead also runs under.
      r->bytesRead_ += static_cast<std::int64_t>(n);
    }
    // Dropped only after the copy, outside `mutex_`.
    pa_stream_drop(s);
  }
}

void PulseRecorder::Poll() {
  // `rec_.rate` is set in Start before this thread begins and does not change after.
  const double rate = rec_.rate;
  while (!stop_) {
    pa_threaded_mainloop_lock(loop_);
    // `before` and `after` bracket the whole request, waiting for the reply included.
    const std::int64_t before = SteadyNs();
    Await(loop_,
          pa_stream_update_timing_info(
              stream_,
              [](pa_stream*, int, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); },
              loop_));
    const std::int64_t after = SteadyNs();
    const pa_timing_info* t = pa_stream_get_timing_info(stream_);
    // Without timing info, or with an unreliable write index, this round takes no mark and adds
    // nothing to the sums.
    if (t && !t->write_index_corrupt) {
      // Where the server says when it took its figures, that is the moment (its clock is the
      // wall clock, read here against the steady one); otherwise the middle of the round trip.
      std::int64_t at = (before + after) / 2;
      // How long the server held the question: to its stamp where it has one that lies within
      // the round trip, else the whole round trip.
      std::int64_t heldNs = after - before;
      if (t->synchronized_clocks) {
        timespec wall{}, steady{};
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &steady);
        // Realtime less monotonic now. The server's stamp is wall-clock microseconds, so
        // subtracting the offset puts it on the monotonic clock, which is what steady_clock reads
        // on Linux.
        const std::int64_t offset =
            (wall.tv_sec - steady.tv_sec) * 1'000'000'000LL + (wall.tv_nsec - steady.tv_nsec);
        at = (t->timestamp.tv_sec * 1'000'000LL + t->timestamp.tv_usec) * 1000 - offset;
        // A stamp outside its round trip stays as the mark's time but is counted in `outside_`,
        // which later widens `markUncertaintyMs`; `heldNs` then stays the whole round trip.
        if (at < before || at > after)
          ++outside_;
        else
          heldNs = at - before;
      }
      // Frames written, plus the source latency, less the sink latency, in frames. E.g. write
      // index 480000 bytes is 120000 frames; source 10000 us, sink 25000 us at 48000 Hz gives
      // 120000 - 720 = 119280.
      const double heard =
          static_cast<double>(t->write_index) / sizeof(float) +
          (static_cast<double>(t->source_usec) - static_cast<double>(t->sink_usec)) * rate / 1e6;
      // Atomic, for WaitForSinkLatencyBelow reads it from another thread.
      sinkLatencyMs_ = static_cast<double>(t->sink_usec) / 1000;
      sinkUsecSum_ += static_cast<double>(t->sink_usec);
      sourceUsecSum_ += static_cast<double>(t->source_usec);
      maxSinkUsec_ = std::max(maxSinkUsec_, static_cast<double>(t->sink_usec));
      maxSourceUsec_ = std::max(maxSourceUsec_, static_cast<double>(t->source_usec));
      // The sums and maxima above are touched only by this thread until Finish joins it; the lock
      // is for `rec_`, which OnRead also writes.
      std::lock_guard<std::mutex> lock(mutex_);
      rec_.marks.push_back({at, heard});
      longestHeldMs_ = std::max(longestHeldMs_, static_cast<double>(heldNs) / 1e6);
      // E.g. with `kHeldQuestionMs` at 4, a 4.5 ms hold is noted as the span from `before` to
      // `after`.
      if (static_cast<double>(heldNs) > kHeldQuestionMs * 1e6)
        rec_.heldQuestions.emplace_back(before, after);
      worstRoundTripMs_ = std::max(worstRoundTripMs_, (after - before) / 1e6);
      if (!t->read_index_corrupt && t->read_index != bytesRead_) ++indexMismatches_;
    }
    pa_threaded_mainloop_unlock(loop_);
    // Sleeps with the loop unlocked, so OnRead can run; marks come about every 2 ms plus the round
    // trip.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Checks the atomic latency every 10 ms. It starts at 1e9, so until the first mark it never counts
// as below `ms`.
bool PulseRecorder::WaitForSinkLatencyBelow(double ms, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (sinkLatencyMs_ >= ms) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The poller is joined first; the loop lock then keeps OnRead from appending while `rec_` is read
// and moved out.
Recording PulseRecorder::Finish() {
  stop_ = true;
  if (poller_.joinable()) poller_.join();
  pa_threaded_mainloop_lock(loop_);
  std::lock_guard<std::mutex> lock(mutex_);
  // The server's stamp is to the microsecond; without it, half the round trip.
  rec_.markUncertaintyMs = outside_ == 0 && !rec_.marks.empty() ? 0.05 : worstRoundTripMs_ / 2;
  rec_.notes = "PulseAudio-protocol monitor recorder at " + std::to_string(rec_.rate) +
               " Hz; worst timing round trip " + std::to_string(worstRoundTripMs_) + " ms";
  if (!rec_.marks.empty()) {
    // Only rounds that took a mark added to the sums, so the mark count is the right divisor.
    const double n = static_cast<double>(rec_.marks.size());
    rec_.notes += "; sink latency " + std::to_string(sinkUsecSum_ / n / 1000) + " ms on average (" +
                  std::to_string(maxSinkUsec_ / 1000) + " at most), source latency " +
                  std::to_string(sourceUsecSum_ / n / 1000) + " ms (" +
                  std::to_string(maxSourceUsec_ / 1000) + " at most)";
  }
  // snprintf cuts the text at 120 bytes if it runs longer.
  char held[120];
  std::snprintf(held, sizeof held, "; %zu questions held over %g ms (longest %.2f ms)",
                rec_.heldQuestions.size(), kHeldQuestionMs, longestHeldMs_);
  rec_.notes += held;
  if (outside_ > 0)
    rec_.notes += "; " + std::to_string(outside_) + " server stamps outside their round trip";
  if (indexMismatches_ > 0)
    rec_.notes +=
        "; read index differed from the bytes read " + std::to_string(indexMismatches_) + " times";
  Recording out = std::move(rec_);
  pa_threaded_mainloop_unlock(loop_);
  return out;
}

}  // namespace audioserver
