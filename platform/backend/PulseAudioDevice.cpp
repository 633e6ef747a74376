#include "platform/backend/PulseAudioDevice.h"

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace backend {

namespace {

// The whole way from our write to the sink's output. With every core busy a plain thread may
// wait several milliseconds for the processor, and a block of the mixer may decode music; 50 ms
// leaves it well over 30 ms to do both before the sink runs dry, at PipeWire's usual quanta too
// (a forced quantum larger than that makes the server raise it).
constexpr pa_usec_t kLatencyUsec = 50000;
// How much the server asks for at a time: small enough that a request never empties the buffer
// by much, large enough that the mixer is not woken needlessly often.
constexpr pa_usec_t kRequestUsec = 10000;
// How often we ask the server something. Once an answer is overdue the count stands (see
// StreamClock), so the gap from one answer to the next question, plus the time an answer may
// take, is how far a stall can put the count ahead of the sound; up to 4 ms keeps that within
// 5 ms. libpulse's main loop waits in whole milliseconds, so the gaps come out as 3 or 4 ms and
// a little.
constexpr pa_usec_t kAskGapMinUsec = 2000;
constexpr pa_usec_t kAskGapMaxUsec = 4000;
// On PulseAudio itself most questions ask only whether the server runs (its memory statistics,
// which its main thread answers alone, for a few microseconds of its processor). Timing costs it
// far more: a question for it wakes two of its threads, about 60 to 80 us. So timing is asked
// for only when this long has passed since the last time: its reports are the sound itself, and
// one every few milliseconds keeps the count on it. A stall of its sink alone (its main thread
// answering on) is then seen at the next question for timing, up to about 11 ms on; a stall of
// the whole server, within a question's gap.
// The gaps between questions are drawn at random: at gaps that keep step with the server's cycles
// the reports would fall at the same point of each of PipeWire's cycles, and the lowest of them,
// which the count follows, would stay milliseconds after a cycle's start; at random some fall
// just before it.
constexpr pa_usec_t kTimingGapUsec = 7000;
// An answer to whether the server runs that took this long may come from a server that stood
// meanwhile: timing is asked at once, to see where the sound went on.
constexpr std::chrono::microseconds kSlowAnswer{1000};
// For a while after the stream starts we ask about once a millisecond: until a second of reports
// has come, few of them fall close before a cycle's start, and the count may follow the lowest
// of a few that are milliseconds ahead of the sound. A few hundred questions, once.
constexpr pa_usec_t kAskOftenForUsec = 500000;
constexpr pa_usec_t kAskOftenGapMinUsec = 500;
constexpr pa_usec_t kAskOftenGapMaxUsec = 1500;
// How long an unanswered question holds back the next.
constexpr std::chrono::milliseconds kGiveUpAnswer{100};
// How often the server's thread looks whether the stream wants frames, besides its requests:
// while starting (the server may ask before we render), and as a safety net after.
constexpr pa_usec_t kTickUsec = 2000;
constexpr pa_usec_t kPlayingTickUsec = 100000;
constexpr double kConnectSeconds = 3.0;
constexpr int kNothingBlock = 512;  // frames rendered at a time once the server is gone

std::string ErrorOf(pa_context* c) { return c ? pa_strerror(pa_context_errno(c)) : "no memory"; }

struct ServerFacts {
  std::string name, version, sink;
  std::uint32_t sinkRate = 0;
  bool done = false;
};

}  // namespace

PulseAudioDevice::PulseAudioDevice(int rate, AudioRenderFn render)
    : rate_(rate), render_(std::move(render)), clock_(rate, 4) {
  if (const char* trace = std::getenv("MORVANE_CLOCK_TRACE"); trace && *trace)
    clock_.TraceTo(trace);
}

PulseAudioDevice::~PulseAudioDevice() { Shutdown(); }

std::shared_ptr<PulseAudioDevice> PulseAudioDevice::Open(int rate, AudioRenderFn render,
                                                         std::string& why) {
  std::shared_ptr<PulseAudioDevice> dev(new PulseAudioDevice(rate, std::move(render)));
  if (!dev->Start(why)) return nullptr;
  return dev;
}

template <typename Done>
bool PulseAudioDevice::WaitFor(Done done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // The tick wakes us every few milliseconds.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pa_threaded_mainloop_wait(loop_);
  }
  return true;
}

bool PulseAudioDevice::Start(std::string& why) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) {
    why = "no memory for libpulse's main loop";
    return false;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Morvane");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "game");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Morvane", props);
  pa_proplist_free(props);
  if (!context_) {
    why = "no memory for a libpulse context";
    return false;
  }
  pa_context_set_state_callback(context_, &OnContextState, this);
  // Never start a server of our own: where none runs, SDL plays.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    why = "no PulseAudio server: " + ErrorOf(context_);
    return false;
  }
  if (pa_threaded_mainloop_start(loop_) < 0) {
    why = "libpulse's main loop did not start";
    return false;
  }
  pa_threaded_mainloop_lock(loop_);
  struct Unlocker {
    pa_threaded_mainloop* loop;
    ~Unlocker() { pa_threaded_mainloop_unlock(loop); }
  } unlocker{loop_};
  tick_ = pa_context_rttime_new(context_, pa_rtclock_now() + kTickUsec, &OnTick, this);

  const bool settled = WaitFor(
      [&] {
        const pa_context_state_t s = pa_context_get_state(context_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      kConnectSeconds);
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    why = "no PulseAudio server: " +
          (settled ? ErrorOf(context_) : std::string("no answer within 3 s"));
    return false;
  }

  ServerFacts facts;
  auto onServer = [](pa_context*, const pa_server_info* info, void* p) {
    auto* f = static_cast<ServerFacts*>(p);
    if (info) {
      f->name = info->server_name ? info->server_name : "";
      f->version = info->server_version ? info->server_version : "";
    }
    f->done = true;
  };
  if (pa_operation* op = pa_context_get_server_info(context_, onServer, &facts)) {
    pa_operation_unref(op);
    WaitFor([&] { return facts.done; }, kConnectSeconds);
  }

  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16NE;
  spec.rate = static_cast<std::uint32_t>(rate_);
  spec.channels = 2;
  stream_ = pa_stream_new(context_, "Music and sounds", &spec, nullptr);
  if (!stream_) {
    why = "PulseAudio server refused a stream: " + ErrorOf(context_);
    return false;
  }
  pa_stream_set_state_callback(stream_, &OnStreamState, this);
  pa_stream_set_write_callback(stream_, &OnWrite, this);
  pa_stream_set_underflow_callback(stream_, &OnUnderflow, this);
  pa_stream_set_started_callback(stream_, &OnStarted, this);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kLatencyUsec, &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);  // the whole buffer: after a dropout too
  attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUsec, &spec));
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // The sink's own latency counts in the target, so the total is what we asked for. Neither
  // libpulse's interpolation nor its automatic timing updates: the count comes from our own
  // questions only, and libpulse's are questions to the server besides ours (without them the
  // server spends about a fifth less on our stream).
  if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                 nullptr) < 0) {
    why = "PulseAudio server refused a stream: " + ErrorOf(context_);
    return false;
  }
  WaitFor(
      [&] {
        const pa_stream_state_t s = pa_stream_get_state(stream_);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
      },
      kConnectSeconds);
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
    why = "PulseAudio server refused a stream: " + ErrorOf(context_);
    return false;
  }

  facts.done = false;
  auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* p) {
    auto* f = static_cast<ServerFacts*>(p);
    if (info) {
      f->sink = info->name ? info->name : "";
      f->sinkRate = info->sample_spec.rate;
    }
    if (eol) f->done = true;
  };
  if (pa_operation* op = pa_context_get_sink_info_by_index(
          context_, pa_stream_get_device_index(stream_), onSink, &facts)) {
    pa_operation_unref(op);
    WaitFor([&] { return facts.done; }, kConnectSeconds);
  }
  const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
  const std::uint32_t tlength = got ? got->tlength : attr.tlength;
  const std::uint32_t minreq = got ? got->minreq : attr.minreq;
  // The sink's share of the latency, which the server sets for our stream.
  pa_usec_t sinkUsec = 0;
  if (pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr)) {
    WaitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kConnectSeconds);
    pa_operation_unref(op);
    if (const pa_timing_info* t = pa_stream_get_timing_info(stream_))
      sinkUsec = t->configured_sink_usec;
  }

  why = "PulseAudio protocol server '" + facts.name + " " + facts.version + "', sink '" +
        facts.sink + "' at " + std::to_string(facts.sinkRate) + " Hz, latency " +
        std::to_string((pa_bytes_to_usec(tlength, &spec) + sinkUsec + 500) / 1000) +
        " ms (buffer " + std::to_string(pa_bytes_to_usec(tlength, &spec) / 1000) + " ms, sink " +
        std::to_string(sinkUsec / 1000) + " ms, requests of " +
        std::to_string(pa_bytes_to_usec(minreq, &spec) / 1000) + " ms)";
  // PipeWire's PulseAudio service answers timing from its own figures at no more cost than
  // anything else, and its graph may stand while the service answers on: there every question
  // asks for timing, which shows such a stand within a question's gap.
  askRunning_ = facts.name.find("PipeWire") == std::string::npos;
  if (!askRunning_) clock_.TakesWholeQuanta();
  // The server may have asked for frames already; the first tick, at once, hands them over on
  // the server's thread, where every block is rendered from now on.
  rendering_ = true;
  if (tick_) pa_context_rttime_restart(context_, tick_, pa_rtclock_now());
  askingSince_ = pa_rtclock_now();
  timingNext_ = true;
  askTime_ = pa_context_rttime_new(context_, askingSince_, &OnAskTime, this);
  return true;
}

void PulseAudioDevice::Shutdown() {
  if (loop_) {
    pa_threaded_mainloop_lock(loop_);
    rendering_ = false;
    for (pa_time_event** event : {&tick_, &askTime_}) {
      if (*event) pa_threaded_mainloop_get_api(loop_)->time_free(*event);
      *event = nullptr;
    }
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_started_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(nothingMutex_);
    closing_ = true;
  }
  nothingCv_.notify_all();
  if (nothing_.joinable()) nothing_.join();
}

std::uint64_t PulseAudioDevice::FramesPlayed() const {
  return clock_.Played(std::chrono::steady_clock::now());
}

void PulseAudioDevice::OnContextState(pa_context* c, void* self) {
  auto* dev = static_cast<PulseAudioDevice*>(self);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && dev->rendering_) dev->ServerLost();
  pa_threaded_mainloop_signal(dev->loop_, 0);
}

void PulseAudioDevice::OnStreamState(pa_stream* s, void* self) {
  auto* dev = static_cast<PulseAudioDevice*>(self);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && dev->rendering_) dev->ServerLost();
  pa_threaded_mainloop_signal(dev->loop_, 0);
}

void PulseAudioDevice::OnWrite(pa_stream*, std::size_t bytes, void* self) {
  static_cast<PulseAudioDevice*>(self)->Fill(bytes);
}

void PulseAudioDevice::OnUnderflow(pa_stream* s, void* self) {
  ++static_cast<PulseAudioDevice*>(self)->underruns_;
  OnStarted(s, self);
}

void PulseAudioDevice::OnStarted(pa_stream*, void* self) {
  // The sink starts or stops playing us: fresh timing says from which frame.
  static_cast<PulseAudioDevice*>(self)->AskServer(true);
}

void PulseAudioDevice::AskServer(bool timing) {
  if (!stream_ || lost_) return;
  const auto now = std::chrono::steady_clock::now();
  const pa_usec_t at = pa_rtclock_now();
  asks_.push_back({this, now, busy_.Nanoseconds()});
  pa_operation* op = timing
                         ? pa_stream_update_timing_info(stream_, &OnTimingAnswered, &asks_.back())
                         : pa_context_stat(context_, &OnRunningAnswered, &asks_.back());
  if (op) {
    pa_operation_unref(op);
    clock_.Asked(now);
    if (timing) {
      timingAsked_ = at;
      timingNext_ = false;
    }
  } else {
    asks_.pop_back();
  }
  const bool often = at - askingSince_ < kAskOftenForUsec;
  std::uniform_int_distribution<pa_usec_t> gap(often ? kAskOftenGapMinUsec : kAskGapMinUsec,
                                               often ? kAskOftenGapMaxUsec : kAskGapMaxUsec);
  if (askTime_) pa_context_rttime_restart(context_, askTime_, at + gap(random_));
}

bool PulseAudioDevice::Asking() const {
  return !asks_.empty() && std::chrono::steady_clock::now() - asks_.back().at < kGiveUpAnswer;
}

PulseAudioDevice::Ask PulseAudioDevice::TakeAnswered(void* ask) {
  // Answers come in the order asked; a question dropped unanswered goes with the ones asked
  // before this.
  const Ask answered = *static_cast<Ask*>(ask);
  std::list<Ask>& asks = answered.device->asks_;
  while (!asks.empty() && &asks.front() != ask) asks.pop_front();
  if (!asks.empty()) asks.pop_front();
  return answered;
}

void PulseAudioDevice::OnTimingAnswered(pa_stream*, int success, void* ask) {
  const Ask answered = TakeAnswered(ask);
  PulseAudioDevice* dev = answered.device;
  if (success)
    dev->NoteTiming(answered.at);
  else
    dev->clock_.Answered(answered.at);
}

void PulseAudioDevice::OnRunningAnswered(pa_context*, const pa_stat_info* info, void* ask) {
  const Ask answered = TakeAnswered(ask);
  PulseAudioDevice* dev = answered.device;
  if (!info) {
    // A server that will not say: from now on every question asks for timing.
    dev->askRunning_ = false;
    dev->clock_.Answered(answered.at);
    return;
  }
  // When the server answered: now, less what this thread itself was late for since asking
  // (rendering, or waiting for a processor), which says nothing of the server.
  const auto now = std::chrono::steady_clock::now();
  const auto own = std::chrono::nanoseconds(
      std::max<std::int64_t>(0, dev->busy_.Nanoseconds() - answered.busyNs));
  const auto at = std::max(
      answered.at, now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(own));
  dev->clock_.Responded(answered.at, at);
  if (at - answered.at > kSlowAnswer && !dev->lost_) {
    dev->timingNext_ = true;
    if (dev->askTime_) pa_context_rttime_restart(dev->context_, dev->askTime_, pa_rtclock_now());
  }
}

void PulseAudioDevice::OnTick(pa_mainloop_api*, pa_time_event* e, const timeval*, void* self) {
  auto* dev = static_cast<PulseAudioDevice*>(self);
  pa_threaded_mainloop_signal(dev->loop_, 0);
  if (dev->rendering_ && dev->stream_ && pa_stream_get_state(dev->stream_) == PA_STREAM_READY) {
    const std::size_t wanted = pa_stream_writable_size(dev->stream_);
    if (wanted != static_cast<std::size_t>(-1) && wanted > 0) dev->Fill(wanted);
  }
  pa_context_rttime_restart(dev->context_, e,
                            pa_rtclock_now() + (dev->rendering_ ? kPlayingTickUsec : kTickUsec));
}

void PulseAudioDevice::OnAskTime(pa_mainloop_api*, pa_time_event* e, const timeval*, void* self) {
  auto* dev = static_cast<PulseAudioDevice*>(self);
  // One question at a time: a server that is slow to answer is not pressed with more (the
  // clock knows by itself when an answer is overdue). One that lost a question is asked again.
  if (dev->rendering_ && dev->stream_ && pa_stream_get_state(dev->stream_) == PA_STREAM_READY &&
      !dev->Asking()) {
    const pa_usec_t now = pa_rtclock_now();
    const bool timing = dev->timingNext_ || !dev->askRunning_ ||
                        now - dev->askingSince_ < kAskOftenForUsec ||
                        now - dev->timingAsked_ >= kTimingGapUsec;
    dev->AskServer(timing);  // sets the next time
    return;
  }
  pa_context_rttime_restart(dev->context_, e, pa_rtclock_now() + kAskGapMinUsec);
}

void PulseAudioDevice::Fill(std::size_t bytes) {
  if (!rendering_ || lost_) return;
  constexpr std::size_t kFrameBytes = 4;
  while (bytes >= kFrameBytes) {
    void* data = nullptr;
    std::size_t n = bytes;
    if (pa_stream_begin_write(stream_, &data, &n) < 0 || !data) break;
    n = std::min(n, bytes);
    n -= n % kFrameBytes;
    if (n == 0) {
      pa_stream_cancel_write(stream_);
      break;
    }
    const int frames = static_cast<int>(n / kFrameBytes);
    std::memset(data, 0, n);
    {
      std::lock_guard<std::recursive_mutex> lock(renderMutex_);
      if (render_) render_(static_cast<std::int16_t*>(data), frames);
    }
    // Counted as handed over whether or not the write goes through: the mixer has moved on.
    clock_.Written(static_cast<std::uint64_t>(frames));
    if (pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
    bytes -= n;
  }
}

void PulseAudioDevice::NoteTiming(std::chrono::steady_clock::time_point asked) {
  if (!stream_ || lost_) return;
  const pa_timing_info* info = pa_stream_get_timing_info(stream_);
  if (!info) return;
  // The server's figures are as they stood at its time stamp, taken on the system's wall clock;
  // they reach us a little later, the later the busier the machine. A stamp that is not a recent
  // wall-clock time (another clock, or the wall clock was set meanwhile) is taken as now.
  timeval now{};
  gettimeofday(&now, nullptr);
  double age = 0;
  if (pa_timeval_cmp(&now, &info->timestamp) >= 0) {
    const double seconds = static_cast<double>(pa_timeval_diff(&now, &info->timestamp)) * 1e-6;
    if (seconds < 1.0) age = seconds;
  }
  const auto at = std::chrono::steady_clock::now() -
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(age));
  // libpulse's own interpolation is not used: it runs on while the server waits for a first
  // buffer or after it ran out, which would put the count ahead of the sound.
  clock_.Timing(info->read_index, info->sink_usec, info->playing != 0, at, asked);
}

void PulseAudioDevice::ServerLost() {
  if (lost_.exchange(true)) return;
  clock_.Lost(std::chrono::steady_clock::now());
  std::lock_guard<std::mutex> lock(nothingMutex_);
  if (!closing_) nothing_ = std::thread([this] { PlayIntoNothing(); });
}

void PulseAudioDevice::PlayIntoNothing() {
  std::vector<std::int16_t> scratch(kNothingBlock * 2);
  const auto period = std::chrono::microseconds(1000000LL * kNothingBlock / rate_);
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(nothingMutex_);
  while (!closing_) {
    lock.unlock();
    std::fill(scratch.begin(), scratch.end(), std::int16_t{0});
    {
      std::lock_guard<std::recursive_mutex> render(renderMutex_);
      if (render_) render_(scratch.data(), kNothingBlock);
    }
    clock_.Written(kNothingBlock);
    next += period;
    lock.lock();
    nothingCv_.wait_until(lock, next, [this] { return closing_; });
  }
}

}  // namespace backend
