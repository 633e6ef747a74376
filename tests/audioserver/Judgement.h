// Which reads of Position a reference can judge, the figures over those reads, and what a
// measurement comes to: the player passed, the player failed, or the instrument or the machine
// spoilt the measurement (an invalid one, measured again).
//
// A reference can judge a read only where it says truly what was heard then: its recorder took
// its marks in time (a recorder that woke late says the sound stood, and then that it raced),
// and the server's graph ran as a device does (a graph that stood, or caught up on cycles it
// missed, skips or repeats music whatever the player did). After such a moment the player is
// given a while to follow the sound again, as it would after any real stall of the sink: that
// is no fault of its clock, which had to believe the server while the sink stood.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audioserver/Alignment.h"
#include "audioserver/Player.h"
#include "audioserver/Recording.h"

namespace audioserver {

enum class Unjudgeable {
  kNo,
  kRecorderLate,
  kGraphUneven,
  kReferencesDisagree,
  kServerRecovering,
  kReadHeldUp,
  kMachineHeld,
  kServerHeld,
};
const char* Describe(Unjudgeable why);

// A stretch of time [fromNs, toNs) where the reference cannot say what was heard.
struct Trouble {
  std::int64_t fromNs = 0, toNs = 0;
  Unjudgeable why = Unjudgeable::kNo;
};

// How long after the reference's trouble the player is given to follow the sound again: ten
// times as long as the sound seemed to stand, at most 100 ms. Measured on the pipe sink, Position
// was back with the sound 20 ms after a reader 7 ms late and 50 ms after one 74 ms late, and a
// reader late by 2 ms or less left no trace after it.
constexpr double kSettlePerStand = 10;
constexpr std::int64_t kMostSettleNs = 100'000'000;

// Where the recording's own marks say it cannot be trusted, each trouble reaching its settling
// time past its last mark: marks taken later than the recorder allows itself, and, where the
// marks start cycles of the graph, two cycles further apart (or nearer) than the first one's
// frames last, by more than `unevenMs` (the graph stood, or lost or repeated a cycle; where the
// quantum changes, the first cycles of the new one are such too).
std::vector<Trouble> RecorderTroubles(const Recording& rec, double unevenMs = 1.0);

// Where the machine held threads up (`held`, each from when a thread should have run to when it
// did), each reaching its settling time past its end: the player's threads and the server's
// stood then as a recorder that wakes late does, and what Position did meanwhile and just after
// says nothing of its clock (seen: the player's reads held up 12 ms, then Position 22 ms behind
// the sound for 20 ms).
std::vector<Trouble> MachineTroubles(const std::vector<Trouble>& held);

// Where the server held a recorder's questions (`held`, from each question to its answer)
// longer than the player's clock waits before it takes the server for stalled, each reaching its
// settling time past the answer: the server's main thread stood then, its sink playing on, and a
// player that may not run ahead of a stalled server had to stand with it (seen: PulseAudio
// answering 24 ms late while its sink played on, Position 24 ms behind the sound, then 6 ms
// behind for as long again).
std::vector<Trouble> ServerTroubles(const std::vector<Trouble>& held);

// The first trouble holding `ns`, if any; `troubles` in any order.
Unjudgeable TroubleAt(const std::vector<Trouble>& troubles, std::int64_t ns);

// The moment frame `heard` (fractional, recorded) was leaving the sink, from the marks.
std::optional<std::int64_t> WhenHeard(const Recording& rec, double heard);

// The nearest-rank percentile `p` (0..100) of `values`; 0 for none.
double Percentile(std::vector<double> values, double p);

struct JudgedFigures {
  std::size_t judged = 0;       // reads the reference could judge and found music at
  std::size_t unjudgeable = 0;  // reads while playing that fell into the reference's troubles
  // Of those, by reason.
  std::size_t late = 0, uneven = 0, disagreeing = 0, recovering = 0, heldUp = 0, machine = 0,
              server = 0;
  double mean = 0, sd = 0;
  double p999 = 0;       // the 99.9th percentile of the error's size
  double mostAhead = 0;  // the largest error with Position ahead (0 when never ahead)
  double worst = 0;      // the error farthest from 0, with its sign
  double Share() const;  // judged over judged and unjudgeable; 1 when there were none
};

// A read of Position stamped with the middle of its own time: one that took longer than this
// (its thread was held up within it) says Position at a moment known only to half that.
constexpr std::int32_t kLongestReadUs = 1000;

// Position minus heard, ms, at every read while playing; only reads outside `troubles`, and
// not held up themselves, count.
struct Judged {
  std::vector<std::int64_t> ns;
  std::vector<double> errorMs;
  JudgedFigures figures;
};
Judged JudgeReads(const std::vector<PositionRead>& reads, const Alignment& heard,
                  const std::vector<Trouble>& troubles);
// The same from errors already taken (ns, Position minus heard), with those in troubles counted
// by reason and left out.
JudgedFigures Figures(const std::vector<std::int64_t>& ns, const std::vector<double>& errorMs,
                      const std::vector<Trouble>& troubles);

std::string Format(const JudgedFigures& f);

// Where the output was not whole, and whether the server ran out of our frames.
struct Defect {
  std::int64_t fromNs = 0, toNs = 0;
  std::string what;
  // Music skipped or repeated by whole cycles of the server's graph: the graph's doing (it
  // dropped or played again a cycle), never the player's, whose stream the server resamples.
  bool wholeCycles = false;
};
// Poorly matched blocks, jumps of the lag, gaps, and stretches beyond `expectedStretches`
// (the shortest silences between stretches being the ones that should not be there); where the
// marks start cycles, whether a jump or a break moved the music by whole cycles; at the
// time they were heard.
std::vector<Defect> OutputDefects(const Alignment& heard, const Recording& rec,
                                  std::size_t expectedStretches);
// Each read at which the server's count of our underruns went up.
std::vector<Defect> Underruns(const std::vector<PositionRead>& reads);

// How long a server takes to recover from a hiccup of the machine: after a cycle of its graph
// was lost, PipeWire's PulseAudio service was seen to play our music 17 ms off its place, not
// quite at its speed, for 200 ms, and then to skip 23 ms to get back.
constexpr std::int64_t kRecoveringNs = 500'000'000;

// Where the output broke near the reference's troubles or the machine's hold-ups (the machine's
// doing), and each further break that follows within `recoveringNs` of the last: the server is
// still recovering, and what it plays meanwhile says nothing of the player. Each such run of
// breaks is a trouble of its own, from the first break to the longest settling time after the
// last.
std::vector<Trouble> Aftermath(std::vector<Defect> defects, const std::vector<Trouble>& troubles,
                               const std::vector<Trouble>& held,
                               std::int64_t recoveringNs = kRecoveringNs);

struct Limits {
  double meanMs = 1, sdMs = 1, p999Ms = 5;
  double aheadMs = 2;  // plus the reference's uncertainty
  double minShare = 0.95;
};

// What one measurement came to.
struct Verdict {
  enum Kind { kPassed, kPlayerFailed, kInvalid } kind = kPassed;
  std::vector<std::string> failures;  // the player's
  std::string invalidWhy;             // the instrument's or the machine's
  std::string machineBreaks;          // where the output broke, by the machine's doing
};

// Judges a measurement: too small a share judged makes it invalid; otherwise any figure beyond
// its limit, and a defect or an underrun where the reference ran smoothly on a quiet machine, is
// the player's failure; defects where the reference was in trouble, or while the machine held a
// thread up (`held`), or that moved the music by whole cycles of the graph, are the machine's
// doing, not the player's: they are only told. `uncertaintyMs` is the reference's.
Verdict Decide(const JudgedFigures& f, const Limits& limits, double uncertaintyMs,
               const std::vector<Defect>& defects, const std::vector<Trouble>& troubles,
               const std::vector<Trouble>& held = {});

// After `verdicts` in order: what next. A failure ends it at once, a pass too; invalid
// measurements are made again up to `most` in all.
enum class Next { kPassed, kFailed, kMeasureAgain, kUnmeasurable };
Next AfterMeasuring(const std::vector<Verdict>& verdicts, int most = 3);

}  // namespace audioserver
