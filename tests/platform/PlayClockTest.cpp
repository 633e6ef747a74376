// The played-frame count of callback-driven audio devices, on a made-up clock, never told how
// much the device holds: what it holds is never counted as played, however deep it is; a burst
// at its start or after it ran dry does not move the count on; a device that stands still keeping
// its queue stops the count within a hair; a mixer that keeps a block waiting does not stop it;
// and late wake-ups, even several in a row, hold it back no more than they must.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/backend/PlayClock.h"

namespace {

using backend::PlayClock;
using std::chrono::microseconds;

constexpr int kRate = 44100;
constexpr std::uint64_t kBlock = 441;  // 10 ms, so that times and frames are both round
constexpr double kFramesPerUs = 0.0441;
constexpr double kHoldFrames = 1.95 * 44.1;  // how far past what the device shows the count goes

PlayClock::Time At(std::int64_t us) { return PlayClock::Time{} + microseconds(us); }

// Asks for a block at `us` and hands it over at once.
void Callback(PlayClock& c, std::int64_t us) {
  c.Asked(At(us));
  c.Handed(kBlock, At(us));
}

// Fills a device of `depth` blocks from empty at time 0: it takes them back to back.
void Fill(PlayClock& c, int depth) {
  for (int i = 0; i < depth; ++i) Callback(c, 0);
}

double Played(PlayClock& c, std::int64_t us) { return static_cast<double>(c.Played(At(us))); }

// A device that keeps `depth` blocks after each callback: once full, it asks for the next block
// each time it has played one, so the frame leaving it at `us` is `us` worth of frames.
TEST(PlayClock, FollowsTheFrameLeavingADeviceOfAnyDepth) {
  for (int depth : {1, 2, 4, 8}) {
    SCOPED_TRACE(depth);
    PlayClock c(kRate);
    EXPECT_EQ(c.Played(At(0)), 0u);
    Fill(c, depth);
    EXPECT_EQ(c.Depth(), 0u);  // not known yet
    for (int i = 1; i < 100; ++i) {
      const std::int64_t t = i * 10000;
      ASSERT_LE(Played(c, t - 1), (t - 1) * kFramesPerUs + 1.0) << i;
      Callback(c, t);
      ASSERT_LE(Played(c, t + 5000), (t + 5000) * kFramesPerUs + 1.0) << i;
      if (i > 30) {
        ASSERT_NEAR(Played(c, t + 5000), (t + 5000) * kFramesPerUs, 2.0) << i;
      }
    }
    EXPECT_EQ(c.Depth(), depth * kBlock);
    EXPECT_EQ(c.Played(At(500)), c.Played(At(995000)));  // a reading from before: never backwards
  }
}

// Eight blocks taken at once at the start, then the device asks again only when one is left:
// it holds two blocks after each callback, not eight.
TEST(PlayClock, ABurstAtTheStartNeitherPutsTheCountAheadNorIsTakenForTheDepth) {
  PlayClock c(kRate);
  Fill(c, 8);
  for (std::int64_t t = 200; t < 70000; t += 1000) ASSERT_LE(Played(c, t), t * kFramesPerUs + 1.0);
  for (int i = 0; i < 60; ++i) {
    const std::int64_t t = 70000 + i * 10000;  // frame (7 + i) blocks is leaving the device
    Callback(c, t);
    ASSERT_LE(Played(c, t + 5000), (7.5 + i) * kBlock + 1.0) << i;
    if (i > 30) {
      ASSERT_NEAR(Played(c, t + 5000), (7.5 + i) * kBlock, 2.0) << i;
    }
  }
  EXPECT_EQ(c.Depth(), 2 * kBlock);
}

// A device may start playing only once its queue is full; mixing the blocks it fills up with
// takes a while. Callbacks cannot tell it from one that plays from its first block: the count is
// ahead by no more than the fill took, and never runs ahead of that.
TEST(PlayClock, ADeviceThatStartsOnlyOnceFullIsAheadNoMoreThanItsFillTook) {
  PlayClock c(kRate);
  for (int i = 0; i < 4; ++i) Callback(c, i * 500);  // it starts at 1.5 ms
  const double fill = 1500 * kFramesPerUs;
  for (int i = 1; i < 60; ++i) {
    const std::int64_t t = 1500 + i * 10000;
    ASSERT_LE(Played(c, t - 100), (t - 100 - 1500) * kFramesPerUs + fill + 1.0) << i;
    Callback(c, t);
    ASSERT_LE(Played(c, t + 5000), (t + 5000 - 1500) * kFramesPerUs + fill + 1.0) << i;
  }
}

// A device that fills up with four blocks and then stands 268 ms keeping them (ALSA's PulseAudio
// plugin waits so for its server's stream to start) before it plays: it is not taken to play them
// meanwhile, nor to have played them out. It asks again once it has played one.
TEST(PlayClock, ADeviceSlowToStartIsNotTakenToHavePlayedWhatItHolds) {
  PlayClock c(kRate);
  Fill(c, 4);
  const std::int64_t start = 268000;
  for (std::int64_t u = 1000; u < start + 10000; u += 1000) {
    ASSERT_LE(Played(c, u), std::max<std::int64_t>(0, u - start) * kFramesPerUs + kHoldFrames + 1.0)
        << u;
  }
  for (int i = 1; i < 80; ++i) {
    const std::int64_t t = start + i * 10000;
    Callback(c, t);
    for (std::int64_t u = t; u < t + 10000; u += 2500) {
      ASSERT_LE(Played(c, u), (u - start) * kFramesPerUs + 1.0) << i << " " << u;
      if (i > 30) {
        ASSERT_NEAR(Played(c, u), (u - start) * kFramesPerUs, 2.0) << i << " " << u;
      }
    }
  }
  EXPECT_EQ(c.Depth(), 4 * kBlock);
}

// Runs a device of two blocks for a second: callbacks every 10 ms from 10 ms on.
PlayClock& Steady(PlayClock& c, int seconds = 1) {
  Fill(c, 2);
  for (int i = 1; i <= seconds * 100; ++i) Callback(c, i * 10000);
  return c;
}

// When the callbacks stop, the count stops a hair past where the device would have asked for
// more: it may be standing still there. When it fills up again, the count goes on from the last
// frame it had, not from where the blocks it fills up with would put it.
TEST(PlayClock, ADeviceThatRanDryGoesOnFromWhereItStopped) {
  PlayClock c(kRate);
  Steady(c);  // 102 blocks handed over, the last at 1 s
  const double handed = 102.0 * kBlock;
  EXPECT_NEAR(Played(c, 1500000), 101.0 * kBlock + kHoldFrames, 1.0);
  // It fills up again with two blocks at 1.6 s, and plays the first of them from then on.
  Callback(c, 1600000);
  Callback(c, 1600020);
  EXPECT_NEAR(Played(c, 1605000), handed + kBlock / 2, 2.0);
  for (int i = 1; i < 50; ++i) {
    Callback(c, 1600000 + i * 10000);
    ASSERT_NEAR(Played(c, 1605000 + i * 10000), handed + (i + 0.5) * kBlock, 2.0) << i;
  }
}

// A device that stands still for 300 ms keeping its queue, where it would have asked for the next
// block (a stalled server behind it): the count goes at most a hair past where it stands, and
// follows it when it goes on.
TEST(PlayClock, StopsWithADeviceThatStandsStillKeepingItsQueue) {
  PlayClock c(kRate);
  Steady(c);
  // At 1.01 s it stands with frame 101 blocks leaving; it goes on at 1.31 s.
  const double stood = 101.0 * kBlock;
  for (std::int64_t t = 1010000; t < 1310000; t += 1000)
    ASSERT_LE(Played(c, t), stood + kHoldFrames + 1.0) << t;
  for (int i = 0; i < 40; ++i) {
    const std::int64_t t = 1310000 + i * 10000;
    Callback(c, t);
    for (std::int64_t u = t; u < t + 10000; u += 1000) {
      const double truth = stood + (i * 10000 + u - t) * kFramesPerUs;
      ASSERT_LE(Played(c, u), truth + kHoldFrames + 1.0) << i << " " << u;
      if (i > 12) {
        ASSERT_NEAR(Played(c, u), truth, 2.0) << i << " " << u;
      }
    }
  }
}

// Wake-ups now on time, now 2 ms late, and three in a row 4 ms late: none is a stall. The count
// keeps to those on time, is never ahead, and a late one holds it back only by what it is later
// than a stalled device would let the count run on.
TEST(PlayClock, LateWakeUpsHoldTheCountBackNoMoreThanTheyMust) {
  PlayClock c(kRate);
  Steady(c);
  std::int64_t previous = 1000000;
  for (int i = 101; i < 400; ++i) {
    auto lateness = [](int k) -> std::int64_t {
      return k % 50 >= 40 && k % 50 < 43 ? 4000 : (k % 2 ? 2000 : 0);
    };
    const std::int64_t at = i * 10000 + lateness(i);
    // Behind by what this wake-up or the one before it was later than the hold.
    const std::int64_t late = std::max(lateness(i), lateness(i - 1));
    for (std::int64_t u = previous + 500; u < at; u += 500) {
      const double truth = u * kFramesPerUs;
      ASSERT_LE(Played(c, u), truth + 2.0) << i << " " << u;
      ASSERT_GE(Played(c, u), truth - (late - 1500) * kFramesPerUs - 2.0) << i << " " << u;
    }
    Callback(c, at);
    previous = at;
  }
}

// The mixer keeps the device's thread waiting 30 ms for its lock after the device asked: the
// device plays on meanwhile, and so does the count, up to the last frame it had.
TEST(PlayClock, ABlockTheMixerKeepsWaitingDoesNotStopTheCount) {
  PlayClock c(kRate);
  Steady(c);
  c.Asked(At(1010000));
  for (std::int64_t t = 1010000; t < 1040000; t += 1000) {
    const double truth = std::min(t * kFramesPerUs, 102.0 * kBlock);
    ASSERT_NEAR(Played(c, t), truth, 2.0) << t;
  }
  c.Handed(kBlock, At(1040000));
  // It had run dry at 1.02 s and plays the late block from its arrival; it has room for one
  // more at once, and then asks every 10 ms again.
  Callback(c, 1040020);
  EXPECT_NEAR(Played(c, 1045000), 102.5 * kBlock, 2.0);
  for (int i = 1; i < 60; ++i) {
    const std::int64_t t = 1040000 + i * 10000;
    Callback(c, t);
    ASSERT_LE(Played(c, t + 5000), (102.5 + i) * kBlock + 1.0) << i;
    if (i > 30) {
      ASSERT_NEAR(Played(c, t + 5000), (102.5 + i) * kBlock, 2.0) << i;
    }
  }
}

// A device that starts taking blocks in pairs into a queue two blocks deeper: it takes two blocks
// ahead of the rate, and from then on holds that much more.
TEST(PlayClock, ADeviceThatTakesMoreAheadOfTheRateHoldsMore) {
  PlayClock c(kRate);
  Steady(c);  // two blocks deep; the last callback at 1 s
  // At 1.01 s it has room for three and takes them; from then on it asks for two whenever two
  // have played: every 20 ms from 1.03 s.
  for (int k = 0; k < 3; ++k) Callback(c, 1010000 + k * 20);
  for (int pair = 1; pair < 40; ++pair) {
    const std::int64_t t = 1010000 + pair * 20000;
    Callback(c, t);
    Callback(c, t + 20);
    for (std::int64_t u = t + 500; u < t + 20000; u += 1000) {
      ASSERT_LE(Played(c, u), u * kFramesPerUs + 1.0) << pair << " " << u;
      if (pair > 20) {
        ASSERT_NEAR(Played(c, u), u * kFramesPerUs, 2.0) << pair << " " << u;
      }
    }
  }
  // Less what it plays while it takes the blocks back to back.
  EXPECT_NEAR(static_cast<double>(c.Depth()), 4 * kBlock, 3.0);
}

}  // namespace
