// The played-frame count against a simulated sound card, whose depth the count is never told:
// it sees only the blocks as SDL hands them over and when. The card plays at its own clock, a
// little fast or slow against the system clock. Its driver keeps some blocks queued ahead of the
// speaker and wakes the callback thread whenever one more has room (or, taking blocks in pairs,
// two), never early but often a little late. It starts empty and takes blocks back to back until
// it is full, or takes a burst of more than it keeps later. Now and then the thread wakes so late
// that the card runs dry, or a mixer that waits for its lock holds a block up, or the card itself
// stands still for a while keeping its queue. At every reading the count is compared with the
// frame really leaving the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/backend/PlayClock.h"

namespace {

using backend::PlayClock;

constexpr int kRate = 44100;

PlayClock::Time At(double seconds) {
  return PlayClock::Time{} + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
}

// A card that takes frames from its queue at its own rate, stops when the queue is empty, and
// stands still (keeping its queue) through one frozen span at a time. A card that ran dry may go
// on only a while after it is handed frames again. Times are system-clock seconds.
class SimulatedCard {
 public:
  explicit SimulatedCard(double ppm) : rate_(kRate * (1.0 + ppm * 1e-6)) {}

  void AdvanceTo(double t) {
    played_ = std::min(played_ + rate_ * PlayingTime(now_, t), static_cast<double>(handed_));
    now_ = std::max(now_, t);
  }
  // Frames handed over at the current time; an empty card goes on `restartAfter` later.
  void Take(std::int64_t frames, double restartAfter = 0) {
    if (played_ >= static_cast<double>(handed_)) waitFrom_ = now_, waitTo_ = now_ + restartAfter;
    handed_ += frames;
  }
  void Freeze(double from, double to) { frozenFrom_ = from, frozenTo_ = to; }
  // When the queue will have come down to `level` frames (now, if it already has).
  double WhenQueueAt(std::int64_t level) const {
    double need = std::max(0.0, static_cast<double>(handed_ - level) - played_) / rate_;
    if (need == 0) return now_;
    double t = std::max(now_, waitTo_);
    if (t < frozenTo_ && t + need >= frozenFrom_) {
      if (t < frozenFrom_) need -= frozenFrom_ - t;
      t = frozenTo_;
    }
    return t + need;
  }
  double Played() const { return played_; }
  std::int64_t Queued() const { return handed_ - static_cast<std::int64_t>(played_); }

 private:
  static double Overlap(double from, double to, double a, double b) {
    return std::max(0.0, std::min(to, b) - std::max(from, a));
  }
  double PlayingTime(double from, double to) const {
    return std::max(0.0, to - from - Overlap(from, to, frozenFrom_, frozenTo_) -
                             Overlap(from, to, waitFrom_, waitTo_));
  }
  const double rate_;
  double now_ = 0;
  double played_ = 0;
  std::int64_t handed_ = 0;
  double frozenFrom_ = 0, frozenTo_ = 0;
  double waitFrom_ = 0, waitTo_ = 0;
};

enum class Trouble {
  kNone,
  kRunsDry,         // every 5 s the thread wakes so late that the card runs dry for 5 ms
  kLateInARow,      // every 5 s three wake-ups in a row come 4.5 ms late
  kMixerHolds,      // every 20 s the mixer's lock holds a block up 5 to 150 ms after it was asked
  kStalls,          // every 20 s the card stands 300 ms, keeping its queue, where it would ask
  kStallsMidBlock,  // the same, at any moment between two callbacks
  kPaused,          // at 20 s the card stands for ten minutes, keeping its queue
};

struct Card {
  const char* what;
  int period;            // frames per callback, what SDL reports
  int depth;             // blocks it holds when a callback has handed its block over
  int ppm = 0;           // its clock against the system clock
  double lateMs = 2.0;   // each wake-up comes up to this late
  int burst = 0;         // blocks it takes back to back at the start; 0: until it is full
  bool pairs = false;    // waits for room for two blocks and takes both
  double deeperAt = -1;  // from then on it takes pairs and holds `deeperBy` blocks more
  int deeperBy = 0;
  Trouble trouble = Trouble::kNone;
  double restartAfter = 0;  // a card that ran dry goes on this long after it is handed frames
};

struct Errors {
  double aheadMs = -1e9;  // the most the count was ahead of the sound, from the start
  double behindMs = 0;    // the most it was behind, after the first second
  double meanMs = 0;      // mean absolute error after the first second
  double firstMinuteMs = 0, lastMinuteMs = 0;  // mean signed error
  bool monotonic = true;
  int depthsSaid = 0;  // lines the device would print: the depth changed by 1 ms or more
};

Errors Simulate(const Card& c, double seconds, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> late(0.0, c.lateMs * 1e-3);
  std::uniform_real_distribution<double> readingGap(0.0005, 0.0015);
  std::uniform_real_distribution<double> mixerHold(0.005, 0.150);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  SimulatedCard card(c.ppm);
  PlayClock clock(kRate);
  const double troubleEvery =
      c.trouble == Trouble::kRunsDry || c.trouble == Trouble::kLateInARow ? 5.0 : 20.0;
  Errors e;
  double sumAbs = 0, sumFirst = 0, sumLast = 0;
  long readings = 0, first = 0, last = 0;
  std::uint64_t previous = 0;
  double saidDepth = 0;
  // The first minute, or what comes before a long stand.
  const double firstUntil = c.trouble == Trouble::kPaused ? 19 : 61;
  double read = 0.0002;
  auto readUntil = [&](double until) {
    for (; read < until && read < seconds; read += readingGap(random)) {
      card.AdvanceTo(read);
      const std::uint64_t p = clock.Played(At(read));
      if (p < previous) e.monotonic = false;
      previous = p;
      const double depth = static_cast<double>(clock.Depth());
      if (depth > 0 && (saidDepth == 0 || std::abs(depth - saidDepth) * 1000.0 / kRate >= 1.0))
        saidDepth = depth, ++e.depthsSaid;
      const double err = (static_cast<double>(p) - card.Played()) * 1000.0 / kRate;
      e.aheadMs = std::max(e.aheadMs, err);
      if (read < 1) continue;
      e.behindMs = std::max(e.behindMs, -err);
      sumAbs += std::abs(err);
      ++readings;
      if (read < firstUntil) sumFirst += err, ++first;
      if (read > seconds - 60) sumLast += err, ++last;
    }
  };

  double nextTrouble = troubleEvery;
  int lateInARow = 0;
  bool secondOfPair = false;
  double ask = 0;
  for (int callbacks = 0; ask < seconds; ++callbacks) {
    readUntil(ask);
    clock.Asked(At(ask));
    double hand = ask + 50e-6;  // rendering the block
    if (c.trouble == Trouble::kMixerHolds && ask > nextTrouble) {
      hand = ask + mixerHold(random);
      nextTrouble += troubleEvery;
    }
    readUntil(hand);
    card.AdvanceTo(hand);
    card.Take(c.period, hand > 1 ? c.restartAfter : 0.0);
    clock.Handed(static_cast<std::uint64_t>(c.period), At(hand));

    const bool deeper = c.deeperAt >= 0 && hand > c.deeperAt;
    const bool pairs = c.pairs || deeper;
    const std::int64_t capacity =
        static_cast<std::int64_t>(c.period) * (c.depth + (deeper ? c.deeperBy : 0));
    const double backToBack = hand + 20e-6;  // the next block of the same wake-up
    const int fill = c.burst > 0 ? c.burst : c.depth;
    if (callbacks + 1 < fill) {
      ask = backToBack;
      continue;
    }
    if (callbacks + 1 > fill && pairs && !secondOfPair) {
      secondOfPair = true;
      ask = backToBack;
      continue;
    }
    secondOfPair = false;
    // The driver's thread waits only while there is no room; when there is room already it asks
    // again at once, with no wake-up to be late for.
    const std::int64_t wakeAt = capacity - (pairs ? 2 : 1) * c.period;
    double due = card.WhenQueueAt(wakeAt);
    if (due <= hand) {
      ask = backToBack;
      continue;
    }
    double lateness = late(random);
    if (hand > nextTrouble) {
      switch (c.trouble) {
        case Trouble::kRunsDry:
          due = card.WhenQueueAt(0) + 0.005;
          nextTrouble += troubleEvery;
          break;
        case Trouble::kLateInARow:
          lateness = 0.0045;
          if (++lateInARow == 3) lateInARow = 0, nextTrouble += troubleEvery;
          break;
        case Trouble::kStalls:
          card.Freeze(due, due + 0.3);
          due = card.WhenQueueAt(wakeAt);
          nextTrouble += troubleEvery;
          break;
        case Trouble::kStallsMidBlock: {
          const double from = hand + unit(random) * (due - hand);
          card.Freeze(from, from + 0.3);
          due = card.WhenQueueAt(wakeAt);
          nextTrouble += troubleEvery;
          break;
        }
        case Trouble::kPaused:
          if (nextTrouble < 30) {
            card.Freeze(due, due + 600);
            due = card.WhenQueueAt(wakeAt);
          }
          nextTrouble = 1e9;
          break;
        default:
          break;
      }
    }
    ask = due + lateness;
  }
  e.meanMs = sumAbs / static_cast<double>(std::max(readings, 1L));
  e.firstMinuteMs = sumFirst / static_cast<double>(std::max(first, 1L));
  e.lastMinuteMs = sumLast / static_cast<double>(std::max(last, 1L));
  return e;
}

std::string Describe(const Card& c, const Errors& e) {
  return std::string(c.what) + " (blocks of " + std::to_string(c.period) + ", " +
         std::to_string(c.ppm) + " ppm): ahead " + std::to_string(e.aheadMs) + " ms, behind " +
         std::to_string(e.behindMs) + " ms, mean " + std::to_string(e.meanMs) + " ms, bias " +
         std::to_string(e.firstMinuteMs) + " ms in the first minute, " +
         std::to_string(e.lastMinuteMs) + " ms in the last";
}

// The cards of the table in the issue this count was built for, ten simulated minutes each. The
// count is never more than 2 ms ahead of the sound, and its error does not grow.
TEST(PlayClockSimulation, NeverRunsAheadOfTheSoundWhateverTheCardHolds) {
  Card stalls{"stands 300 ms where it would ask", 512, 2};
  stalls.trouble = Trouble::kStalls;
  Card dry{"runs dry every 5 s", 512, 2};
  dry.trouble = Trouble::kRunsDry;
  Card paused{"stands ten minutes", 512, 2};
  paused.trouble = Trouble::kPaused;
  Card pairs2048{"takes pairs, 2048 deep", 512, 4};
  pairs2048.pairs = true;
  Card pairs1536{"takes pairs, 1536 deep", 512, 3};
  pairs1536.pairs = true;
  Card deeper{"takes pairs 2048 deep after 20 s", 512, 2};
  deeper.deeperAt = 20, deeper.deeperBy = 2;
  const Card cards[] = {
      {"holds 4 blocks", 512, 4},
      {"holds 8 blocks", 512, 8},
      pairs2048,
      pairs1536,
      deeper,
      stalls,
      dry,
      paused,
  };
  std::uint64_t seed = 1;
  for (const Card& c : cards) {
    const Errors e = Simulate(c, c.trouble == Trouble::kPaused ? 700 : 600, seed++);
    SCOPED_TRACE(Describe(c, e));
    EXPECT_LE(e.aheadMs, 2.0);
    EXPECT_NEAR(e.lastMinuteMs, e.firstMinuteMs, 0.25);
    EXPECT_TRUE(e.monotonic);
  }
}

// Cards that never stand still, of every usual block size and depth, with wake-ups up to 2 or
// 5 ms late, clocks 100 ppm off ours, bursts at the start, pairs, a mixer that keeps blocks
// waiting, and wake-ups so late the card runs dry. The count is never ahead, follows the sound
// closely on the whole, and is behind only for the moments a late wake-up leaves it no surer.
TEST(PlayClockSimulation, FollowsCardsThatNeverStandStill) {
  auto card = [](const char* what, int period, int depth, int ppm, double lateMs) {
    return Card{what, period, depth, ppm, lateMs};
  };
  std::vector<Card> cards = {
      card("on time", 512, 2, 0, 0.0),      card("late up to 5 ms", 512, 2, 20, 5.0),
      card("256 x 2", 256, 2, 100, 2.0),    card("256 x 5", 256, 5, -100, 2.0),
      card("1024 x 2", 1024, 2, -100, 2.0), card("1024 x 3", 1024, 3, 100, 5.0),
      card("2048 x 2", 2048, 2, 100, 2.0),  card("2048 x 4", 2048, 4, -100, 2.0),
  };
  for (int burst : {4, 8}) {
    Card c = card("a burst at the start", 512, 2, burst == 4 ? 100 : -100, 2.0);
    c.burst = burst;
    cards.push_back(c);
  }
  Card pairs = card("pairs, 1024 deep", 256, 4, 100, 2.0);
  pairs.pairs = true;
  cards.push_back(pairs);
  for (Trouble t : {Trouble::kMixerHolds, Trouble::kRunsDry, Trouble::kLateInARow}) {
    Card c = card(t == Trouble::kMixerHolds ? "a mixer that keeps blocks waiting"
                  : t == Trouble::kRunsDry  ? "runs dry every 5 s"
                                            : "three wake-ups in a row 4.5 ms late every 5 s",
                  1024, t == Trouble::kMixerHolds ? 3 : 2, -100, 2.0);
    c.trouble = t;
    cards.push_back(c);
  }
  std::uint64_t seed = 100;
  for (const Card& c : cards) {
    const Errors e = Simulate(c, 600, seed++);
    SCOPED_TRACE(Describe(c, e));
    EXPECT_LE(e.aheadMs, 2.0);
    // Behind on the whole by the blocks it took at its start (it may have started only once they
    // were all in) and by the moments after wake-ups later than the hold: a device that stood
    // that long would have the count ahead.
    EXPECT_LE(e.meanMs, c.lateMs > 2 ? 1.5 : 0.8);
    // Behind by no more than a wake-up is late past the hold, except while the card runs out
    // of frames and no callback comes: the count then stands where it would have asked.
    const double blockMs = c.period * 1000.0 / kRate;
    EXPECT_LE(e.behindMs,
              c.trouble == Trouble::kRunsDry ? (c.depth - 1) * blockMs : std::max(c.lateMs, 4.0));
    EXPECT_NEAR(e.lastMinuteMs, e.firstMinuteMs, 0.25);
    EXPECT_TRUE(e.monotonic);
  }
}

// A card that stands still at any moment between two callbacks: until the next one is due
// nothing shows it, so the count runs on for at most one block; once it is due, no further.
TEST(PlayClockSimulation, ACardThatStandsBetweenCallbacksIsFollowedOnceOneIsDue) {
  for (int period : {256, 512, 1024}) {
    Card c{"stands 300 ms anywhere", period, 3};
    c.trouble = Trouble::kStallsMidBlock;
    const Errors e = Simulate(c, 600, 7 + period);
    SCOPED_TRACE(Describe(c, e));
    EXPECT_LE(e.aheadMs, period * 1000.0 / kRate + 2.0);
    EXPECT_NEAR(e.lastMinuteMs, e.firstMinuteMs, 0.25);
    EXPECT_TRUE(e.monotonic);
  }
}

// One hiccup at a time, placed at random, on each usual kind of card: how far the count is from
// the sound during the hiccup, and once the card has called back steadily again for a second.
enum class Hiccup {
  kStands,   // the card stands keeping its queue
  kRunsDry,  // the thread wakes so late that the card runs dry; it goes on at the next block
  kRunsDryStartsLate,  // the same, but the card goes on only 5 ms after that block
  kThreadHeld,         // the whole process is held, the audio thread with it
  kMixerHeld,          // the mixer keeps one callback waiting after it asked
};

const char* Name(Hiccup h) {
  switch (h) {
    case Hiccup::kStands:
      return "card stands";
    case Hiccup::kRunsDry:
      return "runs dry, goes on at once";
    case Hiccup::kRunsDryStartsLate:
      return "runs dry, goes on 5 ms late";
    case Hiccup::kThreadHeld:
      return "thread held";
    case Hiccup::kMixerHeld:
      return "mixer held";
  }
  return "?";
}

struct Shape {
  const char* what;
  int period;          // frames per callback
  int depth;           // blocks it holds once a callback has handed its block over
  int burst = 0;       // blocks it takes back to back at its start; 0: until it is full
  bool pairs = false;  // waits for room for two blocks; SDL hands it both when the second returns
};

struct Placement {
  Hiccup kind;
  double at;      // when it begins, seconds from the first callback
  double length;  // how long it lasts (for a card that runs dry: how long it stays dry)
  double ppm;
  double lateMs;  // each wake-up comes up to this late
  std::uint64_t seed;
  bool onSecondOfPair = false;  // the mixer holds the second callback of a pair
};

struct Outcome {
  double aheadDuringMs = -1e9;  // the most ahead before it had called back steadily for a second
  double aheadAfterMs = -1e9;   // the most ahead after that
  double behindAfterMs = -1e9;  // the most behind after that
  double depthErrorMs = 0;      // the depth the count holds at the end, against the truth
  double wakeMs = 0;            // the most the card took in one wake-up
  bool monotonic = true;
};

Outcome Place(const Shape& s, const Placement& p) {
  std::mt19937_64 random(p.seed);
  std::uniform_real_distribution<double> late(0.0, p.lateMs * 1e-3);
  std::uniform_real_distribution<double> readingGap(0.001, 0.005);
  SimulatedCard card(p.ppm);
  PlayClock clock(kRate);
  const std::int64_t capacity = static_cast<std::int64_t>(s.period) * s.depth;
  const std::int64_t wakeAt = capacity - (s.pairs ? 2 : 1) * s.period;
  const int fill = s.burst > 0 ? s.burst : s.depth;
  constexpr double kRender = 50e-6, kBackToBack = 20e-6;
  if (p.kind == Hiccup::kStands) card.Freeze(p.at, p.at + p.length);
  // A held thread does nothing from `heldFrom` to `heldTo`.
  const bool held = p.kind == Hiccup::kThreadHeld;
  const double heldFrom = held ? p.at : -1, heldTo = held ? p.at + p.length : -1;
  auto free = [&](double t) { return t >= heldFrom && t < heldTo ? heldTo : t; };
  double over = p.kind == Hiccup::kStands || p.kind == Hiccup::kThreadHeld ? p.at + p.length : -1;
  double steadyFrom = 1e9;  // a second after the first callback once the hiccup is over

  Outcome o;
  std::uint64_t previous = 0;
  double read = 0.0002;
  auto readUntil = [&](double until) {
    for (; read < until; read += readingGap(random)) {
      card.AdvanceTo(read);
      const std::uint64_t played = clock.Played(At(read));
      if (played < previous) o.monotonic = false;
      previous = played;
      const double err = (static_cast<double>(played) - card.Played()) * 1000.0 / kRate;
      if (read < steadyFrom) {
        o.aheadDuringMs = std::max(o.aheadDuringMs, err);
      } else {
        o.aheadAfterMs = std::max(o.aheadAfterMs, err);
        o.behindAfterMs = std::max(o.behindAfterMs, -err);
      }
    }
  };

  bool hiccupDone = false, secondOfPair = false;
  double lastHand = -1, wakeFrames = 0;
  double ask = 0;
  for (int callbacks = 0; ask < steadyFrom + 1.0; ++callbacks) {
    ask = free(ask);
    readUntil(ask);
    clock.Asked(At(ask));
    double hand = ask + kRender;
    if (heldFrom > ask && heldFrom < hand) hand = heldTo + (hand - heldFrom);
    if (p.kind == Hiccup::kMixerHeld && !hiccupDone && ask >= p.at &&
        (!p.onSecondOfPair || secondOfPair)) {
      hand = ask + p.length;
      over = hand;
      hiccupDone = true;
    }
    readUntil(hand);
    card.AdvanceTo(hand);
    const bool starting = callbacks < fill;
    wakeFrames = ask - lastHand < 0.001 ? wakeFrames + s.period : s.period;
    if (!starting) o.wakeMs = std::max(o.wakeMs, wakeFrames * 1000.0 / kRate);
    lastHand = hand;
    if (!s.pairs || secondOfPair) {
      const double restartAfter = p.kind == Hiccup::kRunsDryStartsLate && over > 0 ? 0.005 : 0.0;
      card.Take((s.pairs ? 2 : 1) * s.period, hand >= over - 1e-9 ? restartAfter : 0.0);
    }
    clock.Handed(static_cast<std::uint64_t>(s.period), At(hand));
    if (over >= 0 && hand >= over && steadyFrom > 1e8) steadyFrom = hand + 1.0;
    if (s.pairs && !secondOfPair) {
      secondOfPair = true;
      ask = hand + kBackToBack;
      continue;
    }
    secondOfPair = false;
    if (starting && callbacks + 1 < fill) {
      ask = hand + kBackToBack;
      continue;
    }
    double due = card.WhenQueueAt(wakeAt);
    if (due <= hand) {
      ask = hand + kBackToBack;
      continue;
    }
    due += late(random);
    if ((p.kind == Hiccup::kRunsDry || p.kind == Hiccup::kRunsDryStartsLate) && !hiccupDone &&
        due >= p.at) {
      due = card.WhenQueueAt(0) + p.length;
      over = due;
      hiccupDone = true;
    }
    ask = due;
  }
  const double depth = static_cast<double>(clock.Depth());
  o.depthErrorMs = (depth - static_cast<double>(capacity)) * 1000.0 / kRate;
  return o;
}

struct Worst {
  int placements = 0, failed = 0;
  double aheadDuringMs = -1e9, aheadAfterMs = -1e9, behindAfterMs = -1e9, depthErrorMs = 0;
  void Add(const Outcome& o) {
    ++placements;
    aheadDuringMs = std::max(aheadDuringMs, o.aheadDuringMs);
    aheadAfterMs = std::max(aheadAfterMs, o.aheadAfterMs);
    behindAfterMs = std::max(behindAfterMs, o.behindAfterMs);
    if (std::abs(o.depthErrorMs) > std::abs(depthErrorMs)) depthErrorMs = o.depthErrorMs;
  }
  std::string Say() const {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%5d placements, %4d out of bounds; after: ahead %7.2f behind %7.2f depth %+7.2f "
                  "ms; during: ahead %7.2f ms",
                  placements, failed, aheadAfterMs, behindAfterMs, depthErrorMs, aheadDuringMs);
    return line;
  }
};

// Whether an outcome keeps the bounds: a second after the card calls back steadily again at most
// 2 ms ahead and 3 ms behind, the depth within 1 ms; while the hiccup lasts never ahead by more
// than the card can hide (it may stand right after a callback: one wake-up's blocks, and the
// margin the count keeps past what the card shows), and never backwards. The count moves in
// whole frames and the card's clock is a little off ours: a tenth of a millisecond is allowed
// for that.
bool Within(const Outcome& o) {
  constexpr double kSlackMs = 0.15;
  return o.monotonic && o.aheadDuringMs <= o.wakeMs + 3.0 && o.aheadAfterMs <= 2.0 + kSlackMs &&
         o.behindAfterMs <= 3.0 + kSlackMs && std::abs(o.depthErrorMs) <= 1.0;
}

const Shape kShapes[] = {
    {"256 x 2", 256, 2},
    {"512 x 2", 512, 2},
    {"1024 x 2", 1024, 2},
    {"2048 x 2", 2048, 2},
    {"pairs of 512, 2048 deep", 512, 4, 0, true},
    {"burst of 4, then 2 x 512", 512, 2, 4},
    {"burst of 8, then 2 x 512", 512, 2, 8},
    {"4 x 1024", 1024, 4},
    {"8 x 512", 512, 8},
};

constexpr Hiccup kHiccups[] = {Hiccup::kStands, Hiccup::kRunsDry, Hiccup::kRunsDryStartsLate,
                               Hiccup::kThreadHeld, Hiccup::kMixerHeld};

constexpr int kPlacements = 1000;

// Placements at random: every shape, every kind of hiccup, 5 to 300 ms long, clocks up to 100 ppm
// off, wake-ups up to 5 ms late. A hiccup of the thread or the mixer may come anywhere, a fifth
// of them inside the run the card takes at its start; one of the card itself comes once the
// card has settled (before that, a card standing is not told from one that holds less).
TEST(PlayClockSimulation, NoHiccupLeavesALastingError) {
  std::uint64_t seed = 1;
  bool allWithin = true;
  for (const Shape& s : kShapes) {
    for (Hiccup h : kHiccups) {
      std::mt19937_64 random(seed * 7919);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      Worst worst;
      for (int i = 0; i < kPlacements; ++i) {
        Placement p{h, 0, 0.005 + 0.295 * unit(random), 200 * unit(random) - 100, 5.0, seed++};
        const bool cardItself =
            h == Hiccup::kStands || h == Hiccup::kRunsDry || h == Hiccup::kRunsDryStartsLate;
        const double startRun = (s.burst > 0 ? s.burst : s.depth) * 70e-6;
        p.at = cardItself   ? 1.5 + unit(random)
               : i % 5 == 0 ? unit(random) * (startRun + 0.001)
                            : unit(random);
        const Outcome o = Place(s, p);
        worst.Add(o);
        if (!Within(o)) {
          ++worst.failed;
          if (worst.failed <= 3) {
            ADD_FAILURE() << s.what << ", " << Name(h) << " at " << p.at << " s for "
                          << p.length * 1000 << " ms, " << p.ppm << " ppm, seed " << p.seed
                          << ": ahead " << o.aheadDuringMs << " during, " << o.aheadAfterMs
                          << " after; behind " << o.behindAfterMs << "; depth " << o.depthErrorMs
                          << (o.monotonic ? "" : "; backwards");
          }
        }
      }
      allWithin = allWithin && worst.failed == 0;
      std::printf("%-26s %-28s %s\n", s.what, Name(h), worst.Say().c_str());
    }
  }
  EXPECT_TRUE(allWithin);
}

// Cases once seen to leave the count wrong for good, each replayed as it was seen.
TEST(PlayClockSimulation, CasesOnceSeenToLeaveALastingErrorKeepTheBounds) {
  // A burst of 8 settling to 2, wake-ups up to 5 ms late: the 8th block of the start run comes
  // 4.1 ms after the 7th.
  const Shape burst{"burst of 8, then 2 x 512", 512, 2, 8};
  Outcome o = Place(burst, {Hiccup::kThreadHeld, 7 * 70e-6, 0.0041, 0, 5.0, 1});
  std::printf("late 8th block of a burst: ahead %.2f behind %.2f depth %+.2f ms\n", o.aheadAfterMs,
              o.behindAfterMs, o.depthErrorMs);
  EXPECT_TRUE(Within(o));
  // Pairs, 2048 deep: the second callback of a pair renders 46 ms.
  const Shape pairs{"pairs of 512, 2048 deep", 512, 4, 0, true};
  Placement held{Hiccup::kMixerHeld, 1.0, 0.046, 0, 2.0, 2};
  held.onSecondOfPair = true;
  o = Place(pairs, held);
  std::printf("a pair's second callback held 46 ms: ahead %.2f behind %.2f depth %+.2f ms\n",
              o.aheadAfterMs, o.behindAfterMs, o.depthErrorMs);
  EXPECT_TRUE(Within(o));
  // The same card; the whole process held 46.5 ms from any moment of a pair.
  int within = 0;
  Worst worst;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> inPair(0.0, 1024.0 / kRate);
  for (int i = 0; i < 300; ++i) {
    o = Place(pairs, {Hiccup::kThreadHeld, 1.0 + inPair(random), 0.0465, 0, 2.0, 100u + i});
    worst.Add(o);
    within += Within(o);
  }
  std::printf("46.5 ms held across a pair: %d of 300 within; %s\n", within, worst.Say().c_str());
  EXPECT_EQ(within, 300);

  // Single blocks that go over to pairs 2048 deep after 20 s; a card that runs dry every 5 s and
  // goes on 5 ms after the next block; wake-ups up to 2 ms late. The depth is said once at the
  // start, and again only where the card really changed.
  Card deeper{"takes pairs 2048 deep after 20 s", 512, 2};
  deeper.deeperAt = 20, deeper.deeperBy = 2;
  Card dry{"runs dry every 5 s, goes on 5 ms late", 512, 2};
  dry.trouble = Trouble::kRunsDry, dry.restartAfter = 0.005;
  const struct {
    Card card;
    int depthsSaid;
  } runs[] = {{deeper, 2}, {dry, 1}, {{"wake-ups up to 2 ms late", 1024, 2}, 1}};
  std::uint64_t seed = 500;
  for (const auto& run : runs) {
    const Errors e = Simulate(run.card, 600, seed++);
    SCOPED_TRACE(Describe(run.card, e));
    std::printf("%s; depth said %d times\n", Describe(run.card, e).c_str(), e.depthsSaid);
    EXPECT_LE(e.lastMinuteMs, 2.0);
    EXPECT_GE(e.lastMinuteMs, -3.0);
    EXPECT_TRUE(e.monotonic);
    EXPECT_EQ(e.depthsSaid, run.depthsSaid);
  }
}

}  // namespace
