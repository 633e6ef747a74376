// What playing costs in processor time on a private PulseAudio server (started here, as the
// audio-server suite starts its own): our audio device alone, playing a tone, against a plain
// client of the same latency and request size (pacat, which asks the server for nothing but
// frames), and what the server spends on each. Baseline: the plain client, measured in the same
// run. Printed, never asserted: the figures depend on the machine.
//
// MORVANE_BENCH_AUDIO_SECONDS sets how long each is measured (10 s by default).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "audioserver/AudioServers.h"
#include "platform/backend/PulseAudioDevice.h"

namespace {

using audioserver::PulseAudioServer;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;

double MeasureSeconds() {
  const char* s = std::getenv("MORVANE_BENCH_AUDIO_SECONDS");
  const double v = s ? std::atof(s) : 0;
  return v > 0 ? v : 10;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return NAN;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor time of a whole process, all its threads, to the nanosecond.
double ProcessCpuSeconds(pid_t pid) {
  clockid_t clock{};
  if (clock_getcpuclockid(pid, &clock) != 0) return NAN;
  return CpuSeconds(clock);
}

// Processor time of one thread of this process. Threads libpulse starts have no pthread handle
// here, so the clock is named the way the kernel numbers per-thread clocks (what
// pthread_getcpuclockid gives for a handle): the tid, inverted, shifted past the clock type.
double ThreadCpuSeconds(pid_t tid) {
  const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
  return CpuSeconds(clock);
}

std::set<pid_t> OurThreads() {
  std::set<pid_t> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.insert(static_cast<pid_t>(std::atoi(e->d_name)));
    closedir(d);
  }
  return tids;
}

// The server's process: the peer of a connection to its socket.
pid_t PeerOf(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
  pid_t pid = -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
    pid = cred.pid;
  close(fd);
  return pid;
}

struct Server {
  std::unique_ptr<PulseAudioServer> server;
  pid_t pid = -1;
  std::string why;
};

Server& TheServer() {
  static Server s = [] {
    Server made;
    made.server = PulseAudioServer::Start(48000, made.why);
    if (made.server) {
      made.pid = PeerOf(made.server->PulseServer().substr(5));
      if (made.pid <= 0) made.why = "the server's process could not be found";
      // Our own device is a client in this process: it finds the server as a client would.
      for (const auto& [key, value] : made.server->ClientEnvironment()) {
        if (value.empty())
          unsetenv(key.c_str());
        else
          setenv(key.c_str(), value.c_str(), 1);
      }
    }
    return made;
  }();
  return s;
}

// Shares of one core, measured over the same span.
struct Shares {
  double server = NAN, client = NAN, audioThreads = NAN;
};
std::map<std::string, Shares> g_results;

void Report(benchmark::State& state, const std::string& name, const Shares& s, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["server_%core"] = s.server * 100;
  state.counters["client_%core"] = s.client * 100;
  if (!std::isnan(s.audioThreads)) state.counters["audio_threads_%core"] = s.audioThreads * 100;
  g_results[name] = s;
}

void BM_Baseline_ServerIdle(benchmark::State& state) {
  Server& s = TheServer();
  if (s.pid <= 0) return state.SkipWithError(s.why.c_str());
  for (auto _ : state) {
    const double seconds = MeasureSeconds();
    const double before = ProcessCpuSeconds(s.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Shares shares;
    shares.server = (ProcessCpuSeconds(s.pid) - before) / seconds;
    shares.client = 0;
    Report(state, "idle", shares, seconds);
  }
}

void BM_Baseline_PlainClient(benchmark::State& state) {
  Server& s = TheServer();
  if (s.pid <= 0) return state.SkipWithError(s.why.c_str());
  for (auto _ : state) {
    // Silence from /dev/zero, at the device's latency and request size.
    const std::string log = s.server->Folder() + "/pacat.log";
    auto pacat = audioserver::ChildProcess::Start(
        {"pacat", "--latency-msec=50", "--process-time-msec=10", "--rate=44100", "--channels=2",
         "--format=s16le", "/dev/zero"},
        s.server->ClientEnvironment(), log);
    if (!pacat) return state.SkipWithError("pacat cannot be run");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // connected and playing
    if (!pacat->Running())
      return state.SkipWithError(("pacat ended: " + audioserver::ReadFile(log)).c_str());
    const double seconds = MeasureSeconds();
    const double server = ProcessCpuSeconds(s.pid), client = ProcessCpuSeconds(pacat->Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Shares shares;
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    shares.server = (ProcessCpuSeconds(s.pid) - server) / span;
    shares.client = (ProcessCpuSeconds(pacat->Pid()) - client) / span;
    Report(state, "plain", shares, span);
  }
}

void BM_OurDevice(benchmark::State& state) {
  Server& s = TheServer();
  if (s.pid <= 0) return state.SkipWithError(s.why.c_str());
  for (auto _ : state) {
    const std::set<pid_t> before = OurThreads();
    std::atomic<double> phase{0};
    std::string why;
    auto dev = backend::PulseAudioDevice::Open(
        kRate,
        [&](std::int16_t* out, int frames) {
          double p = phase.load();
          for (int i = 0; i < frames; ++i) {
            out[2 * i] = out[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(p));
            p += 2 * M_PI * 440 / kRate;
          }
          phase.store(std::fmod(p, 2 * M_PI));
        },
        why);
    if (!dev) return state.SkipWithError(why.c_str());
    std::set<pid_t> audio;
    for (pid_t tid : OurThreads())
      if (!before.count(tid)) audio.insert(tid);
    // Playing, and past the device's first half second, when it asks more often.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto threadsCpu = [&] {
      double sum = 0;
      for (pid_t tid : audio) sum += ThreadCpuSeconds(tid);
      return sum;
    };
    const double seconds = MeasureSeconds();
    const double server = ProcessCpuSeconds(s.pid), client = ProcessCpuSeconds(getpid()),
                 threads = threadsCpu();
    const auto start = Clock::now();
    // The game reads the position once a frame or so.
    for (auto t = start; t - start < std::chrono::duration<double>(seconds);) {
      t += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(t);
      benchmark::DoNotOptimize(dev->FramesPlayed());
    }
    Shares shares;
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    shares.server = (ProcessCpuSeconds(s.pid) - server) / span;
    shares.client = (ProcessCpuSeconds(getpid()) - client) / span;
    shares.audioThreads = (threadsCpu() - threads) / span;
    state.counters["underruns"] = dev->Underruns();
    state.counters["audio_threads"] = static_cast<double>(audio.size());
    Report(state, "ours", shares, span);
  }
}

BENCHMARK(BM_Baseline_ServerIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Baseline_PlainClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OurDevice)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void PrintRatios() {
  if (!g_results.count("plain") || !g_results.count("ours")) return;
  const Shares& plain = g_results["plain"];
  const Shares& ours = g_results["ours"];
  std::printf(
      "\nPulseAudio, one core = 100 %%:\n"
      "  %-34s server %6.2f %%   client %6.2f %%\n"
      "  %-34s server %6.2f %%   client %6.2f %%   (audio threads %6.2f %%)\n",
      "plain client (pacat, 50 ms / 10 ms)", plain.server * 100, plain.client * 100, "our device",
      ours.server * 100, ours.client * 100, ours.audioThreads * 100);
  if (g_results.count("idle"))
    std::printf("  %-34s server %6.2f %%\n", "nothing playing", g_results["idle"].server * 100);
  std::printf(
      "  server for our device / for the plain client: %.2fx\n"
      "  our process / the plain client's:             %.2fx\n"
      "  our audio threads:                            %.2f %% of a core\n",
      ours.server / plain.server, ours.client / plain.client, ours.audioThreads * 100);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
