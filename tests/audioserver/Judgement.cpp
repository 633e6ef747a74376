/*
 * Decides whether Position reads matched the recorded sound, by turning recorder marks, hold-ups
 * and output defects into Trouble spans where reads are not judged. RecorderTroubles,
 * MachineTroubles, ServerTroubles and Aftermath each produce such spans; TroubleAt looks a moment
 * up in them. JudgeReads measures each untroubled read against the alignment's heard frame, and
 * Figures turns those errors into mean, sd, a 99.9th percentile and extremes. Decide classes the
 * figures and defects into a Verdict, and AfterMeasuring chooses from the run of verdicts whether
 * to pass, fail, repeat or give up.
 */
#include "audioserver/Judgement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/mci/MPlayer.h"

namespace audioserver {

namespace {

// A defect is placed to within a block of the alignment (50 ms): it counts as the trouble's
// when it comes that near it.
constexpr std::int64_t kDefectSlackNs = 50'000'000;
// What a sink plays when it has nothing.
constexpr float kNothing = 1e-5f;

// Two decimals, no unit: 3.14159 gives "3.14".
std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ms);
  return text;
}

// Time of `ns` counted from `fromNs`, in seconds: a difference of 1'500'000'000 ns gives "1.50 s".
std::string Seconds(std::int64_t ns, std::int64_t fromNs) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ns - fromNs) / 1e9);
  return text;
}

// Adds [from, to) for `why`, joined to the last trouble where they touch.
void Note(std::vector<Trouble>& troubles, std::int64_t from, std::int64_t to, Unjudgeable why) {
  // Only the last trouble is looked at, so merging relies on troubles arriving in increasing start
  // order. For example, a late trouble [0, 100) followed by a late [100, 150) becomes [0, 150),
  // while a trouble of another kind is added as a new entry.
  if (!troubles.empty() && troubles.back().why == why && from <= troubles.back().toNs) {
    troubles.back().toNs = std::max(troubles.back().toNs, to);
    return;
  }
  troubles.push_back({from, to, why});
}

// The trouble `d` comes near, if any.
const Trouble* Near(const Defect& d, const std::vector<Trouble>& troubles) {
  // Overlap with each trouble widened by kDefectSlackNs on both sides; the first match in order is
  // returned. For a trouble [1 s, 2 s), a defect starting at 2.04 s counts as near, since 2.04 s
  // is before 2.05 s.
  for (const auto& t : troubles)
    if (d.fromNs < t.toNs + kDefectSlackNs && d.toNs + kDefectSlackNs > t.fromNs) return &t;
  return nullptr;
}

}  // namespace

// Text used in the failure and invalid messages; "?" covers a value outside the listed cases.
const char* Describe(Unjudgeable why) {
  switch (why) {
    case Unjudgeable::kNo:
      return "judged";
    case Unjudgeable::kRecorderLate:
      return "the recorder late";
    case Unjudgeable::kGraphUneven:
      return "the server's graph not running evenly";
    case Unjudgeable::kReferencesDisagree:
      return "the references disagreeing";
    case Unjudgeable::kServerRecovering:
      return "the server recovering from the machine's hiccup";
    case Unjudgeable::kReadHeldUp:
      return "the read of Position held up within itself";
    case Unjudgeable::kMachineHeld:
      return "the machine holding threads up";
    case Unjudgeable::kServerHeld:
      return "the server holding its answers up";
  }
  return "?";
}

// The settling time after standing still for `standMs`: standMs × kSettlePerStand milliseconds,
// converted to ns and capped at kMostSettleNs.
std::int64_t Settle(double standMs) {
  return std::min(static_cast<std::int64_t>(standMs * kSettlePerStand * 1e6), kMostSettleNs);
}

// Walks each pair of consecutive marks; with fewer than two marks there are no troubles. Each span
// runs from the earlier mark to the later one plus a settling time scaled by how bad the mark was.
std::vector<Trouble> RecorderTroubles(const Recording& rec, double unevenMs) {
  std::vector<Trouble> troubles;
  const auto settle = [](double standMs) { return Settle(standMs); };
  const auto& m = rec.marks;
  for (std::size_t i = 1; i < m.size(); ++i) {
    // A late mark spoils the time since the mark before it: the sound seems to stand there.
    if (rec.markLatenessAllowedMs > 0 && m[i].lateMs > rec.markLatenessAllowedMs)
      Note(troubles, m[i - 1].ns, m[i].ns + settle(m[i].lateMs), Unjudgeable::kRecorderLate);
    // Uneven graph: the frames heard between two marks, converted to ms at rec.rate, against their
    // wall-clock gap. For example, 480 frames at 48000 is 10 ms; marks 13 ms apart are 3 ms off,
    // which with unevenMs 2 adds a trouble ending Settle(3) after the later mark.
    if (rec.marksStartCycles) {
      const double lastsMs = (m[i].heard - m[i - 1].heard) * 1000 / rec.rate;
      const double apartMs = static_cast<double>(m[i].ns - m[i - 1].ns) / 1e6;
      const double offMs = std::fabs(apartMs - lastsMs);
      if (offMs > unevenMs)
        Note(troubles, m[i - 1].ns, m[i].ns + settle(offMs), Unjudgeable::kGraphUneven);
    }
  }
  return troubles;
}

namespace {

// Keeps each hold-up's start and stretches its end by the settling time for the hold-up's own
// length, so reads just after it are not judged either.
std::vector<Trouble> Settled(const std::vector<Trouble>& held, Unjudgeable why) {
  std::vector<Trouble> out;
  for (const auto& h : held)
    out.push_back({h.fromNs, h.toNs + Settle(static_cast<double>(h.toNs - h.fromNs) / 1e6), why});
  return out;
}

}  // namespace

std::vector<Trouble> MachineTroubles(const std::vector<Trouble>& held) {
  return Settled(held, Unjudgeable::kMachineHeld);
}

std::vector<Trouble> ServerTroubles(const std::vector<Trouble>& held) {
  return Settled(held, Unjudgeable::kServerHeld);
}

// Half-open spans; the first matching trouble in the vector decides the kind.
Unjudgeable TroubleAt(const std::vector<Trouble>& troubles, std::int64_t ns) {
  for (const auto& t : troubles)
    if (ns >= t.fromNs && ns < t.toNs) return t.why;
  return Unjudgeable::kNo;
}

// Maps a heard frame to wall-clock ns by linear interpolation between the two marks around it;
// lower_bound requires the marks to be in increasing order of `heard`. Past the last mark it gives
// nothing; at the first mark only an exact match gives a time. For a {0, 1000 ns} and b {480,
// 11000 ns}, frame 240 gives 6000 ns. Because a.heard < heard ≤ b.heard, the divisor is never
// zero.
std::optional<std::int64_t> WhenHeard(const Recording& rec, double heard) {
  const auto& m = rec.marks;
  const auto it = std::lower_bound(m.begin(), m.end(), heard,
                                   [](const Recording::Mark& a, double h) { return a.heard < h; });
  if (it == m.end()) return std::nullopt;
  if (it == m.begin()) return it->heard == heard ? std::optional(it->ns) : std::nullopt;
  const auto& a = *(it - 1);
  const auto& b = *it;
  const double f = (heard - a.heard) / (b.heard - a.heard);
  return a.ns + static_cast<std::int64_t>(f * static_cast<double>(b.ns - a.ns));
}

// Nearest-rank percentile over a sorted copy; an empty list gives 0. The clamp makes p of 0 give
// the smallest value and p above 100 give the largest. For 1000 values, p 99.9 gives rank 999,
// which is index 998.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Less a hair: 99.9 % of 1000 is 999 exactly, not the 1000 rounding makes it.
  const auto rank =
      static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size()) - 1e-9));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// With no reads at all the share counts as complete (1).
double JudgedFigures::Share() const {
  const std::size_t all = judged + unjudgeable;
  return all == 0 ? 1 : static_cast<double>(judged) / static_cast<double>(all);
}

// `ns` and `errorMs` are read index for index, so `ns` must be at least as long as `errorMs`.
// Reads inside a trouble are only counted by kind; the rest feed the statistics.
JudgedFigures Figures(const std::vector<std::int64_t>& ns, const std::vector<double>& errorMs,
                      const std::vector<Trouble>& troubles) {
  JudgedFigures f;
  std::vector<double> sizes;
  double sum = 0, square = 0;
  for (std::size_t i = 0; i < errorMs.size(); ++i) {
    switch (TroubleAt(troubles, ns[i])) {
      case Unjudgeable::kNo:
        break;
      case Unjudgeable::kRecorderLate:
        ++f.late, ++f.unjudgeable;
        continue;
      case Unjudgeable::kGraphUneven:
        ++f.uneven, ++f.unjudgeable;
        continue;
      case Unjudgeable::kReferencesDisagree:
        ++f.disagreeing, ++f.unjudgeable;
        continue;
      case Unjudgeable::kServerRecovering:
        ++f.recovering, ++f.unjudgeable;
        continue;
      case Unjudgeable::kReadHeldUp:
        ++f.heldUp, ++f.unjudgeable;
        continue;
      case Unjudgeable::kMachineHeld:
        ++f.machine, ++f.unjudgeable;
        continue;
      case Unjudgeable::kServerHeld:
        ++f.server, ++f.unjudgeable;
        continue;
    }
    const double e = errorMs[i];
    ++f.judged;
    sum += e;
    square += e * e;
    // Positive errors mean Position reported more frames than were heard (ahead). `worst` keeps
    // the sign of the error with the largest size.
    sizes.push_back(std::fabs(e));
    f.mostAhead = std::max(f.mostAhead, e);
    if (std::fabs(e) > std::fabs(f.worst)) f.worst = e;
  }
  if (f.judged == 0) return f;
  const auto n = static_cast<double>(f.judged);
  f.mean = sum / n;
  // Population sd from the mean of squares less the squared mean, floored at 0 because rounding
  // can make the difference slightly negative.
  f.sd = std::sqrt(std::max(square / n - f.mean * f.mean, 0.0));
  f.p999 = Percentile(std::move(sizes), 99.9);
  return f;
}

// Only reads taken while playing are considered. Troubled reads and reads whose own spread
// exceeded kLongestReadUs are unjudgeable. A read with no heard frame at its moment is dropped
// without being counted at all.
Judged JudgeReads(const std::vector<PositionRead>& reads, const Alignment& heard,
                  const std::vector<Trouble>& troubles) {
  Judged j;
  // A read in trouble counts against the share whether or not music was found there: what the
  // reference says of that moment is not to be believed either way.
  std::vector<std::int64_t> troubledNs;
  for (const auto& r : reads) {
    if (r.mode != mpPlaying) continue;
    if (TroubleAt(troubles, r.ns) != Unjudgeable::kNo) {
      troubledNs.push_back(r.ns);
      continue;
    }
    if (r.spreadUs > kLongestReadUs) {
      ++j.figures.heldUp;
      continue;
    }
    if (const auto frame = heard.HeardAt(r.ns)) {
      j.ns.push_back(r.ns);
      // The read's frame less the heard frame, in ms at a fixed 44100 Hz: 44 frames ahead gives
      // about +1.00 ms.
      j.errorMs.push_back((static_cast<double>(r.frame) - *frame) * 1000.0 / 44100.0);
    }
  }
  const std::size_t heldUp = j.figures.heldUp;
  // Figures rebuilds the whole struct, so the held-up count is saved first and put back after.
  j.figures = Figures(j.ns, j.errorMs, {});
  j.figures.heldUp = heldUp;
  // The troubled reads are passed with zero errors only to count them by kind of trouble; each of
  // them lies in some trouble, so none reach the statistics.
  const JudgedFigures troubled =
      Figures(troubledNs, std::vector<double>(troubledNs.size()), troubles);
  j.figures.unjudgeable = troubled.unjudgeable + heldUp;
  j.figures.late = troubled.late;
  j.figures.uneven = troubled.uneven;
  j.figures.disagreeing = troubled.disagreeing;
  j.figures.recovering = troubled.recovering;
  j.figures.machine = troubled.machine;
  j.figures.server = troubled.server;
  return j;
}

// One line for failure messages, holding every figure and each count of unjudged reads.
std::string Format(const JudgedFigures& f) {
  char text[600];
  std::snprintf(text, sizeof text,
                "mean %+.2f ms, sd %.2f ms, 99.9th percentile of the size %.2f ms, worst %+.2f ms, "
                "most ahead %+.2f ms over %zu judged reads (%.1f %% judged; not judged: %zu with "
                "the recorder late, %zu with the graph uneven, %zu with the references "
                "disagreeing, %zu with the server recovering, %zu reads held up, %zu with the "
                "machine holding threads up, %zu with the server holding its answers up)",
                f.mean, f.sd, f.p999, f.worst, f.mostAhead, f.judged, f.Share() * 100, f.late,
                f.uneven, f.disagreeing, f.recovering, f.heldUp, f.machine, f.server);
  return text;
}

// Lists what is wrong with the heard output: the alignment's flaws, breaks beyond the planned
// ones, and lag that wanders inside a stretch. Each defect gets wall-clock times from the marks
// and is marked wholeCycles when it looks like whole graph cycles were gained, lost or played
// empty.
std::vector<Defect> OutputDefects(const Alignment& heard, const Recording& rec,
                                  std::size_t expectedStretches) {
  std::vector<Defect> defects;
  const std::int64_t origin = rec.marks.empty() ? 0 : rec.marks.front().ns;
  // The graph's cycle: the frames most cycles bring.
  double cycle = 0;
  // The cycle is the most common positive frame gap between marks. The map is ordered by size and
  // only a strictly larger count replaces the choice, so a tie goes to the smaller size. Without
  // marksStartCycles, cycle stays 0 and no defect is ever taken for whole cycles.
  if (rec.marksStartCycles) {
    std::map<double, int> sizes;
    for (std::size_t i = 1; i < rec.marks.size(); ++i)
      ++sizes[rec.marks[i].heard - rec.marks[i - 1].heard];
    int most = 0;
    for (const auto& [size, n] : sizes)
      if (n > most && size > 0) most = n, cycle = size;
  }
  // One block is 50 ms of frames, the same span as kDefectSlackNs.
  const double block = rec.rate / 20.0;
  // Within two frames (0.04 ms) of a whole number of cycles, one at least.
  const auto whole = [&](double frames) {
    // With a cycle of 1024, 2049 frames rounds to 2 cycles and is 1 frame off, so it counts; 500
    // frames rounds to 0 cycles and does not.
    const double cycles = cycle > 0 ? std::round(frames / cycle) : 0;
    return cycles != 0 && std::fabs(frames - cycles * cycle) <= 2;
  };
  // The longest run of nothing in [from, to) whose length is whole cycles, if any: a cycle the
  // graph played without our music in it.
  const auto cycleOfNothing = [&](double from, double to) {
    const auto end =
        std::min(static_cast<std::int64_t>(to), static_cast<std::int64_t>(rec.samples.size()));
    std::int64_t run = 0;
    // The loop runs one step past the end so the final run of silence is tested too, not only runs
    // that a louder sample ends.
    for (auto i = std::max<std::int64_t>(static_cast<std::int64_t>(from), 0); i <= end; ++i) {
      if (i < end && std::fabs(rec.samples[static_cast<std::size_t>(i)]) <= kNothing) {
        ++run;
        continue;
      }
      if (whole(static_cast<double>(run))) return true;
      run = 0;
    }
    return false;
  };
  auto add = [&](double fromFrame, double toFrame, std::string what, double lagChange) {
    const auto from = WhenHeard(rec, fromFrame);
    const auto to = WhenHeard(rec, toFrame);
    Defect d;
    // An unmapped start falls back to the recording's origin, and an unmapped end to the start.
    d.fromNs = from ? *from : origin;
    d.toNs = to ? *to : d.fromNs;
    if (whole(lagChange)) {
      d.wholeCycles = true;
      what += " by " + std::to_string(static_cast<int>(std::round(std::fabs(lagChange) / cycle))) +
              " whole cycle(s) of the graph";
    } else if (cycleOfNothing(fromFrame - block, toFrame + block)) {
      d.wholeCycles = true;
      what += ", with whole cycles of the graph played without our music";
    }
    d.what = what + " at " + Seconds(d.fromNs, origin) + " of the recording";
    defects.push_back(d);
  };
  // Each flaw of the alignment is given one block of length from its frame.
  for (const auto& flaw : heard.Flaws())
    add(static_cast<double>(flaw.frame), static_cast<double>(flaw.frame) + block, flaw.what,
        flaw.lagChange);
  const auto& s = heard.Stretches();
  if (s.size() > expectedStretches) {
    // The breaks the plan made are the longest silences; the others should not be there.
    std::vector<std::size_t> breaks;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) breaks.push_back(i);
    // Gaps are sorted shortest first, so the shortest s.size() − expectedStretches gaps are the
    // ones reported. With 5 stretches and 3 expected, the two shortest of the four gaps are
    // reported.
    std::sort(breaks.begin(), breaks.end(), [&](std::size_t a, std::size_t b) {
      return s[a + 1].first - s[a].last < s[b + 1].first - s[b].last;
    });
    for (std::size_t k = 0; k < s.size() - expectedStretches; ++k) {
      const std::size_t i = breaks[k];
      // Skipped music is counted at 44100 Hz, while the lag change uses the recording's rate.
      add(static_cast<double>(s[i].last), static_cast<double>(s[i + 1].first),
          "a break in the music (" + Ms((s[i + 1].musicFirst - s[i].musicLast - 1) * 1000 / 44100) +
              " ms of it skipped, the lag moved " +
              Ms((s[i + 1].lag - s[i].lastLag) * 1000 / rec.rate) + " ms)",
          s[i + 1].lag - s[i].lastLag);
    }
  }
  // Wander above 0.5 ms gives one defect placed at frame 0. Its lag change of 0 is never whole
  // cycles, but the silence check near the start still runs.
  if (heard.LagWanderMs() > 0.5)
    add(0, 0, "music gained or lost within a stretch (" + Ms(heard.LagWanderMs()) + " ms)", 0);
  return defects;
}

// A rise in the underrun counter between two consecutive reads is a defect spanning those two
// reads. A negative earlier counter is skipped.
std::vector<Defect> Underruns(const std::vector<PositionRead>& reads) {
  std::vector<Defect> out;
  for (std::size_t i = 1; i < reads.size(); ++i) {
    if (reads[i].underruns <= reads[i - 1].underruns || reads[i - 1].underruns < 0) continue;
    out.push_back({reads[i - 1].ns, reads[i].ns,
                   "the server ran out of our frames at " + Seconds(reads[i].ns, reads[0].ns) +
                       " of the play"});
  }
  return out;
}

// Defects are taken in start order. A chain of recovery begins only at a defect that is whole
// cycles or near a trouble or hold-up. Later defects starting within recoveringNs of the chain's
// end extend it whatever their own kind. A defect that neither extends nor starts a chain closes
// it, so the next one must qualify afresh.
std::vector<Trouble> Aftermath(std::vector<Defect> defects, const std::vector<Trouble>& troubles,
                               const std::vector<Trouble>& held, std::int64_t recoveringNs) {
  std::sort(defects.begin(), defects.end(),
            [](const Defect& a, const Defect& b) { return a.fromNs < b.fromNs; });
  std::vector<Trouble> out;
  bool recovering = false;
  for (const auto& d : defects) {
    if (recovering && d.fromNs <= out.back().toNs + recoveringNs) {
      out.back().toNs = std::max(out.back().toNs, d.toNs);
      continue;
    }
    recovering = d.wholeCycles || Near(d, troubles) || Near(d, held);
    if (recovering) out.push_back({d.fromNs, d.toNs, Unjudgeable::kServerRecovering});
  }
  // After the last break the server plays on from where it went on (after running out of our
  // frames it first fills its buffer again), and the player is given the longest settling time
  // to follow it, as after any trouble.
  for (auto& t : out) t.toNs += kMostSettleNs;
  return out;
}

// Invalid comes first: too small a judged share, or nothing judged, makes the figures meaningless.
// No limit is then checked and no defect is listed.
Verdict Decide(const JudgedFigures& f, const Limits& limits, double uncertaintyMs,
               const std::vector<Defect>& defects, const std::vector<Trouble>& troubles,
               const std::vector<Trouble>& held) {
  Verdict v;
  if (f.Share() < limits.minShare || f.judged == 0) {
    v.kind = Verdict::kInvalid;
    char text[500];
    std::snprintf(text, sizeof text,
                  "the reference could judge only %.2f %% of the reads (%zu with the recorder "
                  "late, %zu with the graph uneven, %zu with the references disagreeing, %zu "
                  "with the server recovering, %zu reads held up, %zu with the machine holding "
                  "threads up, %zu with the server holding its answers up)",
                  f.Share() * 100, f.late, f.uneven, f.disagreeing, f.recovering, f.heldUp,
                  f.machine, f.server);
    v.invalidWhy = text;
    return v;
  }
  const std::string figures = Format(f);
  if (std::fabs(f.mean) > limits.meanMs)
    v.failures.push_back("mean error beyond " + Ms(limits.meanMs) + " ms: " + figures);
  if (f.sd > limits.sdMs)
    v.failures.push_back("sd of the error beyond " + Ms(limits.sdMs) + " ms: " + figures);
  if (f.p999 > limits.p999Ms)
    v.failures.push_back("99.9th percentile of the error's size beyond " + Ms(limits.p999Ms) +
                         " ms: " + figures);
  // The ahead limit is widened by the measurement's uncertainty, so only leads beyond what the
  // reference itself may be off count as failures.
  if (f.mostAhead > limits.aheadMs + uncertaintyMs)
    v.failures.push_back("Position ran ahead of the sound by more than " +
                         Ms(limits.aheadMs + uncertaintyMs) +
                         " ms (a beat judged early): " + figures);
  std::string machine, whereBroken;
  int broken = 0;
  // Each defect goes to one class in this order: whole cycles, then near a trouble (with its
  // kind), then near a hold-up (with its length), and only then a player break. All breaks are
  // counted, but only the first five are described.
  for (const auto& d : defects) {
    const Trouble* trouble = Near(d, troubles);
    const Trouble* holdUp = trouble ? nullptr : Near(d, held);
    if (d.wholeCycles)
      machine += (machine.empty() ? "" : "; ") + d.what;
    else if (trouble)
      machine += (machine.empty() ? "" : "; ") + d.what + " (" + Describe(trouble->why) + ")";
    else if (holdUp)
      machine += (machine.empty() ? "" : "; ") + d.what + " (the machine held a thread up " +
                 Ms(static_cast<double>(holdUp->toNs - holdUp->fromNs) / 1e6) + " ms)";
    else if (++broken <= 5)
      whereBroken += (whereBroken.empty() ? "" : "; ") + d.what;
  }
  if (broken > 0)
    v.failures.push_back("output NOT whole where the reference ran smoothly on a quiet machine, " +
                         std::to_string(broken) + " times: " + whereBroken +
                         (broken > 5 ? "; ..." : ""));
  // Breaks that are the machine's doing are no failure of the player, nor do they spoil the
  // measurement: the reads around them are not judged (the troubles, and the server's recovery
  // after them), and too few left to judge makes it invalid as any trouble does.
  if (!machine.empty())
    v.machineBreaks =
        "the output broke by whole cycles of the graph, where the reference was in trouble or "
        "while the machine held threads up (the machine's doing): " +
        machine;
  // Machine breaks alone leave the kind as it was; only a failure of a limit or a player break
  // makes it kPlayerFailed.
  if (!v.failures.empty()) v.kind = Verdict::kPlayerFailed;
  return v;
}

// Only the latest verdict decides. An invalid one asks for another measurement until `most`
// verdicts exist: with most 3, a third invalid verdict gives kUnmeasurable. No verdicts yet also
// means measure again.
Next AfterMeasuring(const std::vector<Verdict>& verdicts, int most) {
  if (verdicts.empty()) return Next::kMeasureAgain;
  switch (verdicts.back().kind) {
    case Verdict::kPassed:
      return Next::kPassed;
    case Verdict::kPlayerFailed:
      return Next::kFailed;
    case Verdict::kInvalid:
      break;
  }
  return static_cast<int>(verdicts.size()) >= most ? Next::kUnmeasurable : Next::kMeasureAgain;
}

}  // namespace audioserver
