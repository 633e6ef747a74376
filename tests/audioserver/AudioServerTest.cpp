// The music's Position against what a real audio server plays, on private servers: PulseAudio
// with a null sink at 44.1 and 48 kHz, and PipeWire (WirePlumber, pipewire-pulse) at its own
// quantum and at forced ones. The player runs in a child process on the real SDL backend and
// picks its audio path as the programs do; a recorder on the sink's monitor says which frame
// left the sink when, and the recorded sound, matched against the decoded music, says which
// frame of the music that was. Each case also checks that the output is whole: one unbroken
// stretch of music at its speed, or two around a pause with nothing heard twice or lost.
//
// Only the reads the reference can judge count (see Judgement.h): where its recorder was late,
// the graph did not run evenly, or two references as exact disagree, nothing is judged, and the
// share judged is printed. A measurement the instrument or the machine spoilt (less than 95 %
// judged, or the output broken only where the machine was in trouble) is made again on fresh
// servers, three times at most; a failure of the player under a valid reference fails at once.
//
// MORVANE_AS_SECONDS sets how long each case plays (20 s by default; a long run is one case
// with a large value). Without a server to start a case skips and says why; with CI set it
// fails instead. MORVANE_AS_KEEP=1 keeps each measurement's folder under /tmp (the recording,
// its blocks, the player's positions and clock trace, the servers' logs). The servers get the
// suite's environment: with PIPEWIRE_DEBUG=mod.protocol-pulse:4 PipeWire's PulseAudio service
// logs every request and timing answer of our stream and every underrun it saw.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "audioserver/Alignment.h"
#include "audioserver/AudioServers.h"
#include "audioserver/Judgement.h"
#include "audioserver/MachineWatch.h"
#include "audioserver/Measure.h"
#include "audioserver/PipeRecorder.h"
#include "audioserver/PipeWireRecorder.h"
#include "audioserver/PlainClient.h"
#include "audioserver/Player.h"
#include "audioserver/ProcessorWatch.h"
#include "audioserver/PulseRecorder.h"
#include "audioserver/ServerQuestions.h"
#include "audioserver/ServiceFigures.h"
#include "platform/mci/MPlayer.h"
#include "platform/mci/Mp3Decoder.h"

namespace audioserver {
namespace {

// Only where a long run looks for where it went wrong; the cases' limits are in Limits.
constexpr double kWorstLimitMs = 5;
// The player's stream: the music's rate, stereo, 16 bits.
constexpr int kStreamRate = 44100;
constexpr int kStreamFrameBytes = 4;
// Position while paused against the frame to be heard next.
constexpr double kPausedOffLimitMs = 2;
const char* const kMusic = "Sound/Last Boss.mp3";

#define SKIP_OR_FAIL(why)                                                 \
  do {                                                                    \
    if (std::getenv("CI")) FAIL() << "no audio server under CI: " << why; \
    GTEST_SKIP() << why;                                                  \
  } while (0)

double CaseSeconds() {
  const char* s = std::getenv("MORVANE_AS_SECONDS");
  const double v = s ? std::atof(s) : 0;
  return v > 0 ? v : 20;
}

// Music below this (-60 dBFS) is taken for quiet, as the reference takes it.
constexpr float kQuietLevel = 1e-3f;

const std::vector<float>& Music() {
  static const std::vector<float> music = [] {
    mci::Mp3Decoder decoder(kMusic);
    std::vector<std::int16_t> stereo(static_cast<std::size_t>(decoder.Length()) * 2);
    decoder.Read(stereo.data(), static_cast<int>(decoder.Length()));
    std::vector<float> mono(static_cast<std::size_t>(decoder.Length()));
    for (std::size_t i = 0; i < mono.size(); ++i)
      mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 65536.0f;
    return mono;
  }();
  return music;
}

// How often the player started the music: once, and again after each natural end.
int Plays(const std::vector<PositionRead>& reads) {
  int plays = 0;
  for (std::size_t i = 0; i < reads.size(); ++i)
    if (reads[i].mode == mpPlaying && (i == 0 || reads[i - 1].mode == mpStopped)) ++plays;
  return plays;
}

struct Played {
  Recording rec;
  std::vector<PositionRead> reads;
  std::string playerOutput;
  // Where the machine held up an ordinary thread of the suite, the player's reading thread, or a
  // processor a thread of the player or of the server answering it was ready to run on.
  std::vector<Trouble> held;
  std::string tracePath;  // the player's clock trace
};

// The backend's line saying which path plays, for the case's summary.
std::string PathLine(const std::string& output) {
  std::istringstream in(output);
  std::string line, found;
  while (std::getline(in, line))
    if (line.find("audio") != std::string::npos || line.find("Audio") != std::string::npos) {
      found = line;
      break;
    }
  return found.empty() ? "(no line about the audio path)" : found;
}

class AudioServerTest : public ::testing::Test {
 protected:
  // Measures the case with `measure` (fresh servers each time) until a measurement is valid, at
  // most three times: a failure of the player under a valid reference ends it at once, three
  // invalid measurements in a row fail it as a machine that could not be measured.
  void MeasureUntilValid(const std::function<void(Verdict&)>& measure) {
    std::vector<Verdict> verdicts;
    for (;;) {
      Verdict v;
      measure(v);
      if (HasFatalFailure() || IsSkipped()) return;
      verdicts.push_back(v);
      if (!v.machineBreaks.empty()) std::cout << "[ MACHINE  ] " << v.machineBreaks << "\n";
      switch (AfterMeasuring(verdicts)) {
        case Next::kPassed:
          return;
        case Next::kFailed:
          for (const auto& f : v.failures) ADD_FAILURE() << f;
          return;
        case Next::kMeasureAgain:
          std::cout << "[ INVALID  ] measurement " << verdicts.size()
                    << " is no measurement of the player, measured again on fresh servers: "
                    << v.invalidWhy << "\n";
          continue;
        case Next::kUnmeasurable: {
          std::string why;
          for (std::size_t i = 0; i < verdicts.size(); ++i)
            why += "\n  " + std::to_string(i + 1) + ": " + verdicts[i].invalidWhy;
          ADD_FAILURE() << "the machine could not be measured: " << verdicts.size()
                        << " measurements in a row were invalid:" << why;
          return;
        }
      }
    }
  }

  // Plays `plan` on `server` while `finish` (the running recorder's) collects the reference;
  // `meanwhile` runs on a thread of its own from the moment the player starts.
  void PlayAndRecord(AudioServer& server, PlayPlan plan, const std::function<Recording()>& finish,
                     Played& out, const std::function<void()>& meanwhile = {}) {
    plan.file = std::filesystem::absolute(kMusic).string();
    folder_ = server.Folder();
    plan.log = server.Folder() + "/positions.bin";
    const std::string output = server.Folder() + "/player.log";
    Environment env = server.ClientEnvironment();
    env["MORVANE_BACKEND"] = "sdl";
    if (!std::getenv("SDL_VIDEODRIVER")) env["SDL_VIDEODRIVER"] = "dummy";
    // The player's clock notes every timing answer of the server: where the output broke, what
    // the server itself said of our stream then (the folder goes unless MORVANE_AS_KEEP=1).
    out.tracePath = server.Folder() + "/clock.txt";
    env["MORVANE_CLOCK_TRACE"] = out.tracePath;
    MachineWatch watch;
    auto player = ChildProcess::Start(PlayerCommand(plan), env, output);
    ASSERT_TRUE(player) << "the player could not be started";
    // The player's threads and the threads that answer it: a processor taken from one of them
    // stands the player's count, or the server's figures, while the sound goes on.
    std::vector<pid_t> watched = server.PulseProtocolPids();
    watched.push_back(player->Pid());
    ProcessorWatch processors(std::move(watched));
    std::thread side;
    if (meanwhile) side = std::thread(meanwhile);
    const auto limit = std::chrono::milliseconds(static_cast<int>(plan.seconds * 1000) + 30000);
    const int status = player->Wait(limit);
    if (side.joinable()) side.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tail reaches the monitor
    out.rec = finish();
    out.held = watch.Finish();
    const auto playerHeld = processors.Finish(MachineWatch::kHeldMs);
    out.held.insert(out.held.end(), playerHeld.begin(), playerHeld.end());
    out.playerOutput = ReadFile(output);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the player failed (status " << status << "):\n"
        << out.playerOutput;
    out.reads = ReadPlayerLog(plan.log);
    ASSERT_GT(out.reads.size(), plan.seconds * 500) << "too few reads of Position";
    const auto readsHeld = PlayerHeldUp(out.reads);
    out.held.insert(out.held.end(), readsHeld.begin(), readsHeld.end());
  }

  // Every figure of a case, and what the measurement comes to. `pauses` is how many pauses the
  // plan made; `troubles` are where the references cannot say what was heard.
  Verdict Judge(const std::string& what, const Played& p, int pauses,
                std::vector<Trouble> troubles) {
    const Alignment heard(p.rec, Music(), p.reads.back().ns);
    // A long run plays the music again after its end: one more stretch each time.
    const auto stretches = static_cast<std::size_t>(pauses + Plays(p.reads));
    std::vector<Defect> defects = OutputDefects(heard, p.rec, stretches);
    const std::vector<Defect> underruns = Underruns(p.reads);
    defects.insert(defects.end(), underruns.begin(), underruns.end());
    const auto recovering = Aftermath(defects, troubles, p.held);
    troubles.insert(troubles.end(), recovering.begin(), recovering.end());
    const auto machine = MachineTroubles(p.held);
    troubles.insert(troubles.end(), machine.begin(), machine.end());
    const Judged judged = JudgeReads(p.reads, heard, troubles);
    if (const char* keep = std::getenv("MORVANE_AS_KEEP"); keep && *keep == '1')
      Keep(p, heard, Compare(p.reads, heard));
    const JudgedFigures& all = judged.figures;
    std::cout << "[ RESULT   ] " << what << " | " << PathLine(p.playerOutput) << " | "
              << Format(all) << " | output " << (defects.empty() ? "whole" : "NOT whole") << ", "
              << underruns.size() << " underruns | Position at " << PositionSpeed(p.reads) << "x\n"
              << "             " << heard.Describe() << "\n"
              << "             " << p.rec.notes << "; marks within " << p.rec.markUncertaintyMs
              << " ms\n";
    DescribeTroubles(troubles, p, heard);
    DescribeHoldUps(p);
    const auto answers = ReadServiceAnswers(p.tracePath);
    for (std::size_t i = 0; i < defects.size() && i < 10; ++i) {
      std::cout << "             not whole: " << defects[i].what << "\n";
      if (!answers.empty())
        std::cout << "               "
                  << DescribeServiceFigures(answers, kStreamRate, kStreamFrameBytes,
                                            defects[i].fromNs, defects[i].toNs)
                  << "\n";
    }
    if (defects.size() > 10) std::cout << "             ... " << defects.size() << " in all\n";
    if (!p.rec.marks.empty()) {
      const auto& a = p.rec.marks.front();
      const auto& b = p.rec.marks.back();
      std::cout << "             recorded " << p.rec.samples.size() / double(p.rec.rate)
                << " s; marks over " << (b.ns - a.ns) / 1e9 << " s, heard advanced "
                << (b.heard - a.heard) / p.rec.rate << " s (from " << a.heard << ")\n";
    }
    if (CaseSeconds() >= 120) LongRun(judged);
    Verdict v = Decide(all, Limits{}, p.rec.markUncertaintyMs, defects, troubles, p.held);
    if (v.kind == Verdict::kInvalid) return v;
    // Beyond what the reference can excuse: the player's own.
    if (heard.Stretches().size() < stretches)
      v.failures.push_back("the music was broken up less than the plan said (no pause heard?): " +
                           heard.Describe());
    double played = 0;
    for (const auto& s : heard.Stretches()) played += (s.musicLast - s.musicFirst) / 44100.0;
    if (played <= CaseSeconds() * 0.8 - (pauses > 0 ? 3 : 0))
      v.failures.push_back("too little music was heard: " + std::to_string(played) + " s");
    if (all.judged <= p.reads.size() / 2)
      v.failures.push_back("too few reads fell where music was heard: " +
                           std::to_string(all.judged) + " of " + std::to_string(p.reads.size()));
    if (pauses > 0) JudgePause(p, heard, v);
    if (!v.failures.empty()) v.kind = Verdict::kPlayerFailed;
    return v;
  }

  // What the reference could not judge, and how far Position was off there (not held against
  // it), so that what is excused can be looked at.
  static void DescribeTroubles(const std::vector<Trouble>& troubles, const Played& p,
                               const Alignment& heard) {
    if (troubles.empty() || p.rec.marks.empty()) return;
    const std::int64_t origin = p.rec.marks.front().ns;
    std::size_t shown = 0;
    for (const auto& t : troubles) {
      if (t.toNs < p.reads.front().ns || t.fromNs > p.reads.back().ns) continue;
      if (++shown > 6) {
        std::cout << "             ... " << troubles.size() << " troubles in all\n";
        break;
      }
      double worst = 0;
      for (const auto& r : p.reads) {
        if (r.mode != mpPlaying || r.ns < t.fromNs || r.ns >= t.toNs) continue;
        if (const auto h = heard.HeardAt(r.ns)) {
          const double e = (static_cast<double>(r.frame) - *h) * 1000 / 44100;
          if (std::fabs(e) > std::fabs(worst)) worst = e;
        }
      }
      std::cout << "             not judged " << (t.fromNs - origin) / 1e9 << " s to "
                << (t.toNs - origin) / 1e9 << " s of the recording: " << Describe(t.why)
                << " (Position off by " << worst << " ms there at worst)\n";
    }
  }

  static void DescribeHoldUps(const Played& p) {
    if (p.held.empty()) return;
    double longest = 0;
    for (const auto& h : p.held)
      longest = std::max(longest, static_cast<double>(h.toNs - h.fromNs) / 1e6);
    std::cout << "             the machine held a thread up by more than " << MachineWatch::kHeldMs
              << " ms " << p.held.size() << " times, at most " << longest << " ms\n";
  }

  void LongRun(const Judged& judged) {
    Comparison errors;
    errors.ns = judged.ns;
    errors.errorMs = judged.errorMs;
    if (errors.ns.empty()) return;
    const double last = static_cast<double>(errors.ns.back() - errors.ns.front()) / 1e9;
    std::cout << "             first minute: " << Format(errors.Between(0, 60))
              << "\n             last minute:  " << Format(errors.Between(last - 60, last + 1))
              << "\n";
    // Where it went wrong on the way, 10 s at a time.
    for (double from = 0; from < last; from += 10) {
      const ErrorFigures f = errors.Between(from, from + 10);
      if (std::fabs(f.worst) > kWorstLimitMs)
        std::cout << "             " << from << " s to " << from + 10 << " s: " << Format(f)
                  << "\n";
    }
  }

  // The pause is the longest silence between two stretches of music.
  static std::size_t PauseAfter(const Alignment& heard) {
    const auto& s = heard.Stretches();
    std::size_t at = 0;
    for (std::size_t i = 1; i + 1 < s.size(); ++i)
      if (s[i + 1].first - s[i].last > s[at + 1].first - s[at].last) at = i;
    return at;
  }

  std::string folder_;

  // The case's reference (`p.rec`, named `what`) against a second one, at the player's reads.
  // Where the second is as exact (`tolerateMs` above 0), the reads at which the two differ by
  // more than that are troubles: one of them is wrong there, and which is not known.
  static std::vector<Trouble> CompareReferences(const Played& p, const Recording& other,
                                                const std::string& what = "native",
                                                double tolerateMs = 0) {
    const Alignment native(p.rec, Music(), p.reads.back().ns);
    const Alignment pulse(other, Music(), p.reads.back().ns);
    std::vector<double> d;
    std::vector<Trouble> troubles;
    for (const auto& r : p.reads) {
      const auto a = native.HeardAt(r.ns);
      const auto b = pulse.HeardAt(r.ns);
      if (!a || !b) continue;
      d.push_back((*a - *b) * 1000 / 44100);
      if (tolerateMs > 0 && std::fabs(d.back()) > tolerateMs)
        troubles.push_back({r.ns - 500'000, r.ns + 500'000, Unjudgeable::kReferencesDisagree});
    }
    Comparison c;
    c.errorMs = d;
    c.ns.assign(d.size(), p.reads.front().ns);
    std::cout << "[ REFERENCE] " << what
              << " minus PulseAudio-protocol monitor reference: " << Format(c.All());
    if (tolerateMs > 0)
      std::cout << "; " << troubles.size() << " reads apart by more than " << tolerateMs << " ms";
    std::cout << "\n             " << other.notes << "\n";
    return troubles;
  }

  // For looking into a case by hand: the recording, its blocks and the errors.
  void Keep(const Played& p, const Alignment& heard, const Comparison& errors) {
    std::ofstream(folder_ + "/recording.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(p.rec.samples.data()),
               static_cast<std::streamsize>(p.rec.samples.size() * sizeof(float)));
    std::ofstream(folder_ + "/music.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(Music().data()),
               static_cast<std::streamsize>(Music().size() * sizeof(float)));
    std::ofstream blocks(folder_ + "/blocks.txt");
    for (const auto& b : heard.Blocks())
      blocks << b.start << ' ' << b.silent << ' ' << b.lag << ' ' << b.match << '\n';
    std::ofstream marks(folder_ + "/marks.txt");
    for (const auto& m : p.rec.marks) marks << m.ns << ' ' << m.heard << ' ' << m.lateMs << '\n';
    std::ofstream reads(folder_ + "/reads.txt");
    for (const auto& r : p.reads)
      reads << r.ns << ' ' << r.frame << ' ' << r.mode << ' ' << r.underruns << '\n';
    std::ofstream errorsOut(folder_ + "/errors.txt");
    for (std::size_t i = 0; i < errors.ns.size(); ++i)
      errorsOut << errors.ns[i] << ' ' << errors.errorMs[i] << '\n';
  }

  // Across the pause: the music goes on with the frame after the last one heard, and Position
  // while paused is that frame.
  void JudgePause(const Played& p, const Alignment& heard, Verdict& v) {
    if (heard.Stretches().size() < 2) {
      v.failures.push_back("no pause was heard");
      return;
    }
    const std::size_t pause = PauseAfter(heard);
    const Stretch& before = heard.Stretches()[pause];
    const Stretch& after = heard.Stretches()[pause + 1];
    // A stretch ends at the last frame that sounds. Where the music itself is quiet (below -60
    // dBFS) from there on, the pause may have come anywhere in that quiet: those frames were
    // heard or not, nothing audible was skipped, and the next frame heard is anywhere up to the
    // first that sounds after the pause.
    double lastHeard = before.musicLast;
    float quietest = 0;
    for (auto f = static_cast<std::int64_t>(before.musicLast) + 1;
         f < static_cast<std::int64_t>(after.musicFirst) && f < std::ssize(Music()); ++f)
      quietest = std::max(quietest, std::fabs(Music()[static_cast<std::size_t>(f)]));
    const bool quietBetween = after.musicFirst > before.musicLast + 1 && quietest <= kQuietLevel;
    if (quietBetween) lastHeard = after.musicFirst - 1;
    const double gapMs = (after.musicFirst - (lastHeard + 1)) * 1000 / 44100;
    std::cout << "             across the pause: " << (gapMs < 0 ? "repeated " : "skipped ")
              << std::fabs(gapMs) << " ms of music"
              << (quietBetween ? " (the pause came where the music is quiet)" : "") << "\n";
    if (std::fabs(gapMs) > 1.0)
      v.failures.push_back(
          "music heard twice (-) or lost (+) across the pause: " + std::to_string(gapMs) + " ms");
    std::int64_t pausedAt = -1;
    for (const auto& r : p.reads)
      if (r.mode == mpPaused) pausedAt = r.frame;
    if (pausedAt < 0) {
      v.failures.push_back("the player never showed itself paused");
      return;
    }
    // Within the quiet, Position may stand anywhere.
    const double nextHeard = quietBetween ? std::clamp(static_cast<double>(pausedAt),
                                                       before.musicLast + 1, lastHeard + 1)
                                          : before.musicLast + 1;
    const double offMs = (static_cast<double>(pausedAt) - nextHeard) * 1000 / 44100;
    std::cout << "             Position while paused minus the next frame to be heard: " << offMs
              << " ms\n";
    if (std::fabs(offMs) > kPausedOffLimitMs)
      v.failures.push_back("Position while paused is not where the sound stopped: " +
                           std::to_string(offMs) + " ms off");
  }
};

// --- PulseAudio ---------------------------------------------------------------------------------

// PulseAudio with a pipe sink read at a steady pace: the reader is the sound card, so what it
// reads is heard when it reads it, with no latency model of the server's in between. A null
// sink will not do as the reference: nothing consumes its output, and its monitor and its
// playback timing disagree by several milliseconds (more, the larger the sink's latency), for a
// plain libpulse client even more than for the player (see PlainClientCase). On the pipe sink the
// monitor recorder, put where the card's sound is (the sink counts a block played once the
// reader took it), agrees with the reader within 0.1 ms on average; it runs alongside, and the
// two references are compared.
class PulseAudioCase : public AudioServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(PulseAudioCase, PositionIsTheFrameReadByAPacedReader) {
  const int rate = GetParam();
  MeasureUntilValid([&](Verdict& verdict) {
    std::string why;
    auto server = PulseAudioServer::Start(rate, why, true);
    if (!server) SKIP_OR_FAIL(why);
    auto reader = PipeRecorder::Start(server->PipePath(), rate, CaseSeconds() + 40, why);
    ASSERT_TRUE(reader) << why;
    auto monitor = PulseRecorder::Start(server->PulseServer(), why);
    ASSERT_TRUE(monitor) << why;
    PlayPlan plan;
    plan.seconds = CaseSeconds();
    // At the music's own rate the player also pauses once, in the middle.
    const int pauses = rate == 44100 ? 1 : 0;
    if (pauses > 0) {
      plan.pauseAt = plan.seconds / 2;
      plan.pauseFor = 1.5;
      plan.seconds += plan.pauseFor;
    }
    Played p;
    Recording monitorRec;
    PlayAndRecord(
        *server, plan,
        [&] {
          monitorRec = monitor->Finish();
          return reader->Finish();
        },
        p);
    if (HasFatalFailure()) return;
    PipeRecorder::CountAsTheCardPlays(monitorRec, rate);
    // On the pipe sink the monitor is as exact as the reader (they agree to 0.3 ms sd): where
    // they differ by more than both their uncertainties, one of them is wrong.
    std::vector<Trouble> troubles = CompareReferences(
        p, monitorRec, "paced pipe reader", p.rec.markUncertaintyMs + monitorRec.markUncertaintyMs);
    const auto late = RecorderTroubles(p.rec);
    troubles.insert(troubles.end(), late.begin(), late.end());
    // The monitor's questions are answered by the same main thread as the player's.
    std::vector<Trouble> held;
    for (const auto& [from, to] : monitorRec.heldQuestions) held.push_back({from, to});
    const auto slow = ServerTroubles(held);
    troubles.insert(troubles.end(), slow.begin(), slow.end());
    verdict =
        Judge("PulseAudio (pipe sink), sink " + std::to_string(rate) + " Hz", p, pauses, troubles);
    if (verdict.kind != Verdict::kPassed) std::cout << server->Logs();
  });
}

INSTANTIATE_TEST_SUITE_P(SinkRates, PulseAudioCase, ::testing::Values(44100, 48000),
                         [](const auto& info) { return "At" + std::to_string(info.param); });

// A plain libpulse client instead of the player, on the null sink and on the paced pipe sink:
// where it disagrees with a reference as the player does, the player's clock is not the cause.
// For looking into a reference by hand (--gtest_also_run_disabled_tests): on the null sink it
// fails, which is why no case judges the player there.
class PlainClientCase : public AudioServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlainClientCase, PositionIsTheFrameHeard) {
  const bool pipe = GetParam();
  std::string why;
  auto server = PulseAudioServer::Start(44100, why, pipe);
  if (!server) SKIP_OR_FAIL(why);
  std::unique_ptr<PipeRecorder> reader;
  if (pipe) {
    reader = PipeRecorder::Start(server->PipePath(), 44100, CaseSeconds() + 40, why);
    ASSERT_TRUE(reader) << why;
  }
  auto monitor = PulseRecorder::Start(server->PulseServer(), why);
  ASSERT_TRUE(monitor) << why;
  if (!pipe) {
    ASSERT_TRUE(monitor->WaitForSinkLatencyBelow(100, 5)) << "the null sink stays far ahead";
  }
  folder_ = server->Folder();
  Played p;
  p.reads = PlayWithPlainClient(server->PulseServer(), std::filesystem::absolute(kMusic).string(),
                                CaseSeconds(), why);
  ASSERT_FALSE(p.reads.empty()) << why;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Recording monitorRec = monitor->Finish();
  std::vector<Trouble> troubles;
  if (pipe) {
    PipeRecorder::CountAsTheCardPlays(monitorRec, 44100);
    p.rec = reader->Finish();
    troubles = CompareReferences(p, monitorRec, "paced pipe reader");
  } else {
    p.rec = monitorRec;
  }
  const auto late = RecorderTroubles(p.rec);
  troubles.insert(troubles.end(), late.begin(), late.end());
  const Verdict v =
      Judge(std::string("plain libpulse client, ") + (pipe ? "pipe" : "null") + " sink 44100 Hz", p,
            0, troubles);
  EXPECT_EQ(v.kind, Verdict::kPassed) << v.invalidWhy;
  for (const auto& f : v.failures) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(DISABLED_Sinks, PlainClientCase, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipe" : "Null"; });

// --- PipeWire -----------------------------------------------------------------------------------

class PipeWireCase : public AudioServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(PipeWireCase, PositionIsTheFrameHeardAndTheOutputWhole) {
  const int quantum = GetParam();
  MeasureUntilValid([&](Verdict& verdict) {
    std::string why;
    auto server = PipeWireServer::Start(quantum, why);
    if (!server) SKIP_OR_FAIL(why);
    PlayPlan plan;
    plan.seconds = CaseSeconds();
    auto recorder = PipeWireRecorder::Start(server->RuntimeFolder(), plan.seconds + 40, why);
    ASSERT_TRUE(recorder) << why;
    // Where the quantum is forced, a second recorder over the PulseAudio protocol cannot change
    // it: the two references are then compared, which says how far either may be trusted. It
    // is not as exact as the native one (several ms apart even where the player passes), so
    // where they differ says nothing of which reads can be judged.
    std::unique_ptr<PulseRecorder> second;
    if (quantum > 0) {
      second = PulseRecorder::Start(server->PulseServer(), why);
      ASSERT_TRUE(second) << why;
    }
    auto questions = ServerQuestions::Start(server->PulseServer(), why);
    ASSERT_TRUE(questions) << why;
    Played p;
    Recording secondRec;
    std::vector<Trouble> held;
    PlayAndRecord(
        *server, plan,
        [&] {
          held = questions->Finish();
          if (second) secondRec = second->Finish();
          return recorder->Finish();
        },
        p);
    if (HasFatalFailure()) return;
    if (second) CompareReferences(p, secondRec);
    std::cout << "             " << questions->Notes() << "\n";
    std::vector<Trouble> troubles = RecorderTroubles(p.rec);
    // The service's main thread answers the player's questions as it answers ours: where it held
    // ours, the player's count stood as for a stalled server while the graph played on.
    const auto slow = ServerTroubles(held);
    troubles.insert(troubles.end(), slow.begin(), slow.end());
    verdict =
        Judge("PipeWire, quantum " + (quantum ? std::to_string(quantum) : std::string("default")),
              p, 0, troubles);
    if (verdict.kind != Verdict::kPassed) std::cout << server->Logs();
  });
}

INSTANTIATE_TEST_SUITE_P(Quanta, PipeWireCase, ::testing::Values(0, 256, 512, 1024, 2048),
                         [](const auto& info) {
                           return info.param ? "Forced" + std::to_string(info.param)
                                             : std::string("Default");
                         });

// --- A stall of the server --------------------------------------------------------------------

// PipeWire's PulseAudio service freezes for a moment (SIGSTOP, then SIGCONT, as a machine that
// stops scheduling it would), twice: it answers nothing meanwhile and hands the graph nothing
// more, so the sink plays out what it already had and then plays silence. Through each stall and
// for a while after it Position must not run ahead of what was heard by more than 5 ms (and the
// reference's uncertainty): a stall noticed late costs that much, noticed never it costs the
// whole buffer. Once the sound goes on, Position follows it as in the other cases.
// While the sink plays nothing the sound stands after the music heard last. The reference is
// good to its marks (0.1 ms) there too: the music's last frame before nothing is found to the
// frame, or earlier where the music itself is nothing there, which only makes Position look
// further ahead. Where the sink plays sound that is not matched music (a cycle broken up as the
// service comes back) nothing is judged.
//
// Not the graph itself: frozen, PipeWire's null sink catches up on the cycles it missed when it
// is thawed, back to back, each stamped with the time it should have run; the recorder misses
// some of them and gets others empty, so the reference cannot say what was heard then.
struct Stall {
  double atS;
  std::int64_t fromNs = 0, toNs = 0;
};

constexpr auto kStallFor = std::chrono::milliseconds(300);
constexpr std::int64_t kAfterStallNs = 200'000'000;
constexpr std::int64_t kThawRecoveringNs = 1'000'000'000;
constexpr double kMostLeadMs = 5;    // through a stall; away from them, as in every case
constexpr double kBackWithinMs = 2;  // when Position is taken to be back with the sound

class PipeWireStallCase : public AudioServerTest {
 protected:
  // Freezes the PulseAudio service at each stall's time after now, and thaws it.
  static bool Freeze(AudioServer& server, std::vector<Stall>& stalls) {
    const auto start = std::chrono::steady_clock::now();
    bool signalled = true;
    for (auto& s : stalls) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(s.atS));
      s.fromNs = SteadyNs();
      signalled = server.Signal({"pipewire-pulse"}, SIGSTOP) && signalled;
      std::this_thread::sleep_for(kStallFor);
      // Thawed whatever happened: a frozen server would hang the rest of the suite.
      signalled = server.Signal({"pipewire-pulse"}, SIGCONT) && signalled;
      s.toNs = SteadyNs();
    }
    return signalled;
  }

  void Measure(Verdict& verdict);

  // Position minus the sound (+ is ahead), ms, at the reads within [fromNs, toNs) that the
  // reference can judge.
  static Comparison AgainstTheSound(const Played& p, const Alignment& heard, std::int64_t fromNs,
                                    std::int64_t toNs, const std::vector<Trouble>& troubles) {
    Comparison c;
    for (const auto& r : p.reads) {
      if (r.mode != mpPlaying || r.ns < fromNs || r.ns >= toNs) continue;
      if (TroubleAt(troubles, r.ns) != Unjudgeable::kNo || r.spreadUs > kLongestReadUs) continue;
      if (const auto by = heard.HeardBy(r.ns)) {
        c.ns.push_back(r.ns);
        c.errorMs.push_back((static_cast<double>(r.frame) - *by) * 1000 / 44100);
      }
    }
    return c;
  }
};

TEST_F(PipeWireStallCase, PositionNeverRunsAheadOfTheSoundThroughAStall) {
  MeasureUntilValid([&](Verdict& verdict) { Measure(verdict); });
}

void PipeWireStallCase::Measure(Verdict& verdict) {
  std::string why;
  auto server = PipeWireServer::Start(1024, why);
  if (!server) SKIP_OR_FAIL(why);
  PlayPlan plan;
  plan.seconds = CaseSeconds();
  auto recorder = PipeWireRecorder::Start(server->RuntimeFolder(), plan.seconds + 40, why);
  ASSERT_TRUE(recorder) << why;
  std::vector<Stall> stalls{{plan.seconds * 0.35}, {plan.seconds * 0.65}};
  auto questions = ServerQuestions::Start(server->PulseServer(), why);
  ASSERT_TRUE(questions) << why;
  bool signalled = false;
  Played p;
  std::vector<Trouble> held;
  PlayAndRecord(
      *server, plan,
      [&] {
        held = questions->Finish();
        return recorder->Finish();
      },
      p, [&] { signalled = Freeze(*server, stalls); });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(signalled) << "the PulseAudio service could not be frozen and thawed";
  std::cout << "             " << questions->Notes() << "\n";

  const Alignment heard(p.rec, Music(), p.reads.back().ns);
  // A read held up within itself is known only to half its length: not judged.
  std::vector<PositionRead> steady;
  for (const auto& r : p.reads)
    if (r.spreadUs <= kLongestReadUs) steady.push_back(r);
  const Comparison errors = Compare(steady, heard);
  if (const char* keep = std::getenv("MORVANE_AS_KEEP"); keep && *keep == '1')
    Keep(p, heard, errors);
  // Only the pulse service is frozen: where the graph itself did not run evenly, or stood, the
  // reference cannot say what was heard, stall or not.
  std::vector<Trouble> troubles = RecorderTroubles(p.rec);
  auto nearAStall = [&](std::int64_t ns, std::int64_t after) {
    for (const auto& s : stalls)
      if (ns >= s.fromNs && ns < s.toNs + after) return true;
    return false;
  };
  // Away from the stalls the output is whole, as in every case: each stall leaves a silence
  // between stretches of the music, and the service may break it further while it recovers.
  // The thawed service was seen to play our music 20 ms off its place and skip back 0.58 s
  // after the thaw, our stream fed all the while: its breaks are its own for longer than a
  // hiccup's. Our stream running dry is ours once the service has had a hiccup's time.
  std::vector<Defect> defects;
  for (const auto& d : OutputDefects(heard, p.rec, stalls.size() + 1))
    if (!nearAStall(d.fromNs, kThawRecoveringNs)) defects.push_back(d);
  for (const auto& d : Underruns(p.reads))
    if (!nearAStall(d.fromNs, kRecoveringNs)) defects.push_back(d);
  const auto recovering = Aftermath(defects, troubles, p.held);
  troubles.insert(troubles.end(), recovering.begin(), recovering.end());
  const auto machine = MachineTroubles(p.held);
  troubles.insert(troubles.end(), machine.begin(), machine.end());
  // Away from the stalls the service holding its answers up is its own, as in every case; the
  // freezes hold them too, and are what this case judges.
  std::vector<Trouble> heldAway;
  for (const auto& h : held)
    if (!nearAStall(h.fromNs, kThawRecoveringNs) && !nearAStall(h.toNs, kThawRecoveringNs))
      heldAway.push_back(h);
  const auto slow = ServerTroubles(heldAway);
  troubles.insert(troubles.end(), slow.begin(), slow.end());
  for (std::size_t i = 0; i < defects.size() && i < 10; ++i)
    std::cout << "             not whole away from the stalls: " << defects[i].what << "\n";
  // Away from the stalls the sound is followed as ever.
  std::vector<std::int64_t> awayNs;
  std::vector<double> awayMs;
  for (std::size_t i = 0; i < errors.ns.size(); ++i) {
    if (!nearAStall(errors.ns[i], kAfterStallNs)) {
      awayNs.push_back(errors.ns[i]);
      awayMs.push_back(errors.errorMs[i]);
    }
  }
  const JudgedFigures others = Figures(awayNs, awayMs, troubles);
  const double limit = kMostLeadMs + p.rec.markUncertaintyMs;
  std::ostringstream each;
  std::vector<double> leads;
  std::vector<std::size_t> frozenReads;
  for (const auto& s : stalls) {
    const Comparison around = AgainstTheSound(p, heard, s.fromNs, s.toNs + kAfterStallNs, troubles);
    leads.push_back(around.errorMs.empty()
                        ? 0
                        : *std::max_element(around.errorMs.begin(), around.errorMs.end()));
    frozenReads.push_back(AgainstTheSound(p, heard, s.fromNs, s.toNs, troubles).errorMs.size());
    // When Position is back with the sound after the thaw: the last read off by more than 2 ms.
    const Comparison after = AgainstTheSound(p, heard, s.toNs, s.toNs + 1'000'000'000, troubles);
    double backMs = 0;
    for (std::size_t i = 0; i < after.ns.size(); ++i)
      if (std::fabs(after.errorMs[i]) > kBackWithinMs)
        backMs = static_cast<double>(after.ns[i] - s.toNs) / 1e6;
    each << "\n             stall at " << s.atS << " s: worst lead " << leads.back() << " ms; "
         << frozenReads.back() << " judged reads while frozen; then " << Format(around.All())
         << "; within 2 ms of the sound again " << backMs << " ms after the thaw";
  }
  std::cout << "[ RESULT   ] PipeWire, quantum 1024, PulseAudio service frozen twice for "
            << kStallFor.count() << " ms | " << PathLine(p.playerOutput)
            << " | away from the stalls " << Format(others) << " | Position at "
            << PositionSpeed(p.reads) << "x" << each.str() << "\n             " << heard.Describe()
            << "\n             " << p.rec.notes << "; marks within " << p.rec.markUncertaintyMs
            << " ms\n";
  verdict = Decide(others, Limits{}, p.rec.markUncertaintyMs, defects, troubles, p.held);
  if (verdict.kind == Verdict::kInvalid) return;
  for (std::size_t i = 0; i < stalls.size(); ++i) {
    if (leads[i] > limit)
      verdict.failures.push_back(
          "stall " + std::to_string(i + 1) + ": Position ran ahead of the sound by " +
          std::to_string(leads[i]) + " ms, more than " + std::to_string(limit));
    // Reads the reference could not judge do not count: a stall where nothing could be judged
    // says nothing, and is the machine's.
    if (frozenReads[i] <= 200u) {
      verdict.kind = Verdict::kInvalid;
      verdict.invalidWhy = "stall " + std::to_string(i + 1) + ": only " +
                           std::to_string(frozenReads[i]) + " reads could be judged while frozen";
    }
  }
  if (others.judged <= p.reads.size() / 2)
    verdict.failures.push_back("too few reads fell where music was heard");
  if (!verdict.failures.empty()) verdict.kind = Verdict::kPlayerFailed;
  if (verdict.kind != Verdict::kPassed) std::cout << server->Logs();
}

}  // namespace
}  // namespace audioserver
