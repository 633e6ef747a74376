#include "platform/backend/StreamClock.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace backend {

namespace {

// How far back reports count. Long enough to hold four dozen cycles of the largest usual quantum
// (2048 frames at 48 kHz, 43 ms) with reports a few milliseconds apart all through them, so that
// some fall just before a cycle begins; short enough that a sink clock a few hundred ppm off ours
// moves the low end of them by well under a millisecond, and that a sink whose latency dropped is
// followed within two seconds.
constexpr std::chrono::milliseconds kWindow{2000};
// The count follows the lowest report that this many others come within `kAgree` above: at least
// `kAgreeing`, and more than one in `kAgreeingShare` of the reports that count, so that late
// cycles are too few to agree among themselves.
constexpr std::size_t kAgreeing = 3;
constexpr std::size_t kAgreeingShare = 15;
constexpr std::chrono::microseconds kAgree{500};
// Reports that fall this far below the low end at once come after a stall, not a late cycle.
constexpr std::chrono::microseconds kFellBack{10000};
// How long after it was asked an answer is overdue. Answers take 0.1 to 0.3 ms on a quiet
// machine; the device asks 3 to 4 ms after its last question, so a stall is known (and the count
// stands) within about 4.5 ms of the newest report.
constexpr std::chrono::microseconds kOverdue{500};
// An answer that took longer than this may come from a server that stood meanwhile.
constexpr std::chrono::microseconds kLateAnswer{1600};
// A step of the read no larger than this many of the last quanta is one quantum (a resampler
// takes a frame more or less now and then).
constexpr double kOneQuantum = 1.1;
// How far past where the sound would be had it gone on a quantum just taken must end to show it
// came within its cycle: well above how far the low end of reports may be off the sound.
constexpr std::chrono::microseconds kQuantumAhead{2000};
// How long reports are watched before how far they run ahead of the sound is taken as known: a
// few of the largest usual quanta.
constexpr std::chrono::milliseconds kLeadLearnt{200};

double Seconds(StreamClock::Time from, StreamClock::Time to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

StreamClock::StreamClock(int rate, int frameBytes)
    : rate_(static_cast<double>(rate)), frameBytes_(static_cast<double>(frameBytes)) {}

StreamClock::~StreamClock() {
  if (trace_) std::fclose(trace_);
}

void StreamClock::TraceTo(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!trace_) trace_ = std::fopen(path, "w");
}

void StreamClock::Trace(char what, Time a, Time b, std::int64_t read, std::uint64_t sinkUsec,
                        bool playing) {
  if (!trace_) return;
  auto ns = [](Time t) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  // When it came first: a report's own time may be earlier than that.
  std::fprintf(trace_, "%c %lld %lld %lld %lld %llu %d\n", what,
               ns(std::chrono::steady_clock::now()), ns(a), ns(b), static_cast<long long>(read),
               static_cast<unsigned long long>(sinkUsec), playing ? 1 : 0);
}

void StreamClock::TakesWholeQuanta() {
  std::lock_guard<std::mutex> lock(mutex_);
  wholeQuanta_ = true;
  Trace('W', {});
}

void StreamClock::Written(std::uint64_t frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  written_ += frames;
}

double StreamClock::Phase(double frame, Time at) const {
  return frame - rate_ * Seconds(epoch_, at);
}

void StreamClock::Timing(std::int64_t readIndex, std::uint64_t sinkUsec, bool playing, Time at,
                         Time asked) {
  std::lock_guard<std::mutex> lock(mutex_);
  Trace('T', at, asked, readIndex, sinkUsec, playing);
  if (lost_) return;
  // Where the count stands now, before this report (and, if the answer is late, no further than
  // when it was due).
  const bool wasKnown = known_;
  const double standing = Standing(at);
  // What the server has read, less what its sink still holds, is leaving the speaker. Negative
  // while the sink still plays out the silence it held before our first frame.
  const double frame =
      static_cast<double>(readIndex) / frameBytes_ - static_cast<double>(sinkUsec) * rate_ / 1e6;
  const bool nextQuantum = TookNextQuantumInTime(readIndex, frame, at);
  if (at - asked > kLateAnswer && !nextQuantum && !StillWithinQuantum(readIndex, frame, at))
    NoteLateness(asked, at, standing);
  NoteAnswer(asked);
  if (!known_) epoch_ = at;
  known_ = true;
  if (!playing) {
    // Waiting for frames: the sound stands still where the sink stops, and reports from before
    // say nothing of where it will go on. Not at once, though: a server that takes whole quanta
    // may say so just after taking one for its sink (PipeWire's service does, on its first cycle
    // after a stall), which counts as read yet plays for a cycle more. So the count goes on at
    // the rate from where it stood, up to where the sound stops. Not right after a stall (a late
    // answer holds the count): that first quantum was seen to play at times, and at times never
    // (the sound went on past it once frames came); going on would put the count a quantum ahead
    // of a sound that stands, so it stands, and the next run's first report puts it right.
    const bool afterStall = running_ ? holding_ && wasKnown : stoppedAt_ < frame;
    running_ = false;
    stoppedAt_ = afterStall ? std::min(standing, frame) : frame;
    stopPhase_ = Phase(wasKnown ? std::min(standing, frame) : frame, at);
    stopSince_ = at;
    stoppedRead_ = readIndex;
    reports_.clear();
    pending_ = false;
    holding_ = false;
    leads_.clear();
    leadsSince_.reset();
    steps_.fill(0);
    quantum_ = 0;
    return;
  }
  running_ = true;
  // A report counts once a later one shows the server has read more since: it was then taken
  // before a cycle began. Without this, the first reports of a run, all of them taken within
  // its first cycle, would put the count up to a quantum ahead until the next cycle.
  if (!pending_) {
    // The first report of a run: until one counts, the count goes on from the least it can be,
    // as if all the server read since it stood had been read just now.
    double least = frame - static_cast<double>(readIndex - stoppedRead_) / frameBytes_;
    // Nor more than where the count had got to, if the sink was still playing out what it took.
    if (!running_ && wasKnown) {
      const double stopped = EstimateAt(at);
      if (stopped < stoppedAt_) least = std::min(least, stopped);
    }
    reports_.clear();
    reports_.push_back({at, Phase(least, at), Phase(least, at), false});
    provisional_ = true;
  } else if (readIndex > pendingRead_) {
    NoteStep(static_cast<double>(readIndex - pendingRead_) / frameBytes_);
    if (provisional_) reports_.clear();
    provisional_ = false;
    // A report behind where the sound would be had it gone on, after which the server took its
    // next quantum within its cycle: the server was late to take that quantum (or answered with
    // figures from before it), while the graph played on from what it had. It stands alone until
    // the next reading confirms it (see Follow): a sink that did stand shows in the next one too.
    pendingReport_.behind = nextQuantum && pendingReport_.phase + Close() < phase_;
    // The sound fell back further than a late cycle leaves it: the server stood, and the reports
    // from before, on a server that takes whole quanta, would bound the sound from below where it
    // no longer is. (Where reports are the sound itself the count keeps to the lowest that count,
    // which older reports above a fall do not hold up; and one low report, figures the server gave
    // while held up, must not put out of count the reports that show the sound went on.)
    if (wholeQuanta_ && !reports_.empty() && !pendingReport_.behind &&
        pendingReport_.phase < phase_ - Frames(kFellBack))
      reports_.clear();
    pendingReport_.least = pendingReport_.phase - rate_ * Seconds(pendingReport_.at, at);
    reports_.push_back(pendingReport_);
    if (holding_ && pendingReport_.at >= holdAt_) holding_ = false;
  }
  pending_ = true;
  pendingReport_ = {at, Phase(frame, at), Phase(frame, at), false};
  newestPhase_ = pendingReport_.phase;
  pendingRead_ = readIndex;
  newest_ = at;
  while (reports_.size() > 1 && newest_ - reports_.front().at > kWindow) reports_.pop_front();
  Follow();
  // Only against reports that count: the least the sound can be says nothing of the lead.
  if (!provisional_) NoteLead(at, newestPhase_ - phase_);
  // The sound is no further behind a report than reports have run ahead of it lately: a server
  // whose reports are the sound itself (PulseAudio's) is followed again at once.
  if (holding_ && LeadKnown())
    holdPhase_ = std::max(holdPhase_, newestPhase_ - leads_.front().lead);
}

bool StreamClock::StillWithinQuantum(std::int64_t readIndex, double frame, Time at) const {
  // The server took nothing since its last report, and what it had taken still reaches past the
  // sound: its next cycle was not yet due, so it needed nothing from us meanwhile. (A server that
  // stood past the end of what it had, its reports now behind the sound, goes on with a quantum
  // its next reports count before it plays: the count is held then.)
  if (!pending_ || !running_ || readIndex != pendingRead_) return false;
  return Phase(frame, at) + Close() >= phase_;
}

bool StreamClock::TookNextQuantumInTime(std::int64_t readIndex, double frame, Time at) const {
  // A server that takes whole quanta took one since its last report, and it ends past where the
  // sound would be had it gone on: the quantum came within the cycle it was due in, for the graph
  // plays each cycle from what was taken before it, so a quantum taken late within its cycle
  // leaves no gap. One that missed its cycle (the graph played it without us, and the sound stood
  // a whole cycle) takes it after the next began, or takes two at once: its end is then behind.
  // Only against a low end of reports that has been watched a while.
  if (!pending_ || !running_ || readIndex <= pendingRead_) return false;
  if (!wholeQuanta_ || !LeadKnown() || provisional_ || quantum_ <= 0) return false;
  const double step = static_cast<double>(readIndex - pendingRead_) / frameBytes_;
  return step < kOneQuantum * quantum_ && Phase(frame, at) - phase_ >= Frames(kQuantumAhead);
}

double StreamClock::Frames(std::chrono::microseconds span) const {
  return static_cast<double>(span.count()) * 1e-6 * rate_;
}

double StreamClock::Close() const { return Frames(kAgree); }

void StreamClock::NoteStep(double frames) {
  // The least of the last few steps: the quantum, even after a cycle that took two.
  steps_[stepAt_++ % steps_.size()] = frames;
  quantum_ = *std::min_element(steps_.begin(), steps_.end());
}

void StreamClock::NoteLead(Time at, double lead) {
  while (!leads_.empty() && leads_.back().lead <= lead) leads_.pop_back();
  leads_.push_back({at, lead});
  while (at - leads_.front().at > kWindow) leads_.pop_front();
  if (!leadsSince_) leadsSince_ = at;
}

bool StreamClock::LeadKnown() const { return leadsSince_ && newest_ - *leadsSince_ >= kLeadLearnt; }

void StreamClock::Follow() {
  if (reports_.empty()) return;
  const std::size_t n = reports_.size();
  // On a server that takes whole quanta each report also says the least the sound can be: the
  // sound reached the report's frame no later than the first report of the next cycle. (Where
  // reports are the sound itself, as PulseAudio's are, such a bound is a question's gap below the
  // sound: see below.) Reports are put out of count by such bounds only once reports have been
  // watched a while: a server may take more than a cycle's worth as it starts.
  const bool bounded = wholeQuanta_ && LeadKnown();
  const double close = Close();
  // The reports not below `after_`, lowest first (in `order_`), and the first of them that enough
  // others come close to.
  std::size_t low = 0, agreeing = 0;
  auto lowestAgreeing = [&] {
    order_.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (reports_[i].phase + close >= after_[i]) order_.push_back(i);
    std::sort(order_.begin(), order_.end(),
              [&](std::size_t a, std::size_t b) { return reports_[a].phase < reports_[b].phase; });
    agreeing = std::max(kAgreeing, order_.size() / kAgreeingShare);
    low = 0;
    while (low + agreeing < order_.size() &&
           reports_[order_[low + agreeing]].phase - reports_[order_[low]].phase > close)
      ++low;
  };
  // The greatest least of the reports after each: what falls below it (by more than reports agree
  // within, for a server's resampler may take a little ahead) is behind the sound. A few cycles
  // late in a row (the machine held the server up while its sink played on) agree with each other
  // as a stall's would; the reports after them show the sound went on.
  after_.assign(n, -std::numeric_limits<double>::infinity());
  if (bounded) {
    for (std::size_t i = n - 1; i-- > 0;)
      after_[i] = std::max(after_[i + 1], reports_[i + 1].least);
  } else if (!wholeQuanta_ && LeadKnown()) {
    // Where reports are the sound itself, each says the sound had reached it less how far reports
    // spread above the low end (how unevenly the sink reads). Figures the server gave late (its
    // sink's thread held up while the sink's buffer played on) may fall far below that: two in a
    // row would hold the count back for as long as they count.
    lowestAgreeing();
    if (low + agreeing < order_.size()) {
      const double spread = reports_[order_.back()].phase - reports_[order_[low]].phase;
      for (std::size_t i = n - 1; i-- > 0;)
        after_[i] = std::max(after_[i + 1], reports_[i + 1].phase - spread);
    }
  }
  // Not the lowest report: now and then a cycle starts late while the sink plays on, and the
  // report taken just before it is that much behind the sound, by as much as the cycle was late.
  // Such a report stands alone, while reports taken just before cycles that came on time agree
  // with each other. So the count follows the lowest report that a few others come close to.
  lowestAgreeing();
  auto phaseOf = [&](std::size_t k) { return reports_[order_[k]].phase; };
  // Until enough agree (after a stall, or a short one), and in any case, the count goes no further
  // than any two reports in a row: a late cycle's stands alone. The newest is taken as it is: it
  // is the sound itself up to the moment the server went on, so after a stall the count goes no
  // further until the next cycle shows how far (after a late cycle that holds it back for one
  // cycle). Not where the quantum taken after it showed the server was late, not the sound: then
  // only with the one before it.
  double newest = reports_.back().behind && n > 1
                      ? std::max(reports_[n - 1].phase, reports_[n - 2].phase)
                      : reports_.back().phase;
  // Where reports are the sound itself, one behind both the report before it and the one taken
  // since (not yet counted) stands alone too: a sink does not stand and then race, so those were
  // the server's figures, not the sound (seen: PulseAudio's sink at 48 kHz saying once that it
  // held 6 ms more than it did, between reports that agreed). After a stall the reports taken
  // since stand as low.
  if (!wholeQuanta_ && pending_ && n > 1 &&
      newest + close < std::min(reports_[n - 2].phase, pendingReport_.phase))
    newest = std::min(reports_[n - 2].phase, pendingReport_.phase);
  phase_ = low + agreeing < order_.size() ? std::min(phaseOf(low), newest) : newest;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double pair = std::max(reports_[i].phase, reports_[i + 1].phase);
    if (pair + close >= after_[i + 1]) phase_ = std::min(phase_, pair);
  }
  // A report is taken anywhere up to a question's gap (several ms) before its cycle ends, so until
  // many agree (as a run starts, after a stall cleared them, or once the late ones are known for
  // what they are) the few there are may all run that far ahead of the sound; the greatest least
  // the sound can be is below it, close after even a few cycles. (A bound that came too high only
  // lets the count go where the reports put it.)
  if (!wholeQuanta_) return;
  double least = reports_.front().least;
  for (const Report& r : reports_) least = std::max(least, r.least);
  phase_ = std::min(phase_, least + close);
}

void StreamClock::Asked(Time at) {
  std::lock_guard<std::mutex> lock(mutex_);
  Trace('A', at);
  // A question asked again while one is open does not make the answer due any later.
  if (!waiting_) waitingSince_ = at;
  waiting_ = true;
  asked_ = std::max(asked_, at);
}

void StreamClock::Answered(Time asked) {
  std::lock_guard<std::mutex> lock(mutex_);
  Trace('N', asked);
  NoteAnswer(asked);
}

void StreamClock::Responded(Time asked, Time at) {
  std::lock_guard<std::mutex> lock(mutex_);
  Trace('R', at, asked);
  if (lost_) return;
  NoteLateness(asked, at, Standing(at));
  NoteAnswer(asked);
}

double StreamClock::Standing(Time at) const {
  if (!known_) return 0.0;
  return std::max(std::min(EstimateAt(at), static_cast<double>(written_)),
                  static_cast<double>(reported_));
}

void StreamClock::NoteLateness(Time asked, Time at, double standing) {
  // A late answer: the server may have stood meanwhile (and the count stood with it); what it
  // says now cannot yet tell for how long.
  if (!known_ || !running_ || reports_.empty() || at - asked <= kLateAnswer) return;
  holding_ = true;
  holdPhase_ = Phase(standing, at);
  holdAt_ = at;
}

void StreamClock::NoteAnswer(Time asked) {
  // Answers come in the order asked; one asked later may still be open.
  waiting_ = waiting_ && asked < asked_;
  if (waiting_) waitingSince_ = std::max(waitingSince_, asked_);
}

std::optional<StreamClock::Time> StreamClock::DueBefore(Time now) const {
  if (!waiting_) return std::nullopt;
  const Time due = waitingSince_ + kOverdue;
  if (now < due) return std::nullopt;
  return due;
}

void StreamClock::Lost(Time at) {
  std::lock_guard<std::mutex> lock(mutex_);
  Trace('L', at);
  if (lost_) return;
  // Whatever the sink still held is never heard; what was leaving it is where time goes on.
  double frame = known_ ? std::min(EstimateAt(at), static_cast<double>(written_)) : 0.0;
  frame = std::max(frame, static_cast<double>(reported_));
  if (!known_) epoch_ = at;
  known_ = true;
  lost_ = true;
  lostPhase_ = Phase(frame, at);
}

double StreamClock::EstimateAt(Time now) const {
  if (lost_) return lostPhase_ + rate_ * Seconds(epoch_, now);
  // While the sink stands, the sound goes on to where it stops, at the rate (and not past an
  // overdue answer).
  if (!running_) {
    const std::optional<Time> due = DueBefore(now);
    const Time until = std::max(stopSince_, due ? *due : now);
    return std::min(stoppedAt_, stopPhase_ + rate_ * Seconds(epoch_, until));
  }
  // Until a report counts, the sound is taken to stand where it stood.
  if (reports_.empty()) return stoppedAt_;
  // A reading from before the newest report is taken at the report's time. The newest report,
  // counted or not, is behind the sound only while a cycle is late: the count is at most that
  // report carried on; and once an answer is overdue, carried on no further than when it was due.
  const double phase = std::min(phase_, newestPhase_);
  const std::optional<Time> due = DueBefore(now);
  const Time until = std::max(newest_, due ? *due : now);
  return (holding_ ? std::min(phase, holdPhase_) : phase) + rate_ * Seconds(epoch_, until);
}

std::uint64_t StreamClock::Played(Time now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!known_) return reported_;
  const double estimate = std::clamp(EstimateAt(now), 0.0, static_cast<double>(written_));
  reported_ = std::max(reported_, static_cast<std::uint64_t>(estimate));
  return reported_;
}

}  // namespace backend
