// The played-frame count of the audio device on a PulseAudio-protocol server, from made-up
// timing reports: how a report becomes a frame, a sink that waits for frames, a server that takes
// whole quanta (PipeWire) and one whose clock runs off ours, and a server that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "platform/backend/StreamClock.h"

namespace {

using backend::StreamClock;

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;

StreamClock::Time At(double seconds) {
  return StreamClock::Time{} + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds));
}

std::int64_t Bytes(std::int64_t frames) { return frames * kFrameBytes; }

// A report taken at `at`, asked for at `asked`.
void Report(StreamClock& c, std::int64_t read, std::uint64_t sinkUsec, bool playing,
            StreamClock::Time at, StreamClock::Time asked) {
  c.Timing(read, sinkUsec, playing, at, asked);
}
// A report the server gave as soon as it was asked.
void Report(StreamClock& c, std::int64_t read, std::uint64_t sinkUsec, bool playing,
            StreamClock::Time at) {
  c.Timing(read, sinkUsec, playing, at, at);
}

TEST(StreamClock, AReportIsWhatTheServerReadLessWhatItsSinkHolds) {
  StreamClock c(kRate, kFrameBytes);
  EXPECT_EQ(c.Played(At(0.5)), 0u);  // no report yet
  c.Written(100000);
  Report(c, Bytes(44100), 10000, true, At(1.0));  // 10 ms = 441 frames still in the sink
  EXPECT_EQ(c.Played(At(1.0)), 0u);  // counts once a later report shows the server read on
  Report(c, Bytes(44100 + 441), 10000, true, At(1.01));  // 441 frames on
  EXPECT_EQ(c.Played(At(1.01)), 44100u - 441u + 441u);
  EXPECT_EQ(c.Played(At(1.5)), 44100u - 441u + 22050u);  // carried on at the rate
  EXPECT_EQ(c.Played(At(1.2)), 44100u - 441u + 22050u);  // an earlier reading: never backwards
  EXPECT_EQ(c.Played(At(9.0)), 100000u);                 // never past what was handed over
  c.Written(50000);
  EXPECT_EQ(c.Played(At(3.0)), 44100u - 441u + 2 * 44100u);
}

TEST(StreamClock, StandsStillWhileTheSinkWaitsForFrames) {
  StreamClock c(kRate, kFrameBytes);
  c.Written(4410);
  // Filling up before the start: the sink still plays out 50 ms of its own silence.
  Report(c, Bytes(0), 50000, false, At(0.0));
  EXPECT_EQ(c.Played(At(0.2)), 0u);
  Report(c, Bytes(2205), 50000, true, At(0.3));  // started: 50 ms read, all still in the sink
  Report(c, Bytes(2646), 50000, true, At(0.31));
  EXPECT_NEAR(c.Played(At(0.35)), 2205.0, 1.0);
  // Ran dry: it stands at the last frame it had until frames come again.
  Report(c, Bytes(4410), 0, false, At(0.5));
  EXPECT_EQ(c.Played(At(0.5)), 4410u);
  EXPECT_EQ(c.Played(At(0.9)), 4410u);
  c.Written(4410);
  EXPECT_EQ(c.Played(At(1.0)), 4410u);
  Report(c, Bytes(4410 + 441), 10000, true, At(1.0));
  // Nothing counts yet: it goes on from the least it can be, all read since it stood (441)
  // read just now.
  EXPECT_NEAR(c.Played(At(1.05)), 4410.0 - 441.0 + 2205.0, 1.0);
  Report(c, Bytes(4410 + 882), 10000, true, At(1.01));
  EXPECT_EQ(c.Played(At(1.1)), 4410u + 4410u);  // all handed over by then
}

// The device's questions, as it asks them: one at a time, each 3 to 4 ms after the one before
// (or, while one is unanswered, 3 ms after looking), and once more when one has waited 100 ms for
// its answer; the clock hears of each as it is asked. Each answer is up to 0.3 ms on its way.
class Questions {
 public:
  // How many answers to whether the server runs came slowly.
  int SlowRunningAnswers() const { return slowRunningAnswers_; }
  // `timingGap`: timing is asked for only this long after it was last asked; the questions in
  // between ask only whether the server runs (as the device asks PulseAudio itself).
  explicit Questions(std::uint64_t seed, double timingGap = 0)
      : random_(seed), timingGap_(timingGap) {
    delay_ = onTheWay_(random_);
  }
  // Hands `c` every question and every answer up to `t`. `answeredAt(q)`: when the server
  // answers the question asked at `q`; `report(at, q)`: its report then.
  template <typename AnsweredAt, typename ReportAt>
  void Until(double t, StreamClock& c, AnsweredAt answeredAt, ReportAt report) {
    for (;;) {
      if (!open_) {
        if (next_ > t) return;
        Ask(next_, c);
        next_ = asked_ + gap_(random_);
      }
      const double at = answeredAt(asked_), arrives = at + delay_;
      const double askAgain = asked_ + kGiveUp;
      if (askAgain < arrives) {
        if (askAgain > t) return;
        Ask(askAgain, c);  // the answer to the one before is not awaited any more
        continue;
      }
      if (arrives > t) return;
      if (timing_)
        report(at, asked_);
      else
        c.Responded(At(asked_), At(at));
      open_ = false;
      // A slow answer to whether the server runs: timing is asked at once.
      if (!timing_ && at - asked_ > kSlowAnswer) {
        ++slowRunningAnswers_;
        timingAsked_ = -1;
        next_ = arrives;
        continue;
      }
      // Looked while the answer was still on its way: look again a while later.
      while (next_ < arrives) next_ += kLookAgain;
    }
  }

  // Hands `c` every question up to `t`, each answered 50 µs after it was asked: the server had
  // read `read(at)` frames, of which its sink still held `sinkUsec`.
  template <typename ReadAt>
  void PromptlyUntil(double t, StreamClock& c, ReadAt read, std::uint64_t sinkUsec = 0) {
    Until(
        t, c, [](double asked) { return asked + 0.00005; },
        [&](double at, double asked) {
          Report(c, Bytes(static_cast<std::int64_t>(read(at))), sinkUsec, true, At(at), At(asked));
        });
  }

 private:
  void Ask(double at, StreamClock& c) {
    timing_ = at - timingAsked_ >= timingGap_;
    if (timing_) timingAsked_ = at;
    asked_ = at;
    c.Asked(At(at));
    open_ = true;
    delay_ = onTheWay_(random_);
  }
  static constexpr double kLookAgain = 0.003, kGiveUp = 0.1, kSlowAnswer = 0.001;
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> gap_{0.003, 0.004}, onTheWay_{0.0, 0.0003};
  const double timingGap_;
  double asked_ = 0, next_ = 0.001, delay_ = 0, timingAsked_ = -1;
  bool open_ = false, timing_ = false;
  int slowRunningAnswers_ = 0;
};

// A server that takes a whole quantum at the start of each of its cycles and reports what it has
// taken until the next (from the very start: the first reports are all taken within one cycle); its
// cycles run on its own clock, `ppm` off ours. Readings every 1 to 3 ms; the frame leaving the
// sink is known at every moment.
struct QuantumCase {
  int quantum;  // frames of the server's 48 kHz
  int ppm;
};

TEST(StreamClock, FollowsTheSoundWhenTheServerTakesWholeQuanta) {
  for (const QuantumCase& q : {QuantumCase{256, 0}, QuantumCase{1024, 0}, QuantumCase{2048, 0},
                               QuantumCase{1024, 300}, QuantumCase{2048, -300}}) {
    std::mt19937_64 random(static_cast<std::uint64_t>(q.quantum + q.ppm + 7));
    std::uniform_real_distribution<double> readGap(0.001, 0.003);
    const double serverRate = kRate * (1 + q.ppm * 1e-6);
    const double taken = q.quantum * 44100.0 / 48000.0;  // of our frames per cycle
    const double cycle = taken / serverRate;
    const double sinkFrames = 32;  // what the service says its sink holds
    auto truth = [&](double t) { return t * serverRate - sinkFrames; };
    auto reportedRead = [&](double t) { return (std::floor(t / cycle) + 1) * taken; };

    StreamClock c(kRate, kFrameBytes);
    c.TakesWholeQuanta();
    c.Written(1u << 30);
    Questions questions(random());
    double worstAhead = -1e9, worstBehind = 1e9, sumAbs = 0;
    double startAhead = -1e9, startBehind = 1e9;  // in the first second
    long readings = 0;
    std::uint64_t previous = 0;
    for (double t = 0.002; t < 60; t += readGap(random)) {
      questions.PromptlyUntil(t, c, reportedRead,
                              static_cast<std::uint64_t>(sinkFrames * 1e6 / kRate));
      const std::uint64_t p = c.Played(At(t));
      ASSERT_GE(p, previous);
      previous = p;
      const double errorMs = (static_cast<double>(p) - truth(t)) * 1000.0 / kRate;
      if (t < 1.0) {  // the window is not yet full
        startAhead = std::max(startAhead, errorMs);
        if (t > 0.01) startBehind = std::min(startBehind, errorMs);
        continue;
      }
      worstAhead = std::max(worstAhead, errorMs);
      worstBehind = std::min(worstBehind, errorMs);
      sumAbs += std::abs(errorMs);
      ++readings;
    }
    SCOPED_TRACE(testing::Message()
                 << "quantum " << q.quantum << ", " << q.ppm << " ppm: ahead " << worstAhead
                 << " ms, behind " << worstBehind << " ms, at the start ahead " << startAhead
                 << " ms, behind " << startBehind << " ms");
    // At the start few cycles are counted: the count keeps close above the least the sound can
    // be, which may be up to a question's gap (4 ms) below it, rather than follow reports that may
    // be that far ahead.
    EXPECT_LE(startAhead, 1.0);
    EXPECT_GE(startBehind, -4.0);
    EXPECT_LE(worstAhead, 2.0);
    EXPECT_GE(worstBehind, -1.0);
    EXPECT_LE(sumAbs / static_cast<double>(readings), 0.5);
  }
}

// A server that takes whole quanta stalls for a while: its next cycle comes late, so the sound
// stops at the end of the quantum it has. The server either goes on answering, and its reports
// stand still; or answers nothing until it goes on (a stalled PulseAudio asks its stalled sink).
// Either way the count must stop with the sound, at most 5 ms ahead of it (the device asks every
// few milliseconds), not run on at the rate, not jump ahead when the server goes on, and soon
// follow the sound again after it.
TEST(StreamClock, StopsWithTheSoundWhenTheServerStalls) {
  for (const bool answers : {true, false}) {
    for (const int quantum : {256, 1024, 2048}) {
      std::mt19937_64 random(static_cast<std::uint64_t>(quantum) + (answers ? 0 : 1));
      std::uniform_real_distribution<double> readGap(0.0001, 0.0005);
      const double taken = quantum * 44100.0 / 48000.0;
      const double cycle = taken / kRate;
      const double stallFrom = std::ceil(3.0 / cycle) * cycle, stall = 0.25;  // 250 ms, no cycle
      const double stallEnd = stallFrom + stall;
      // The server's time: it stands still through the stall.
      auto serverTime = [&](double t) {
        return t < stallFrom ? t : (t < stallEnd ? stallFrom : t - stall);
      };
      auto truth = [&](double t) { return serverTime(t) * kRate; };
      auto reportedRead = [&](double t) {
        return (std::floor(serverTime(t) / cycle + (t < stallFrom ? 0 : -1e-9)) + 1) * taken;
      };
      // A silent server answers the question it was asked during the stall some way into its
      // first cycle after, when its report counts a quantum it has not yet played.
      auto answeredAt = [&](double q) {
        return answers || q < stallFrom || q >= stallEnd ? q + 0.00005 : stallEnd + 0.4 * cycle;
      };

      StreamClock c(kRate, kFrameBytes);
      c.TakesWholeQuanta();
      c.Written(1u << 30);
      Questions questions(random());
      double worstAhead = -1e9, worstAfter = 0;  // the latter from 0.3 s after the stall
      double aheadGoneOn = 0;                    // from two cycles after the stall, for 0.3 s
      for (double t = 0.002; t < stallEnd + 0.6; t += readGap(random)) {
        questions.Until(t, c, answeredAt, [&](double at, double asked) {
          Report(c, Bytes(static_cast<std::int64_t>(reportedRead(at))), 0, true, At(at), At(asked));
        });
        const double errorMs = (static_cast<double>(c.Played(At(t))) - truth(t)) * 1000.0 / kRate;
        if (t > 1.0) worstAhead = std::max(worstAhead, errorMs);
        if (t > stallEnd + 0.3 && std::abs(errorMs) > std::abs(worstAfter)) worstAfter = errorMs;
        if (t > stallEnd + 2 * cycle && t < stallEnd + 0.3)
          aheadGoneOn = std::max(aheadGoneOn, errorMs);
      }
      SCOPED_TRACE(testing::Message()
                   << "quantum " << quantum << (answers ? ", answering" : ", silent") << ": ahead "
                   << worstAhead << " ms; from two cycles after the stall " << aheadGoneOn
                   << " ms; from 0.3 s after it " << worstAfter << " ms");
      EXPECT_LE(worstAhead, 5.0);
      // The few reports since the server went on (the stall put the ones before out of count) may
      // each be taken a question's gap before its cycle ends: the count does not run ahead by that.
      EXPECT_LE(aheadGoneOn, 1.0);
      // The count is back with the sound long before two seconds of reports after the stall.
      EXPECT_LE(std::abs(worstAfter), 1.0);
    }
  }
}

// The whole of a server whose reports are the sound itself (PulseAudio: what it read, less what
// its sink holds, on a sink that reads 10 ms at a time) freezes for 60 ms, sink and all. It is
// asked for timing only every 7 ms or so; the questions between ask only whether it runs. The
// count must stop with the sound within 5 ms, not jump ahead when the server answers again, and
// follow the sound again at once after.
TEST(StreamClock, StopsWithTheSoundWhenTheWholeServerFreezesBetweenTimingQuestions) {
  int slowRunningAnswers = 0;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> readGap(0.0001, 0.0005);
    const double chunk = 0.010, freezeFrom = 3.0 + 0.0011 * static_cast<double>(seed);
    const double freezeEnd = freezeFrom + 0.06;
    auto serverTime = [&](double t) {
      return t < freezeFrom ? t : (t < freezeEnd ? freezeFrom : t - (freezeEnd - freezeFrom));
    };
    auto readAt = [&](double t) { return (std::floor(t / chunk) + 2) * chunk * kRate; };
    auto answeredAt = [&](double q) {
      return q < freezeFrom || q >= freezeEnd ? q + 0.00005 : freezeEnd + 0.00005;
    };

    StreamClock c(kRate, kFrameBytes);
    c.Written(1u << 30);
    Questions questions(random(), 0.007);
    double worstAhead = -1e9, worstAfter = 0;  // the latter from 20 ms after the thaw
    for (double t = 0.002; t < freezeEnd + 0.5; t += readGap(random)) {
      questions.Until(t, c, answeredAt, [&](double at, double asked) {
        const double server = serverTime(at);
        Report(c, Bytes(static_cast<std::int64_t>(readAt(server))),
               static_cast<std::uint64_t>((readAt(server) / kRate - server) * 1e6), true, At(at),
               At(asked));
      });
      const double errorMs =
          (static_cast<double>(c.Played(At(t))) - serverTime(t) * kRate) * 1000.0 / kRate;
      if (t > 1.0) worstAhead = std::max(worstAhead, errorMs);
      if (t > freezeEnd + 0.02 && std::abs(errorMs) > std::abs(worstAfter)) worstAfter = errorMs;
    }
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": ahead " << worstAhead
                                    << " ms; from 20 ms after the thaw " << worstAfter << " ms");
    EXPECT_LE(worstAhead, 5.0);
    EXPECT_LE(std::abs(worstAfter), 0.5);
    slowRunningAnswers += questions.SlowRunningAnswers();
  }
  // Some of the freezes ended with a question that asked only whether the server runs.
  EXPECT_GE(slowRunningAnswers, 2);
}

// PipeWire's PulseAudio service thaws after a freeze of 300 ms at a quantum of 1024. It first
// answers the questions asked while it was frozen, with its figures from before; then it takes a
// quantum for the sink and says, for one cycle, that the stream is not playing (it ran dry while
// frozen), though the quantum it just took counts as read. That quantum was seen to play, and to be
// dropped (the sound standing a cycle more, then going on past it). Either way the count must not
// run ahead of the sound (it may fall a cycle behind where the quantum plays), and soon follow it.
TEST(StreamClock, StaysWithTheSoundWhenTheServerSaysItRanDryAfterAStall) {
  // That quantum may play, or never: the sound then stands a cycle more and goes on past it.
  for (const bool quantumPlays : {true, false}) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> readGap(0.0001, 0.0005);
    const double taken = 1024 * 44100.0 / 48000.0;
    const double cycle = taken / kRate;
    const double stallFrom = std::ceil(1.0 / cycle) * cycle, stallEnd = stallFrom + 0.3;
    auto serverTime = [&](double t) {
      return t < stallFrom ? t : (t < stallEnd ? stallFrom : t - (stallEnd - stallFrom));
    };
    auto truth = [&](double t) {
      const bool standing = !quantumPlays && t >= stallEnd && t < stallEnd + cycle;
      return (standing ? stallFrom : serverTime(t)) * kRate;
    };
    auto answeredAt = [&](double q) {
      return q < stallFrom || q >= stallEnd ? q + 0.00005 : stallEnd;
    };
    auto report = [&](StreamClock& c, double at, double asked) {
      const double sinceThaw = at - stallEnd;
      double read = 0;
      bool playing = true;
      if (sinceThaw <= 0) {  // before the stall, or from before it and answered only now
        read = std::floor(std::min(at, stallFrom - 1e-9) / cycle + 1) * taken;
      } else if (sinceThaw < cycle) {  // "not playing", one quantum taken and playing
        read = (stallFrom / cycle + 1) * taken;
        playing = false;
      } else {
        read = std::floor(serverTime(at) / cycle + 1) * taken;
      }
      Report(c, Bytes(static_cast<std::int64_t>(read)), 0, playing, At(at), At(asked));
    };

    StreamClock c(kRate, kFrameBytes);
    c.TakesWholeQuanta();
    c.Written(1u << 30);
    Questions questions(random());
    double worstAhead = -1e9, worstAfter = 0;  // the latter from 0.1 s after the thaw
    for (double t = 0.002; t < stallEnd + 0.3; t += readGap(random)) {
      questions.Until(t, c, answeredAt, [&](double at, double asked) { report(c, at, asked); });
      const double errorMs = (static_cast<double>(c.Played(At(t))) - truth(t)) * 1000.0 / kRate;
      if (t > 0.8) worstAhead = std::max(worstAhead, errorMs);
      if (t > stallEnd + 0.1 && std::abs(errorMs) > std::abs(worstAfter)) worstAfter = errorMs;
    }
    SCOPED_TRACE(testing::Message()
                 << (quantumPlays ? "played" : "never played") << ": ahead " << worstAhead
                 << " ms; from 0.1 s after the thaw " << worstAfter << " ms");
    EXPECT_LE(worstAhead, 5.0);
    // Then it follows the sound as after any start, from a few reports at first.
    EXPECT_LE(std::abs(worstAfter), 2.0);
  }
}

// Now and then the server takes a cycle's quantum late, 4 ms or more than half the cycle, while
// its graph plays on from what it took before: the report taken just before is that much behind
// the sound. While the quantum is late the count stands, as it must when a stall begins; once the
// late quantum's report has come (at most a question's gap after it was taken) the count must be
// with the sound again, not held back until the next cycle.
TEST(StreamClock, IsNotHeldBackByALateCycle) {
  for (const int quantum : {256, 1024, 2048}) {
    for (const double lateShare : {0.0, 0.6}) {
      std::mt19937_64 random(static_cast<std::uint64_t>(quantum) + 1);
      std::uniform_real_distribution<double> readGap(0.0005, 0.0015);
      const double taken = quantum * 44100.0 / 48000.0;
      const double cycle = taken / kRate;
      const double late = lateShare > 0 ? lateShare * cycle : 0.004;
      auto truth = [&](double t) { return t * kRate; };
      // Every 25th cycle's quantum is taken late.
      auto reportedRead = [&](double t) {
        const double n = std::floor(t / cycle);
        const bool lateNow = static_cast<long>(n) % 25 == 0 && t - n * cycle < late;
        return (n + (lateNow ? 0 : 1)) * taken;
      };

      StreamClock c(kRate, kFrameBytes);
      c.TakesWholeQuanta();
      c.Written(1u << 30);
      Questions questions(random());
      double worstBehind = 1e9;
      for (double t = 0.002; t < 10; t += readGap(random)) {
        questions.PromptlyUntil(t, c, reportedRead);
        const double errorMs = (static_cast<double>(c.Played(At(t))) - truth(t)) * 1000.0 / kRate;
        const double lateStart = std::floor(t / cycle / 25) * 25 * cycle;
        // A quantum that ends within a few ms of the sound does not show it came in time: the count
        // follows the late report for one cycle more.
        const double back = cycle - late > 0.0065 ? late + 0.0045 : 2 * cycle + late + 0.0025;
        if (t > 1.0 && t - lateStart > back) worstBehind = std::min(worstBehind, errorMs);
      }
      SCOPED_TRACE(testing::Message() << "quantum " << quantum << ", " << late * 1000
                                      << " ms late: behind " << worstBehind << " ms");
      EXPECT_GE(worstBehind, -1.0);
    }
  }
}

// Now and then the machine holds a server that takes whole quanta up, and three of its cycles in a
// row start 8 ms late while its sink plays on: their reports agree with each other as a stall's
// would. The reports after show the sound went on; the count must be back with it within a few
// cycles, not follow the late ones until they leave the reports that count (two seconds).
TEST(StreamClock, IsNotHeldBackForLongByCyclesLateInARow) {
  for (const int quantum : {512, 1024, 2048}) {
    std::mt19937_64 random(static_cast<std::uint64_t>(quantum) + 5);
    std::uniform_real_distribution<double> readGap(0.0005, 0.0015);
    const double taken = quantum * 44100.0 / 48000.0;
    const double cycle = taken / kRate, late = 0.008;
    constexpr long kEvery = 70, kInARow = 3;
    auto lateGroup = [&](long n) { return n > kEvery && n % kEvery < kInARow; };
    auto reportedRead = [&](double t) {
      const long n = static_cast<long>(std::floor(t / cycle));
      const bool lateNow = lateGroup(n) && t - static_cast<double>(n) * cycle < late;
      return static_cast<double>(n + (lateNow ? 0 : 1)) * taken;
    };

    StreamClock c(kRate, kFrameBytes);
    c.Written(1u << 30);
    c.TakesWholeQuanta();
    Questions questions(random());
    double worstBehind = 0, worstAhead = 0;
    int groups = 0;
    long lastGroup = -1;
    for (double t = 0.002; t < 12; t += readGap(random)) {
      questions.PromptlyUntil(t, c, reportedRead);
      const double errorMs = (static_cast<double>(c.Played(At(t))) - t * kRate) * 1000.0 / kRate;
      const long n = static_cast<long>(std::floor(t / cycle));
      const double groupStart = static_cast<double>(n - n % kEvery) * cycle;
      if (lateGroup(n) && n / kEvery != lastGroup) ++groups, lastGroup = n / kEvery;
      if (n > kEvery && t - groupStart > 0.3) worstBehind = std::min(worstBehind, errorMs);
      if (t > 1.0) worstAhead = std::max(worstAhead, errorMs);
    }
    SCOPED_TRACE(testing::Message() << "quantum " << quantum << ": " << groups
                                    << " groups of late cycles; behind from 0.3 s after each "
                                    << worstBehind << " ms; ahead " << worstAhead << " ms");
    ASSERT_GE(groups, 3);
    EXPECT_GE(worstBehind, -1.0);
    EXPECT_LE(worstAhead, 1.0);
  }
}

// A server that takes whole quanta is now and then 6 ms late to answer while its cycles go on,
// whether a cycle began meanwhile or not: the count must go on with the sound once the answer
// has come, not stay 6 ms behind until the next cycle (up to 43 ms at 2048 frames). Now and then,
// too, it misses a cycle: the graph plays that cycle without our music, and the server answers
// after the next has begun, having taken the missed quantum then. There the count must not run
// ahead of the sound.
TEST(StreamClock, IsNotHeldBackByALateAnswerWhileTheServersCyclesGoOn) {
  for (const int quantum : {1024, 2048}) {
    std::mt19937_64 random(static_cast<std::uint64_t>(quantum) + 3);
    std::uniform_real_distribution<double> readGap(0.0001, 0.0005);
    const double taken = quantum * 44100.0 / 48000.0;
    const double cycle = taken / kRate, late = 0.006;
    // The server's time, which stands while a cycle plays without our music.
    std::vector<std::pair<double, double>> stands;
    auto serverTime = [&](double t) {
      double s = t;
      for (const auto& [from, to] : stands) s -= std::clamp(t, from, to) - from;
      return s;
    };
    auto reportedRead = [&](double t) { return (std::floor(serverTime(t) / cycle) + 1) * taken; };
    // Every half second a question (the first asked) waits 6 ms for its answer; every second,
    // between those, one is asked just before a cycle the server misses.
    auto isLate = [&](double q) { return q > 0.9 && std::fmod(q, 0.5) < 0.004; };
    auto isMissed = [&](double q) { return q > 0.9 && std::fmod(q - 0.25, 1.0) < 0.004; };
    auto answeredAt = [&](double q) {
      if (isLate(q)) return q + late;
      if (!isMissed(q)) return q + 0.00005;
      const double due = (std::floor(serverTime(q) / cycle) + 1) * cycle - serverTime(q) + q;
      if (stands.empty() || stands.back().first < q) stands.push_back({due - 1e-7, due + cycle});
      return stands.back().second + 0.002;
    };

    StreamClock c(kRate, kFrameBytes);
    c.TakesWholeQuanta();
    c.Written(1u << 30);
    Questions questions(random());
    double lastReportAt = 0, lateAt = -1, worstBehindAfterLate = 0, worstAheadAtMissed = 0;
    int within = 0, across = 0;
    for (double t = 0.002; t < 12; t += readGap(random)) {
      questions.Until(t, c, answeredAt, [&](double at, double asked) {
        if (isLate(asked)) {
          const bool cycleBegan = std::floor(lastReportAt / cycle) != std::floor(at / cycle);
          ++(cycleBegan ? across : within);
          lateAt = at;
        }
        lastReportAt = at;
        Report(c, Bytes(static_cast<std::int64_t>(reportedRead(at))), 0, true, At(at), At(asked));
      });
      const double errorMs =
          (static_cast<double>(c.Played(At(t))) - serverTime(t) * kRate) * 1000.0 / kRate;
      if (!stands.empty() && t > stands.back().first && t < stands.back().first + 0.3)
        worstAheadAtMissed = std::max(worstAheadAtMissed, errorMs);
      if (lateAt > 0 && t > lateAt + 0.0003 && t < lateAt + cycle + 0.005)
        worstBehindAfterLate = std::min(worstBehindAfterLate, errorMs);
    }
    SCOPED_TRACE(testing::Message()
                 << "quantum " << quantum << ": " << within << " late answers within a cycle, "
                 << across << " across a cycle's start, " << stands.size()
                 << " cycles missed; behind after a late answer " << worstBehindAfterLate
                 << " ms, ahead where a cycle was missed " << worstAheadAtMissed << " ms");
    ASSERT_GE(within, 3);
    ASSERT_GE(across, 3);
    ASSERT_GE(stands.size(), 5u);
    EXPECT_GE(worstBehindAfterLate, -3.0);  // held for a cycle, it is 5.5 ms behind
    EXPECT_LE(worstAheadAtMissed, 1.0);
  }
}

// A server that takes whole quanta is held up just after a cycle began: it answers 3 ms late with
// the figures from before it took its quantum (behind the sound, as a stall's would be), and the
// next one later still (3 ms at 1024 frames, 10 ms at 2048), with the quantum it took in time.
// The count stands while each answer is overdue, and once the quantum shows the sound went on it
// must follow the sound again, not stay behind until the next cycle (up to 43 ms at 2048 frames).
TEST(StreamClock, FollowsTheSoundOnceAQuantumShowsAnOldAnswerWasBehindIt) {
  for (const auto& [quantum, secondLate] : {std::pair{1024, 0.003}, std::pair{2048, 0.010}}) {
    for (const std::uint64_t seed : {1, 2, 3}) {
      std::mt19937_64 random(static_cast<std::uint64_t>(quantum) * 10 + seed);
      std::uniform_real_distribution<double> readGap(0.0001, 0.0005);
      const double taken = quantum * 44100.0 / 48000.0;
      const double cycle = taken / kRate;
      auto reportedRead = [&](double t) { return (std::floor(t / cycle) + 1) * taken; };
      // Once in half a second, the first question asked 1.5 to 3 ms after a cycle began (the one
      // before was asked before it began).
      double oldAskedAt = -1;
      auto isOld = [&](double q) {
        if (q == oldAskedAt) return true;
        const double intoCycle = std::fmod(q, cycle);
        if (q < 0.9 || q < oldAskedAt + 0.3 || std::fmod(q, 0.5) > 0.1 || intoCycle < 0.0015 ||
            intoCycle > 0.003)
          return false;
        oldAskedAt = q;
        return true;
      };
      auto answeredAt = [&](double q) {
        if (isOld(q)) return q + 0.003;
        if (oldAskedAt > 0 && q > oldAskedAt && q < oldAskedAt + 0.006) return q + secondLate;
        return q + 0.00005;
      };

      StreamClock c(kRate, kFrameBytes);
      c.TakesWholeQuanta();
      c.Written(1u << 30);
      Questions questions(random());
      double quantumAt = -1, worstBehind = 0, worstAhead = 0;
      int pairs = 0;
      for (double t = 0.002; t < 12; t += readGap(random)) {
        questions.Until(t, c, answeredAt, [&](double at, double asked) {
          double read = reportedRead(at);
          if (isOld(asked)) {
            read = reportedRead(asked - std::fmod(asked, cycle) - 1e-6);
          } else if (at - asked > secondLate / 2) {
            quantumAt = at;
            ++pairs;
          }
          Report(c, Bytes(static_cast<std::int64_t>(read)), 0, true, At(at), At(asked));
        });
        const double errorMs = (static_cast<double>(c.Played(At(t))) - t * kRate) * 1000.0 / kRate;
        if (quantumAt > 0 && t > quantumAt + 0.0003 && t < quantumAt + cycle)
          worstBehind = std::min(worstBehind, errorMs);
        if (t > 1.0) worstAhead = std::max(worstAhead, errorMs);
      }
      SCOPED_TRACE(testing::Message() << "quantum " << quantum << ", seed " << seed << ": " << pairs
                                      << " late pairs; behind after the quantum " << worstBehind
                                      << " ms, ahead " << worstAhead << " ms");
      ASSERT_GE(pairs, 8);
      EXPECT_GE(worstBehind, -1.0);  // held, it is 12 ms behind
      EXPECT_LE(worstAhead, 1.0);
    }
  }
}

// A server whose reports are the sound itself (PulseAudio: what it read, less what its sink holds,
// on a sink that reads 10 ms at a time) is now and then 5 ms late to answer while its sink plays
// on. While the answer is late the count stands, for the server might have stalled; once the
// answer has come the count follows the sound again at once, not a read of the sink later.
TEST(StreamClock, FollowsTheSoundAtOnceAfterALateAnswerWhenReportsAreTheSound) {
  for (const double timingGap : {0.0, 0.007}) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> readGap(0.0001, 0.0005);
    const double chunk = 0.010, late = 0.005;
    auto readAt = [&](double t) { return (std::floor(t / chunk) + 2) * chunk * kRate; };
    auto sinkUsecAt = [&](double t) { return (readAt(t) / kRate - t) * 1e6; };
    // Every half second a question (the first asked) waits 5 ms for its answer.
    double lateAnswerAt = -1;  // the latest late answer, whether it carried timing or not
    auto answeredAt = [&](double q) {
      const bool isLate = q > 0.4 && std::fmod(q, 0.5) < 0.004;
      if (isLate) lateAnswerAt = q + late;
      return q + (isLate ? late : 0.00005);
    };

    StreamClock c(kRate, kFrameBytes);
    c.Written(1u << 30);
    Questions questions(random(), timingGap);
    double worstBehindAfterAnswer = 0, answeredLateAt = -1;
    for (double t = 0.002; t < 5; t += readGap(random)) {
      questions.Until(t, c, answeredAt, [&](double at, double asked) {
        // The first report since the late answer (the answer itself, or timing asked at once).
        if (at >= lateAnswerAt && answeredLateAt < lateAnswerAt) answeredLateAt = at;
        Report(c, Bytes(static_cast<std::int64_t>(readAt(at))),
               static_cast<std::uint64_t>(sinkUsecAt(at)), true, At(at), At(asked));
      });
      const double errorMs = (static_cast<double>(c.Played(At(t))) - t * kRate) * 1000.0 / kRate;
      if (answeredLateAt > 0 && t > answeredLateAt + 0.0003 && t < answeredLateAt + 0.02)
        worstBehindAfterAnswer = std::min(worstBehindAfterAnswer, errorMs);
    }
    SCOPED_TRACE(testing::Message()
                 << "timing every " << timingGap * 1000
                 << " ms at least: behind after a late answer " << worstBehindAfterAnswer << " ms");
    ASSERT_GT(answeredLateAt, 4.0);  // late answers did come
    EXPECT_GE(worstBehindAfterAnswer, -0.5);
  }
}

// Now and then the machine holds a PulseAudio server's sink thread up while the sink's buffer plays
// on: two answers in a row come late, with the figures from before the hold-up, 12 ms behind the
// sound. The reports after show the sound went on; the count must be back with it within a few
// reports, not follow the two (which agree as a short stall's would) for as long as they count.
TEST(StreamClock, IsNotHeldBackForLongByOldFiguresWhenReportsAreTheSound) {
  for (const std::uint64_t seed : {1, 2, 3}) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> readGap(0.0001, 0.0005);
    const double chunk = 0.010, old = 0.012;
    auto readAt = [&](double t) { return (std::floor(t / chunk) + 2) * chunk * kRate; };
    auto sinkUsecAt = [&](double t) { return (readAt(t) / kRate - t) * 1e6; };
    // Once a second, the first two questions.
    int oldOnes = 0;
    auto isOld = [&](double q) { return q > 0.9 && std::fmod(q, 1.0) < 0.03; };
    auto answeredAt = [&](double q) { return q + (isOld(q) ? old : 0.00005); };

    StreamClock c(kRate, kFrameBytes);
    c.Written(1u << 30);
    Questions questions(random(), 0.007);
    double worstBehind = 0, worstAhead = 0;
    for (double t = 0.002; t < 6; t += readGap(random)) {
      questions.Until(t, c, answeredAt, [&](double at, double asked) {
        const double figures = isOld(asked) ? at - old : at;
        oldOnes += isOld(asked) ? 1 : 0;
        Report(c, Bytes(static_cast<std::int64_t>(readAt(figures))),
               static_cast<std::uint64_t>(sinkUsecAt(figures)), true, At(at), At(asked));
      });
      const double errorMs = (static_cast<double>(c.Played(At(t))) - t * kRate) * 1000.0 / kRate;
      if (t > 1.0 && std::fmod(t, 1.0) > 0.07) worstBehind = std::min(worstBehind, errorMs);
      if (t > 1.0) worstAhead = std::max(worstAhead, errorMs);
    }
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << ": " << oldOnes << " old answers; behind " << worstBehind
                 << " ms from 0.07 s after each second, ahead " << worstAhead << " ms");
    ASSERT_GE(oldOnes, 5);
    EXPECT_GE(worstBehind, -1.0);
    EXPECT_LE(worstAhead, 1.0);
  }
}

// Where reports are the sound itself, PulseAudio's sink now and then says, for one report, that it
// holds 6 ms more than it does, the next report back with the sound (seen at 48 kHz): the count
// stands behind only until that next report, not for as long as the odd one counts. A sink that
// does stand while its server answers in time is followed as before.
TEST(StreamClock, IsHeldBackOnlyBrieflyByAReportOffTheSoundWhenReportsAreTheSound) {
  for (const std::uint64_t seed : {1, 2, 3, 4}) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> readGap(0.0001, 0.0005);
    const double chunk = 0.010;
    // The sink stands 40 ms from 4 s on.
    const double standFrom = 4.0, stand = 0.040;
    auto soundAt = [&](double t) {
      return t < standFrom ? t : (t < standFrom + stand ? standFrom : t - stand);
    };
    auto readAt = [&](double t) { return (std::floor(soundAt(t) / chunk) + 2) * chunk * kRate; };
    // Twice a second, the first report after a chunk was taken, 2 to 7 ms off.
    std::uniform_real_distribution<double> offBy(0.002, 0.007);
    int offOnes = 0;
    double offAt = -1;
    auto isOff = [&](double q) {
      if (q == offAt) return true;
      if (q < 1.0 || q > standFrom - 0.1 || q - offAt < 0.5 || std::fmod(q, chunk) > 0.004)
        return false;
      offAt = q;
      return true;
    };
    StreamClock c(kRate, kFrameBytes);
    c.Written(1u << 30);
    Questions questions(random(), 0.007);
    double longestBehind = 0, behindSince = -1, worstAhead = 0, aheadOfStand = 0;
    for (double t = 0.002; t < 5; t += readGap(random)) {
      questions.Until(
          t, c, [](double q) { return q + 0.00005; },
          [&](double at, double asked) {
            const bool off = isOff(asked);
            offOnes += off ? 1 : 0;
            const double held = readAt(at) / kRate - soundAt(at) + (off ? offBy(random) : 0);
            Report(c, Bytes(static_cast<std::int64_t>(readAt(at))),
                   static_cast<std::uint64_t>(held * 1e6), true, At(at), At(asked));
          });
      const double errorMs =
          (static_cast<double>(c.Played(At(t))) - soundAt(t) * kRate) * 1000.0 / kRate;
      if (t > 1.0 && t < standFrom) {
        if (errorMs < -3.0) {
          if (behindSince < 0) behindSince = t;
          longestBehind = std::max(longestBehind, t - behindSince);
        } else {
          behindSince = -1;
        }
        worstAhead = std::max(worstAhead, errorMs);
      }
      if (t >= standFrom) aheadOfStand = std::max(aheadOfStand, errorMs);
    }
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << ": " << offOnes << " reports off; more than 3 ms behind for "
                 << longestBehind * 1000 << " ms at most, ahead " << worstAhead
                 << " ms; ahead of the stand " << aheadOfStand << " ms");
    ASSERT_GE(offOnes, 4);
    EXPECT_LE(longestBehind, 0.009);
    EXPECT_LE(worstAhead, 1.0);
    EXPECT_LE(aheadOfStand, 11.5);
  }
}

// When this program's own threads wait for the processor, no question is asked and none is late,
// while the sink plays on: the count goes on with the sound, however long since the last report.
// A question that will never be answered (the stream dropped it) does not hold it either.
TEST(StreamClock, GoesOnWithTheSoundWhileOurOwnThreadsAreHeldUp) {
  StreamClock c(kRate, kFrameBytes);
  c.Written(1u << 30);
  for (double at = 0.0; at <= 0.1; at += 0.0005)
    Report(c, Bytes(static_cast<std::int64_t>(at * kRate)), 0, true, At(at));
  // Held up for 20 ms: the window's thread reads before the server's thread has run.
  EXPECT_NEAR(static_cast<double>(c.Played(At(0.12))), 0.12 * kRate, 2.0);
  // Then a question is asked, and its answer is late: the count stands where it was when the
  // answer was due.
  c.Asked(At(0.125));
  EXPECT_NEAR(static_cast<double>(c.Played(At(0.14))), 0.1255 * kRate, 2.0);
  Report(c, Bytes(static_cast<std::int64_t>(0.14 * kRate)), 0, true, At(0.14));
  EXPECT_NEAR(static_cast<double>(c.Played(At(0.1405))), 0.1405 * kRate, 2.0);
  c.Asked(At(0.141));
  c.Answered(At(0.141));
  EXPECT_NEAR(static_cast<double>(c.Played(At(0.15))), 0.15 * kRate, 2.0);
}

TEST(StreamClock, RunsOnFromTheLastSoundWhenTheServerIsLost) {
  StreamClock c(kRate, kFrameBytes);
  c.Written(8820);
  Report(c, Bytes(3969), 50000, true, At(0.99));  // 1764 leaving the sink
  Report(c, Bytes(4410), 50000, true, At(1.0));   // 2205
  c.Lost(At(1.0015));                             // at 2271; what the sink held is never heard
  Report(c, Bytes(8820), 0, true, At(1.02));      // a late report changes nothing any more
  c.Written(44100);
  EXPECT_NEAR(c.Played(At(1.01)), 2646.0, 1.0);
  EXPECT_NEAR(c.Played(At(2.01)), 2646.0 + 44100.0, 1.0);
}

}  // namespace
