#include "platform/backend/PlayClock.h"

#include <algorithm>
#include <cmath>

namespace backend {

namespace {

// How far past what the device has shown of itself the count goes at most: the most it can be
// ahead of the sound when the device stands still, and the least lateness of a wake-up that
// makes the count wait for the callbacks after it.
constexpr double kHoldSeconds = 0.0015;
// Where a callback says the device is a little behind the estimate: the share a wake-up's
// lateness moves it back. Wake-ups are late, never early, so the estimate keeps near the least
// late of them, and a device clock slower than ours is still followed.
constexpr double kCreep = 1.0 / 32;
// How much faster than its nominal rate a device may play: sound cards and servers keep well
// within a tenth of a percent.
constexpr double kFastest = 1.001;
// After a start the depth is learned from this many callbacks after the first run, over at
// least this long: enough for the least late of them to be on time, short enough that a device
// clock a few hundred ppm off ours moves nothing.
constexpr int kLearnCallbacks = 16;
constexpr double kLearnSeconds = 0.25;
// Late callbacks in a row, past the first, after which the device is taken to have stood: three
// wake-ups in a row a few milliseconds late are no stall.
constexpr int kStallCallbacks = 8;

double Seconds(PlayClock::Time from, PlayClock::Time to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

PlayClock::PlayClock(int rate) : rate_(static_cast<double>(rate)) {}

double PlayClock::EstimateAt(Time now) const {
  return anchorFrame_ + rate_ * Seconds(anchorAt_, now);
}

void PlayClock::Anchor(double frame, Time at) {
  anchorFrame_ = frame;
  anchorAt_ = at;
}

double PlayClock::CeilingAt(Time now) const {
  return static_cast<double>(ceilingFrame_) +
         kFastest * rate_ * std::max(0.0, Seconds(ceilingAt_, now));
}

void PlayClock::Start(double frame, Time at) {
  Anchor(frame, at);
  filling_ = true;
  fillFrame_ = frame;
  fillFrames_ = 0;
  mayBeDry_ = false;
  learning_ = true;
  learnt_ = 0;
  runStart_ = at;
  wakeCount_ = 0;
  wakeFrames_ = 0;
  doubting_ = false;
}

double PlayClock::WakeFrames() const {
  double most = wakeFrames_;
  for (std::size_t i = 0; i < std::min(wakeCount_, wakes_.size()); ++i)
    most = std::max(most, wakes_[i]);
  return most;
}

double PlayClock::Held(std::uint64_t before, Time ask) const {
  // It cannot have played what it had not been handed.
  return static_cast<double>(handed_) - std::min(EstimateAt(ask), static_cast<double>(before));
}

void PlayClock::Asked(Time now) {
  std::lock_guard<std::mutex> lock(mutex_);
  askPending_ = true;
  askAt_ = now;
}

void PlayClock::Handed(std::uint64_t frames, Time now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Time ask = askPending_ ? askAt_ : now;
  askPending_ = false;
  const std::int64_t before = handed_;
  handed_ += static_cast<std::int64_t>(frames);
  const bool backToBack =
      started_ && Seconds(lastHanded_, ask) * rate_ < 0.25 * static_cast<double>(frames);
  lastHanded_ = now;
  if (!started_ || static_cast<double>(before) < CeilingAt(now)) {
    ceilingFrame_ = before;
    ceilingAt_ = now;
  }
  if (!started_) {
    started_ = true;
    Start(static_cast<double>(before), now);
    return;
  }
  if (filling_) {
    // Still filling up: it plays from the first of these blocks once it is full at the latest.
    if (backToBack) {
      Anchor(fillFrame_, now);
      return;
    }
    filling_ = false;
    everWaited_ = true;
    fillFrames_ = static_cast<double>(before) - fillFrame_;
  }
  if (backToBack) {
    wakeFrames_ += static_cast<double>(frames);
  } else {
    if (wakeFrames_ > 0) wakes_[wakeCount_++ % wakes_.size()] = wakeFrames_;
    wakeFrames_ = static_cast<double>(frames);
  }
  // It asked in time but ran out while the block was being mixed (the mixer kept the device's
  // thread waiting): it plays the block from now on.
  const double late = static_cast<double>(before) + kHoldSeconds * rate_;
  if (EstimateAt(ask) < static_cast<double>(before) && EstimateAt(now) > late) {
    Start(static_cast<double>(before), now);
    return;
  }
  if (learning_) {
    const double block = static_cast<double>(frames);
    if (mayBeDry_ && backToBack) {
      refill_ += block;
      if (refill_ >= fillFrames_ - 0.5 * block) {
        // It had run dry, and fills up again: it plays from the first block after the gap.
        Start(dryFrame_, dryAt_);
        Anchor(fillFrame_, now);
        return;
      }
    } else if (!backToBack && EstimateAt(now) > late) {
      // By now it would have played all it had. Either it ran dry and fills up again now, back
      // to back, or it stood keeping its queue (a server behind it slow to start): until it
      // fills up, it is taken to hold what it took at its start, which is at most what it keeps.
      mayBeDry_ = true;
      dryFrame_ = static_cast<double>(before);
      dryAt_ = now;
      refill_ = block;
      Anchor(static_cast<double>(handed_) - fillFrames_, ask);
      learnt_ = 0;
      runStart_ = now;
    } else if (!backToBack) {
      mayBeDry_ = false;  // it goes on at its pace: it had not run dry
    }
    const double held = Held(static_cast<std::uint64_t>(before), ask);
    depth_ = learnt_++ == 0 ? held : std::max(depth_, held);
    if (learnt_ >= kLearnCallbacks && Seconds(runStart_, now) >= kLearnSeconds) learning_ = false;
    return;
  }
  Follow(frames, static_cast<std::uint64_t>(before), backToBack, ask, now);
}

void PlayClock::Follow(std::uint64_t frames, std::uint64_t before, bool backToBack, Time ask,
                       Time handed) {
  const double hold = kHoldSeconds * rate_;
  const double block = static_cast<double>(frames);
  // The least it has played when it asked: it never holds more than its depth.
  const double shown = static_cast<double>(handed_) - depth_;
  double lead = depth_ - Held(before, ask);  // how far the estimate is ahead of that
  if (doubting_) {
    if (backToBack) refill_ += block;
    if (mayBeDry_ && refill_ >= depth_ - 0.5 * block) {
      // It had run dry and has filled up again: it plays from the first block after the gap.
      Start(dryFrame_, dryAt_);
      filling_ = backToBack;
      if (backToBack) Anchor(fillFrame_, handed);
      if (!backToBack) fillFrames_ = static_cast<double>(handed_) - fillFrame_;
      return;
    }
    if (lead <= hold) {
      doubting_ = false;  // this one bears the estimate out: the late ones were late wake-ups
    } else if (backToBack) {
      // Of the blocks of one wake-up the last shows most: it holds it on top of the others.
      if (shown > shownFrame_ + rate_ * Seconds(shownAt_, ask)) shownFrame_ = shown, shownAt_ = ask;
      return;
    } else if (++doubted_ > kStallCallbacks) {
      // The callbacks keep to the late ones' timing: the device stood that long. The last whole
      // wake-up shows where it is.
      Anchor(shownFrame_, shownAt_);
      doubting_ = false;
      lead = depth_ - Held(before, ask);
    } else {
      // Only the newest wake-up counts: had the device stood since an earlier one, that one
      // says nothing of now.
      shownFrame_ = shown;
      shownAt_ = ask;
      return;
    }
  }
  // A block asked for back to back with the one before catches up with what the device played
  // while that one was late: it shows nothing of its own.
  if (lead > hold && backToBack) return;
  if (lead > hold) {
    // Later than a wake-up's noise: the device may have stood, or run dry, or this thread woke
    // late. The callbacks after it tell which.
    doubting_ = true;
    doubted_ = 0;
    shownFrame_ = shown;
    shownAt_ = ask;
    mayBeDry_ = EstimateAt(handed) >= static_cast<double>(before);
    dryFrame_ = static_cast<double>(before);
    dryAt_ = handed;
    refill_ = block;
    return;
  }
  if (lead >= 0) {
    Anchor(shown + lead * (1.0 - kCreep), ask);
  } else if (backToBack && -lead > 0.5 * block) {
    // It took this block ahead of the rate: it holds more from now on. How much more, the
    // callbacks of the next moments show; the first may have come late.
    depth_ -= lead;
    fillFrames_ = depth_;
    learning_ = true;
    learnt_ = 1;
    runStart_ = handed;
  } else {
    Anchor(shown, ask);  // it is further on than the estimate: taken at its word
  }
}

std::uint64_t PlayClock::Played(Time now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return reported_;
  // The device cannot play what it has not been handed: if no callback comes, the count stops
  // where the device itself must.
  double most = std::min({EstimateAt(now), CeilingAt(now), static_cast<double>(handed_)});
  const double hold = kHoldSeconds * rate_;
  // Filling up at its very start, it has shown nothing yet of playing: it may be waiting for a
  // server behind it. Once it has, it plays what it is handed when it runs dry.
  if (filling_ && !everWaited_) most = std::min(most, fillFrame_ + hold);
  if (doubting_) most = std::min(most, shownFrame_ + rate_ * Seconds(shownAt_, now) + hold);
  if (!learning_ && !filling_) {
    // It has not played past where it asks for more until it asks, and from then on at most at
    // the rate (a device that stood asks when it goes on).
    const double asks = static_cast<double>(handed_) - depth_ + WakeFrames();
    const double since = askPending_ ? rate_ * std::max(0.0, Seconds(askAt_, now)) : 0.0;
    most = std::min(most, asks + since + hold);
  }
  reported_ = std::max(reported_, static_cast<std::uint64_t>(std::max(0.0, most)));
  return reported_;
}

std::uint64_t PlayClock::Depth() {
  std::lock_guard<std::mutex> lock(mutex_);
  return learning_ || filling_ ? 0 : static_cast<std::uint64_t>(std::llround(depth_));
}

}  // namespace backend
