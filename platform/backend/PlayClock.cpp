#include "platform/backend/PlayClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace backend {

namespace {

// How far past what the device has shown of itself the count goes at most: past where it will
// ask again, or where the newest callback puts the sound. It is the most the count can be ahead
// when the device stands still where it would ask, and also what a wake-up may be late before
// it holds the count back (the device may have stood that long instead).
constexpr double kHoldSeconds = 0.00195;
// How much faster than its nominal rate a device may play: sound cards and servers keep well
// within a tenth of a percent, and most within a hundredth.
constexpr double kFastest = 1.001;
constexpr double kUsuallyFastest = 1.0001;
// For this long after the device was last known to have played at most so much (at a start, or
// when it went on after it ran dry), the wake-ups still show D against that, at the usual rate.
constexpr double kPinnedSeconds = 5;
// E is the most the wake-ups of this span show: long enough that the least late of them is
// nearly on time, short enough that a device that stood is followed well within a second.
constexpr double kSpanSeconds = 0.25;
constexpr std::size_t kSpanWakes = 16;
// After a start, D is learned for this long, over at least this many wake-ups: the span then
// no longer holds those the device woke for while it still held what it took at its start.
constexpr double kSettleSeconds = 0.5;
constexpr int kSettleWakes = 20;
// A block asked for this soon after the last was handed over (or within a quarter block) was
// asked for without waiting for room: the device's thread asks again at once while it has room.
constexpr double kBackToBackSeconds = 0.0005;
// The depth told changes only by this much or more, once it has held this long.
constexpr double kDepthStepSeconds = 0.001;
constexpr double kSteadyDepthSeconds = 0.25;
constexpr double kNone = -std::numeric_limits<double>::infinity();

}  // namespace

PlayClock::PlayClock(int rate) : rate_(static_cast<double>(rate)) {}

double PlayClock::SecondsAt(Time t) const {
  return std::chrono::duration<double>(t - origin_).count();
}

double PlayClock::CeilingAt(double t) const {
  return ceilingFrame_ + kFastest * rate_ * std::max(0.0, t - ceilingAt_);
}

double PlayClock::Envelope() const {
  double most = kNone;
  const std::size_t oldest =
      std::max(spanFrom_, wakeCount_ > wakes_.size() ? wakeCount_ - wakes_.size() : 0);
  const double newest = wakeCount_ > oldest ? wakes_[(wakeCount_ - 1) % wakes_.size()].at : 0;
  for (std::size_t i = wakeCount_, n = 0; i > oldest; --i, ++n) {
    const Wake& w = wakes_[(i - 1) % wakes_.size()];
    if (n >= kSpanWakes && newest - w.at > kSpanSeconds) break;
    most = std::max(most, w.shows);
  }
  return most;
}

double PlayClock::WakeFrames() const { return wakeFrames_; }

double PlayClock::LeastWakeFrames() const {
  // The newest wake-up may not have taken all its blocks yet.
  double least = 0;
  const std::size_t oldest =
      std::max(spanFrom_, wakeCount_ > kSpanWakes ? wakeCount_ - kSpanWakes : 0);
  for (std::size_t i = oldest; i + 1 < wakeCount_; ++i) {
    const double frames = wakes_[i % wakes_.size()].frames;
    least = least == 0 ? frames : std::min(least, frames);
  }
  return least;
}

void PlayClock::Restart(double frame, double t) {
  state_ = State::kFilling;
  fillFrame_ = frame;
  fillFrames_ = 0;
  fillAt_ = t;
  line_ = frame - rate_ * t;
  if (!depthKnown_) startPin_ = Pin{frame, t};
  spanFrom_ = wakeCount_;  // what the callbacks showed belongs to a line that ended
}

void PlayClock::Late(double before, double t) {
  late_[lateCount_++ % late_.size()] = Pin{before, t};
}

void PlayClock::Push(double at, double shows, double frames, bool backToBack) {
  if (backToBack && wakeCount_ > spanFrom_) {
    Wake& w = wakes_[(wakeCount_ - 1) % wakes_.size()];
    w.shows = std::max(w.shows, shows);
    w.frames += frames;
    wakeFrames_ = std::max(wakeFrames_, w.frames);
    return;
  }
  wakes_[wakeCount_++ % wakes_.size()] = Wake{at, shows, frames};
  // The frames it takes each time it wakes: the most of the span's wake-ups.
  wakeFrames_ = 0;
  const std::size_t oldest =
      std::max(spanFrom_, wakeCount_ > kSpanWakes ? wakeCount_ - kSpanWakes : 0);
  for (std::size_t i = oldest; i < wakeCount_; ++i)
    wakeFrames_ = std::max(wakeFrames_, wakes_[i % wakes_.size()].frames);
}

void PlayClock::Follow(double t) {
  const double envelope = Envelope();
  if (envelope == kNone) return;
  // It cannot have played a frame before it was handed: where a wake-up since says it did, it
  // holds more; where only E does, E is out of date.
  const double ceiling = CeilingAt(t) - rate_ * t;
  if (newest_.at >= ceilingAt_) depth_ = std::max(depth_, newest_.shows - ceiling);
  // The same against where it was last known to start, at a more usual rate for a while.
  for (const Pin& pin : {Pin{ceilingFrame_, ceilingAt_}, startPin_}) {
    if (newest_.at < pin.at || t - pin.at >= kPinnedSeconds) continue;
    const double usual = pin.frame + (kUsuallyFastest * (t - pin.at) - t) * rate_;
    depth_ = std::max(depth_, newest_.shows - usual);
  }
  line_ = std::min(envelope - depth_, ceiling);
  KeepSteadyDepth(t);
}

void PlayClock::Asked(Time now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return;
  askPending_ = true;
  askAt_ = SecondsAt(now);
}

void PlayClock::Handed(std::uint64_t frames, Time now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) origin_ = now;
  const double t = SecondsAt(now);
  const double ask = askPending_ ? askAt_ : t;
  askPending_ = false;
  const double block = static_cast<double>(frames);
  const double before = static_cast<double>(handed_);
  handed_ += static_cast<std::int64_t>(frames);
  const bool backToBack =
      started_ && ask - lastHanded_ < std::min(kBackToBackSeconds, 0.25 * block / rate_);
  lastHanded_ = t;
  if (!started_ || before < CeilingAt(t)) ceilingFrame_ = before, ceilingAt_ = t;
  // What C + D is at least, by this block: it had room for it when it asked.
  const double shows = static_cast<double>(handed_) - rate_ * ask;
  if (backToBack) {
    newest_.shows = std::max(newest_.shows, shows);
    newest_.frames += block;
  } else {
    newest_ = Wake{ask, shows, block};
  }
  if (!started_) {
    started_ = true;
    Restart(before, t);
    fillFrames_ = block;
    return;
  }

  // By the line it has played all it had before this block.
  const bool ranOut = line_ + rate_ * t > before + kHoldSeconds * rate_;
  if (state_ == State::kFilling) {
    if (backToBack) {
      // It ran dry while this block was being mixed: it goes on from it. Otherwise it plays from
      // the first of these blocks (a device that was taken to have stood fills up again: it had
      // run dry).
      if (ranOut && !stoodOrDry_) Restart(before, t);
      if (!depthKnown_ && (ranOut || t - ask > kBackToBackSeconds)) Late(before, t);
      fillFrames_ += block;
      line_ = fillFrame_ - rate_ * fillAt_;
      return;
    }
    // It waited for room: the run is over.
    if (!depthKnown_) {
      Late(before, t);
      if (!everWaited_) startFill_ = fillFrames_;
      everWaited_ = true;
      stoodOrDry_ = false;
      state_ = State::kSettling;
      settleFrom_ = t;
      settleWakes_ = 0;
      settleBest_ = kNone;
    } else {
      state_ = State::kPlaying;
    }
  }

  // It ran dry, and goes on from this block at the earliest now; or it stood keeping its queue,
  // and the next callbacks show where it is.
  if (ranOut) {
    // What the wake-ups since it started to settle show is its depth, if there are enough of
    // them; else it is learned again once it goes on.
    if (state_ == State::kSettling && settleWakes_ > 2) depthKnown_ = true;
    const bool stood = !depthKnown_;
    if (stood) Late(before, t);
    Restart(before, t);
    fillFrames_ = block;
    if (stood) {
      // Nothing shown since it filled up: it may have stood keeping what it took at its start
      // (a server behind it slow to start). So it is taken to be until it fills up again.
      stoodOrDry_ = true;
      line_ = shows - startFill_;
    }
    return;
  }

  const double envelope = Envelope();
  // How late this wake-up is, by its first block, against the span: the blocks it takes back to
  // back after it are late by as much.
  if (!backToBack && envelope != kNone)
    wakeLate_ = std::max(0.0, envelope - (shows + std::max(0.0, wakeFrames_ - block)));
  Push(ask, shows, block, backToBack);
  if (state_ == State::kSettling) {
    // What it holds is what the wake-ups show against where it started, all but the first two:
    // those may still have found room left from its start (a block of its first run that came
    // late).
    if (!backToBack) ++settleWakes_;
    if (settleWakes_ > 2) settleBest_ = std::max(settleBest_, shows - line_);
    depth_ = settleWakes_ > 2 ? settleBest_ : Envelope() - line_;
    if (t - settleFrom_ >= kSettleSeconds && settleWakes_ >= kSettleWakes) {
      // SDL hands a device that takes several blocks a wake-up all of them at once, when the
      // last returns: where a block came late while it filled up, it had only the groups before
      // that block's, and went on from the first block of its group if it ran out.
      const double group = LeastWakeFrames();
      for (std::size_t i = 0; i < std::min(lateCount_, late_.size()) && group > 0; ++i) {
        const Pin went{std::floor(late_[i].frame / group) * group, late_[i].at};
        const double restart = went.frame - rate_ * went.at;
        if (restart < line_) {
          depth_ += line_ - restart;
          line_ = restart;
          ceilingFrame_ = went.frame;
          ceilingAt_ = went.at;
          startPin_ = went;
        }
      }
      lateCount_ = 0;
      state_ = State::kPlaying;
      depthKnown_ = true;
      KeepSteadyDepth(t);
    }
    return;
  }
  // A block taken back to back well ahead of the rate: it holds that much more from now on.
  if (backToBack && wakeCount_ - spanFrom_ > 4 && shows > envelope + 0.5 * block) {
    depth_ += shows - envelope + wakeLate_;
    wakeLate_ = 0;
  }
  Follow(t);
}

std::uint64_t PlayClock::Played(Time now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return reported_;
  const double t = SecondsAt(now);
  const double hold = kHoldSeconds * rate_;
  // The device cannot play what it has not been handed: if no callback comes, the count stops
  // where the device itself must.
  double most = std::min({line_ + rate_ * t, CeilingAt(t), static_cast<double>(handed_)});
  // Filling up at its very start, it has shown nothing yet of playing: it may be waiting for a
  // server behind it.
  if (state_ == State::kFilling && !everWaited_) most = std::min(most, fillFrame_ + hold);
  if (depthKnown_) {
    // It has not played past where it asks for more until it asks, and from then on at most at
    // the rate (a device that stood asks when it goes on); nor past where its newest callback
    // puts the sound (until the next, it may have stood since).
    const double asks = static_cast<double>(handed_) - depth_ + WakeFrames();
    const double since = askPending_ ? rate_ * std::max(0.0, t - askAt_) : 0.0;
    // A wake-up shows all it can only once it has taken all its blocks (a pair's first shows a
    // block less).
    const double newest = newest_.shows + std::max(0.0, WakeFrames() - newest_.frames);
    most = std::min({most, asks + since + hold, newest - depth_ + rate_ * t + hold});
  }
  reported_ = std::max(reported_, static_cast<std::uint64_t>(std::max(0.0, most)));
  return reported_;
}

std::uint64_t PlayClock::Depth() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::uint64_t>(std::llround(steadyDepth_));
}

void PlayClock::KeepSteadyDepth(double t) {
  // A depth is told once it has held for a moment: a device that goes over to a deeper queue
  // takes a few wake-ups to fill it.
  if (!depthKnown_) return;
  if (std::abs(depth_ - changingDepth_) >= kDepthStepSeconds * rate_) {
    changingDepth_ = depth_;
    changingSince_ = t;
  } else if (t - changingSince_ >= kSteadyDepthSeconds || steadyDepth_ == 0) {
    steadyDepth_ = depth_;
  }
}

}  // namespace backend
