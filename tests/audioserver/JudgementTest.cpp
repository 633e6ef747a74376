// The judging of a measurement, on recordings and reads made up with a known history: which
// reads a reference can judge, the figures over them, and what a measurement comes to. No
// server is needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audioserver/Judgement.h"
#include "platform/mci/MPlayer.h"

namespace audioserver {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// A pipe reader's marks: a block of 64 frames every 64 frames' time, each taken `lateMs` late
// where `late` says so, and a reader that catches up on its schedule afterwards.
Recording PipeMarks(int blocks, const std::vector<std::pair<int, float>>& late = {}) {
  Recording rec;
  rec.rate = 48000;
  rec.markLatenessAllowedMs = 500.0 * 64 / rec.rate;
  rec.markUncertaintyMs = 2 * rec.markLatenessAllowedMs;
  for (int i = 0; i < blocks; ++i) {
    const std::int64_t due = std::int64_t{i} * 64 * 1'000'000'000 / rec.rate;
    float lateMs = 0;
    for (const auto& [at, ms] : late)
      if (i == at) lateMs = ms;
    rec.marks.push_back({due + static_cast<std::int64_t>(lateMs * 1e6), i * 64 + 32.0, lateMs});
  }
  return rec;
}

// A graph's cycles of `quantum` frames at 48 kHz; `stoodMs` more between cycle `at` and the next.
Recording Cycles(int count, int quantum, int at = -1, double stoodMs = 0) {
  Recording rec;
  rec.rate = 48000;
  rec.marksStartCycles = true;
  rec.markUncertaintyMs = 0.1;
  std::int64_t ns = 0;
  for (int i = 0; i < count; ++i) {
    rec.marks.push_back({ns, static_cast<double>(i) * quantum});
    ns += std::int64_t{quantum} * 1'000'000'000 / 48000 +
          (i == at ? static_cast<std::int64_t>(stoodMs * 1e6) : 0);
  }
  return rec;
}

TEST(Judgement, ARecorderInTimeOrAGraphRunningEvenlyLeavesEveryReadToBeJudged) {
  // Late within half a block is in time; a graph whose quantum stays put runs evenly.
  EXPECT_TRUE(RecorderTroubles(PipeMarks(2000, {{100, 0.6f}, {900, 0.66f}})).empty());
  EXPECT_TRUE(RecorderTroubles(Cycles(500, 1024)).empty());
  EXPECT_TRUE(RecorderTroubles(Cycles(500, 256)).empty());
  // Where the recorder cannot be late (the server stamps its marks), lateness means nothing.
  Recording stamped = PipeMarks(100, {{50, 9.0f}});
  stamped.markLatenessAllowedMs = 0;
  EXPECT_TRUE(RecorderTroubles(stamped).empty());
}

TEST(Judgement, ALateRecorderSpoilsTheTimeFromItsLastMarkInTimeUntilThePlayerCouldFollowAgain) {
  // Woke 7 ms late at block 500, then read what it missed back to back, later less and less.
  std::vector<std::pair<int, float>> late;
  for (int k = 0; k < 6; ++k) late.push_back({500 + k, 7.0f - static_cast<float>(k) * 1.33f});
  const Recording rec = PipeMarks(2000, late);
  const auto troubles = RecorderTroubles(rec);
  ASSERT_EQ(troubles.size(), 1u) << "one stand, one trouble";
  EXPECT_EQ(troubles[0].why, Unjudgeable::kRecorderLate);
  EXPECT_EQ(troubles[0].fromNs, rec.marks[499].ns) << "from the last mark in time";
  // Ten times the stand past the first late mark: 70 ms.
  EXPECT_NEAR(static_cast<double>(troubles[0].toNs - rec.marks[500].ns) / 1e6, 70, 0.01);
  EXPECT_EQ(TroubleAt(troubles, rec.marks[499].ns - 1), Unjudgeable::kNo);
  EXPECT_EQ(TroubleAt(troubles, rec.marks[500].ns + 69 * kMs), Unjudgeable::kRecorderLate);
  EXPECT_EQ(TroubleAt(troubles, rec.marks[500].ns + 71 * kMs), Unjudgeable::kNo);
  // A long stand is given 100 ms, no more.
  const Recording longer = PipeMarks(4000, {{1000, 74.0f}});
  const auto once = RecorderTroubles(longer);
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0].toNs - longer.marks[1000].ns, 100 * kMs);
}

TEST(Judgement, AGraphThatStoodOrChangedItsQuantumCannotBeJudgedThere) {
  const Recording stood = Cycles(300, 1024, 100, 21);
  const auto troubles = RecorderTroubles(stood);
  ASSERT_EQ(troubles.size(), 1u);
  EXPECT_EQ(troubles[0].why, Unjudgeable::kGraphUneven);
  EXPECT_EQ(troubles[0].fromNs, stood.marks[100].ns);
  EXPECT_EQ(troubles[0].toNs, stood.marks[101].ns + 100 * kMs);
  // Within the 1 ms a timer may be late, the graph ran.
  EXPECT_TRUE(RecorderTroubles(Cycles(300, 1024, 100, 0.9)).empty());
  // The quantum halves: the first cycle of 512 comes a cycle of 1024 after the last.
  Recording changed = Cycles(100, 1024);
  const std::int64_t ns = changed.marks.back().ns;
  const double heard = changed.marks.back().heard;
  for (int i = 1; i <= 100; ++i)
    changed.marks.push_back(
        {ns + 21'333'333 + (i - 1) * 10'666'667LL, heard + static_cast<double>(i) * 512});
  const auto atChange = RecorderTroubles(changed);
  ASSERT_EQ(atChange.size(), 1u);
  EXPECT_EQ(atChange[0].fromNs, ns);
}

TEST(Judgement, WhenHeardIsTheMomentTheMarksPutAFrameAt) {
  const Recording rec = Cycles(10, 480);  // 10 ms a cycle
  EXPECT_EQ(WhenHeard(rec, 0), 0);
  EXPECT_NEAR(static_cast<double>(*WhenHeard(rec, 720)), 15e6, 1);
  EXPECT_FALSE(WhenHeard(rec, 480 * 10)) << "past the last mark";
  EXPECT_FALSE(WhenHeard(rec, -1)) << "before the first";
}

TEST(Judgement, PercentileIsTheNearestRank) {
  std::vector<double> v;
  for (int i = 1; i <= 1000; ++i) v.push_back(i);
  EXPECT_EQ(Percentile(v, 99.9), 999);
  EXPECT_EQ(Percentile(v, 100), 1000);
  EXPECT_EQ(Percentile(v, 50), 500);
  EXPECT_EQ(Percentile({7}, 99.9), 7);
  EXPECT_EQ(Percentile({}, 99.9), 0);
  // One read in a thousand may be off: its size is not the percentile, the next one's is.
  std::vector<double> spike(2000, 0.5);
  spike[10] = spike[20] = 40;
  EXPECT_EQ(Percentile(spike, 99.9), 0.5);
  spike[30] = 40;
  EXPECT_EQ(Percentile(spike, 99.9), 40);
}

// Errors at 1 ms apart from 0: `error(i)` ms.
template <typename Error>
void Errors(int count, Error error, std::vector<std::int64_t>& ns, std::vector<double>& ms) {
  for (int i = 0; i < count; ++i) {
    ns.push_back(i * kMs);
    ms.push_back(error(i));
  }
}

TEST(Judgement, ThreadsHeldUpByTheMachineSpoilTheirTimeAndTheSettlingAfter) {
  const auto troubles = MachineTroubles(
      {{1000 * kMs, 1012 * kMs, Unjudgeable::kNo}, {5000 * kMs, 5040 * kMs, Unjudgeable::kNo}});
  ASSERT_EQ(troubles.size(), 2u);
  EXPECT_EQ(troubles[0].why, Unjudgeable::kMachineHeld);
  EXPECT_EQ(troubles[0].fromNs, 1000 * kMs);
  EXPECT_EQ(troubles[0].toNs, (1012 + 100) * kMs) << "ten times 12 ms, at most 100 ms";
  EXPECT_EQ(troubles[1].toNs, (5040 + 100) * kMs);
  // The player held up 12 ms, then 22 ms behind the sound for 20 ms: not judged.
  std::vector<std::int64_t> ns;
  std::vector<double> ms;
  Errors(
      20000, [](int i) { return i >= 1012 && i < 1032 ? -22.3 : -0.2; }, ns, ms);
  const JudgedFigures f = Figures(ns, ms, troubles);
  EXPECT_EQ(f.machine, 112u + 140u);
  EXPECT_EQ(f.worst, -0.2);
}

TEST(Judgement, AnswersTheServerHeldUpSpoilTheTimeUntilTheyCameAndTheSettlingAfter) {
  // PulseAudio's main thread held a question 24 ms while its sink played on: the player stood
  // 24 ms behind the sound, then 6 ms behind for as long again.
  const auto troubles = ServerTroubles({{3000 * kMs, 3024 * kMs, Unjudgeable::kNo}});
  ASSERT_EQ(troubles.size(), 1u);
  EXPECT_EQ(troubles[0].why, Unjudgeable::kServerHeld);
  EXPECT_EQ(troubles[0].toNs, (3024 + 100) * kMs);
  std::vector<std::int64_t> ns;
  std::vector<double> ms;
  Errors(
      20000,
      [](int i) {
        return i >= 3000 && i < 3024 ? -(i - 3000.0) : i < 3048 && i >= 3024 ? -6.0 : -0.3;
      },
      ns, ms);
  const JudgedFigures f = Figures(ns, ms, troubles);
  EXPECT_EQ(f.server, 124u);
  EXPECT_EQ(f.unjudgeable, 124u);
  EXPECT_EQ(f.worst, -0.3);
  EXPECT_NE(Format(f).find("124 with the server holding its answers up"), std::string::npos);
}

TEST(Judgement, OnlyReadsOutsideTheTroublesAreJudgedAndTheRestCountAgainstTheShare) {
  std::vector<std::int64_t> ns;
  std::vector<double> ms;
  // Steady at -0.5 ms, but 30 ms behind where the recorder was late and 4 ms apart where the
  // references disagree.
  Errors(
      10000, [](int i) { return i >= 2000 && i < 2200 ? -30.0
                                : i == 5000           ? 4.0
                                                      : -0.5; }, ns, ms);
  const std::vector<Trouble> troubles{{2000 * kMs, 2200 * kMs, Unjudgeable::kRecorderLate},
                                      {5000 * kMs, 5001 * kMs, Unjudgeable::kReferencesDisagree}};
  const JudgedFigures f = Figures(ns, ms, troubles);
  EXPECT_EQ(f.judged, 9799u);
  EXPECT_EQ(f.late, 200u);
  EXPECT_EQ(f.disagreeing, 1u);
  EXPECT_EQ(f.unjudgeable, 201u);
  EXPECT_NEAR(f.Share(), 0.9799, 1e-4);
  EXPECT_NEAR(f.mean, -0.5, 1e-9);
  EXPECT_NEAR(f.sd, 0, 1e-6);
  EXPECT_EQ(f.p999, 0.5);
  EXPECT_EQ(f.worst, -0.5);
  EXPECT_EQ(f.mostAhead, 0) << "never ahead";
  // Judged all the same, the stand is what the figures show.
  const JudgedFigures all = Figures(ns, ms, {});
  EXPECT_EQ(all.worst, -30);
  EXPECT_EQ(all.p999, 30);
}

TEST(Judgement, JudgeReadsLeavesOutReadsWhileNotPlayingAndCountsTroubledOnesWhereverTheyFall) {
  // Music heard from frame 0 at time 0 on a 44.1 kHz sink: no alignment needed for the marks,
  // but HeardAt wants stretches, so only the troubles and the modes are looked at here.
  std::vector<PositionRead> reads;
  for (int i = 0; i < 100; ++i)
    reads.push_back({i * kMs, i * 44, i < 50 ? mpPlaying : mpPaused, 0, 0});
  Recording rec = Cycles(20, 480);
  rec.samples.assign(9600, 0.0f);  // silence: no music heard, nothing judged
  const Alignment heard(rec, std::vector<float>(44100, 0.0f), 100 * kMs);
  // The reading thread held up 4.7 ms within one read: its stamp is known to 2.3 ms only.
  reads[30].spreadUs = 4678;
  reads[31].spreadUs = 900;
  const Judged j = JudgeReads(reads, heard,
                              {{10 * kMs, 20 * kMs, Unjudgeable::kGraphUneven},
                               {60 * kMs, 70 * kMs, Unjudgeable::kGraphUneven}});
  EXPECT_EQ(j.figures.judged, 0u);
  EXPECT_EQ(j.figures.uneven, 10u) << "paused reads are not Position while playing";
  EXPECT_EQ(j.figures.heldUp, 1u);
  EXPECT_EQ(j.figures.unjudgeable, 11u);
}

Verdict DecideOn(double error, const std::vector<Defect>& defects = {},
                 const std::vector<Trouble>& troubles = {}, double uncertaintyMs = 0.1) {
  std::vector<std::int64_t> ns;
  std::vector<double> ms;
  Errors(
      20000, [error](int i) { return i % 2 ? error : -0.2; }, ns, ms);
  return Decide(Figures(ns, ms, troubles), Limits{}, uncertaintyMs, defects, troubles);
}

TEST(Judgement, EachLimitOnTheJudgedReadsIsAFailureOfThePlayer) {
  EXPECT_EQ(DecideOn(-0.3).kind, Verdict::kPassed);
  // Mean -1.1 ms: past the mean's limit only.
  const Verdict mean = DecideOn(-2.0);
  EXPECT_EQ(mean.kind, Verdict::kPlayerFailed);
  ASSERT_EQ(mean.failures.size(), 1u);
  EXPECT_NE(mean.failures[0].find("mean"), std::string::npos) << mean.failures[0];
  // Every other read 2.1 ms ahead: the sd (1.15) and the lead over 2 ms + 0.1 ms.
  const Verdict ahead = DecideOn(2.1 + 0.2 + 0.01);
  EXPECT_EQ(ahead.kind, Verdict::kPlayerFailed);
  EXPECT_EQ(ahead.failures.size(), 3u);
  // The same lead within a larger uncertainty of the reference is no lead.
  EXPECT_EQ(DecideOn(1.2, {}, {}, 1.45).kind, Verdict::kPassed);
  EXPECT_EQ(DecideOn(2.4, {}, {}, 1.45).failures.size(), 2u) << "mean and sd only";
}

TEST(Judgement, AFewReadsFarOffPassButMoreThanOneInAThousandFail) {
  std::vector<std::int64_t> ns;
  std::vector<double> ms;
  Errors(
      20000, [](int i) { return i % 1000 == 7 ? -9.0 : -0.3; }, ns, ms);
  EXPECT_EQ(Decide(Figures(ns, ms, {}), Limits{}, 0.1, {}, {}).kind, Verdict::kPassed);
  ms[500] = ms[600] = -9.0;
  const Verdict v = Decide(Figures(ns, ms, {}), Limits{}, 0.1, {}, {});
  EXPECT_EQ(v.kind, Verdict::kPlayerFailed);
  ASSERT_EQ(v.failures.size(), 1u);
  EXPECT_NE(v.failures[0].find("99.9th"), std::string::npos);
}

TEST(Judgement, TooSmallAShareJudgedIsNoMeasurementWhateverTheFiguresSay) {
  std::vector<std::int64_t> ns;
  std::vector<double> ms;
  Errors(
      10000, [](int) { return 7.0; }, ns, ms);
  const Trouble late{0, 501 * kMs, Unjudgeable::kRecorderLate};
  const Verdict v = Decide(Figures(ns, ms, {late}), Limits{}, 0.1, {}, {late});
  EXPECT_EQ(v.kind, Verdict::kInvalid);
  EXPECT_TRUE(v.failures.empty());
  EXPECT_NE(v.invalidWhy.find("94.99 %"), std::string::npos) << v.invalidWhy;
  EXPECT_NE(v.invalidWhy.find("501 with the recorder late"), std::string::npos) << v.invalidWhy;
  // At 95 % it is a measurement, and the player failed it.
  const Trouble less{0, 500 * kMs, Unjudgeable::kRecorderLate};
  EXPECT_EQ(Decide(Figures(ns, ms, {less}), Limits{}, 0.1, {}, {less}).kind,
            Verdict::kPlayerFailed);
}

TEST(Judgement, OutputBrokenWhereTheReferenceWasInTroubleIsTheMachinesAndElsewhereThePlayers) {
  const Defect skip{5000 * kMs, 5001 * kMs, "a jump of the lag"};
  const Trouble stood{5020 * kMs, 5041 * kMs, Unjudgeable::kGraphUneven};
  // The graph stood just after the skip was heard (within the alignment's 50 ms block).
  const Verdict machine = DecideOn(-0.2, {skip}, {stood});
  EXPECT_EQ(machine.kind, Verdict::kPassed);
  EXPECT_NE(machine.machineBreaks.find("a jump of the lag"), std::string::npos);
  // The same skip with the graph running: the player's.
  const Verdict player =
      DecideOn(-0.2, {skip}, {{9000 * kMs, 9010 * kMs, Unjudgeable::kGraphUneven}});
  EXPECT_EQ(player.kind, Verdict::kPlayerFailed);
  EXPECT_TRUE(player.machineBreaks.empty());
  ASSERT_EQ(player.failures.size(), 1u);
  EXPECT_NE(player.failures[0].find("NOT whole"), std::string::npos);
  // The graph ran, but the machine held a thread up 40 ms then: not a quiet machine.
  const Trouble heldUp{4990 * kMs, 5030 * kMs, Unjudgeable::kNo};
  std::vector<std::int64_t> ns;
  std::vector<double> ms;
  Errors(
      20000, [](int) { return -0.2; }, ns, ms);
  const Verdict busy = Decide(Figures(ns, ms, {}), Limits{}, 0.1, {skip}, {}, {heldUp});
  EXPECT_EQ(busy.kind, Verdict::kPassed);
  EXPECT_NE(busy.machineBreaks.find("held a thread up 40.00 ms"), std::string::npos)
      << busy.machineBreaks;
  EXPECT_EQ(Decide(Figures(ns, ms, {}), Limits{}, 0.1, {skip}, {},
                   {{9000 * kMs, 9040 * kMs, Unjudgeable::kNo}})
                .kind,
            Verdict::kPlayerFailed)
      << "held up elsewhere";
  // Music moved by whole cycles of the graph is the graph's, trouble or not.
  Defect cycle = skip;
  cycle.wholeCycles = true;
  EXPECT_EQ(Decide(Figures(ns, ms, {}), Limits{}, 0.1, {cycle}, {}).kind, Verdict::kPassed);
  // A failure of the player counts before the machine's trouble elsewhere.
  EXPECT_EQ(DecideOn(-3.0, {skip}, {stood}).kind, Verdict::kPlayerFailed);
}

TEST(Judgement, BreaksSoonAfterTheMachinesAreTheServerRecoveringAndSoAreTheReadsBetween) {
  const Trouble lostCycle{11'787 * kMs, 11'845 * kMs, Unjudgeable::kGraphUneven};
  const std::vector<Defect> defects{{12'010 * kMs, 12'060 * kMs, "back 23 ms later"},
                                    {11'760 * kMs, 11'810 * kMs, "a break at the lost cycle"},
                                    {12'400 * kMs, 12'450 * kMs, "one more"},
                                    {14'000 * kMs, 14'050 * kMs, "much later"}};
  const auto after = Aftermath(defects, {lostCycle}, {});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].why, Unjudgeable::kServerRecovering);
  EXPECT_EQ(after[0].fromNs, 11'760 * kMs);
  // To the last break, and the longest settling time after it: the server fills its buffer
  // again and the player follows it.
  EXPECT_EQ(after[0].toNs, 12'450 * kMs + kMostSettleNs);
  std::vector<Trouble> troubles{lostCycle, after[0]};
  std::vector<std::int64_t> ns;
  std::vector<double> ms;
  Errors(
      20000, [](int i) { return i >= 11'811 && i < 12'011 ? 22.7 : -0.2; }, ns, ms);
  const JudgedFigures f = Figures(ns, ms, troubles);
  EXPECT_EQ(f.mostAhead, 0) << "the 200 ms off its place are not judged";
  EXPECT_GT(f.recovering, 200u);
  // The break much later is the player's all the same.
  const Verdict v = Decide(f, Limits{}, 0.1, defects, troubles);
  EXPECT_EQ(v.kind, Verdict::kPlayerFailed);
  ASSERT_EQ(v.failures.size(), 1u);
  EXPECT_NE(v.failures[0].find("1 times: much later"), std::string::npos) << v.failures[0];
  // Without the machine's trouble nothing is recovering.
  EXPECT_TRUE(Aftermath(defects, {}, {}).empty());
}

TEST(Judgement, EveryUnderrunIsADefectAtTheReadThatSawIt) {
  std::vector<PositionRead> reads;
  for (int i = 0; i < 100; ++i)
    reads.push_back({i * kMs, i * 44, mpPlaying, 0, i < 40 ? 0 : i < 70 ? 1 : 3});
  const auto u = Underruns(reads);
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].fromNs, 39 * kMs);
  EXPECT_EQ(u[0].toNs, 40 * kMs);
  EXPECT_EQ(u[1].toNs, 70 * kMs);
  // A path that does not count them says nothing.
  for (auto& r : reads) r.underruns = -1;
  EXPECT_TRUE(Underruns(reads).empty());
}

TEST(Judgement, InvalidMeasurementsAreMadeAgainAtMostThreeTimesAndAFailureEndsAtOnce) {
  const Verdict passed{}, invalid{Verdict::kInvalid, {}, "late"},
      failed{Verdict::kPlayerFailed, {"mean"}, ""};
  EXPECT_EQ(AfterMeasuring({passed}), Next::kPassed);
  EXPECT_EQ(AfterMeasuring({failed}), Next::kFailed);
  EXPECT_EQ(AfterMeasuring({invalid}), Next::kMeasureAgain);
  EXPECT_EQ(AfterMeasuring({invalid, invalid}), Next::kMeasureAgain);
  EXPECT_EQ(AfterMeasuring({invalid, passed}), Next::kPassed);
  EXPECT_EQ(AfterMeasuring({invalid, failed}), Next::kFailed);
  EXPECT_EQ(AfterMeasuring({invalid, invalid, passed}), Next::kPassed);
  EXPECT_EQ(AfterMeasuring({invalid, invalid, invalid}), Next::kUnmeasurable);
}

}  // namespace
}  // namespace audioserver
