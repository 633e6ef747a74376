// The frame leaving an audio server's sink now, from the server's own timing. The server says,
// now and then, how much of the stream it has read, how much of that its sink still holds, and
// whether it plays on; the wall clock carries the count on at the nominal rate between reports.
// The count is in frames handed to the stream, so it maps straight onto what the mixer rendered.
//
// A report may count frames the server has taken but not yet played: PipeWire's PulseAudio
// service takes a whole quantum at the start of each cycle and reports the same figures until
// the next, so at 2048 frames a report can be up to 43 ms ahead of the sound. So the count follows
// the low end of the reports of the last two seconds, each carried on to now at the rate: the
// reports taken just before a cycle began, which are the sound itself. Not the very lowest: now
// and then a cycle starts a few milliseconds late while the sink plays on, and the report taken
// just before it is that much behind the sound; one of them would hold the count back for as long
// as reports count. Such reports are few and far apart, while reports taken just before cycles
// that came on time agree, so the count follows the lowest report that a few others (a share of
// all) come within half a millisecond of. Reports come a few milliseconds apart (each wakes the
// server), so a cycle rarely has one right at its end; over two seconds enough of them do. After a
// stall has put the older reports out of count, the few new ones may each have been taken a
// question's gap before their cycle ended; but each also bounds the sound from below (its cycle
// ended before the first report of the next), and the count keeps close above the greatest bound.
// Those bounds also unmask a few cycles late in a row (the machine held the server up while its
// sink played on), which agree with each other as a stall's would: reports that fall below what
// later reports say the sound has reached do not count.
//
// Nor is the count ever carried past the newest report by more than the time since it: a report
// is not behind the sound for longer than a late cycle, so when the server stalls (its reports keep
// coming but it reads nothing more) the count stops where its reports stand instead of running on
// at the rate. A stalled server may send no reports at all: the device says when it asks (for
// timing, or, far cheaper and more often, only whether the server runs), and once an answer is
// overdue the count stands where it was when the answer was due, so a stall puts it
// no further ahead of the sound than the time from the newest report to that moment. Only then:
// while this program's own threads wait for the processor no question is asked, and the sound
// goes on meanwhile.
// A server that answers late may have stood all that while, and the first reports after it may
// count frames it took but has not played: so after a late answer the count goes on at the rate
// from where it stood, until a report taken since counts, or as far as reports have lately run
// ahead of the sound short of the newest (PulseAudio's are the sound itself). Not when the late
// report shows the server took nothing since the one before and what it had still reaches past
// the sound (its next cycle was not yet due), nor, on a server that takes whole quanta, when it
// took one quantum that ends past where the sound would be had it gone on: it came within its
// cycle. Such a server plays each cycle from what it took before, so a quantum it takes late
// within its cycle leaves no gap; the sound stands only by whole cycles, which a quantum taken a
// cycle late shows (it ends behind that). Now and then its quantum comes late (up to half a cycle
// and more), or it answers with figures from before its cycle began: the report before stands
// behind the sound alone, and the count follows it only once the next reading confirms it.
// Holding the count there, or following that report, would leave it behind the sound until the
// next cycle (up to 43 ms); a stall of a whole graph shorter than a cycle may put it ahead by the
// stall for a cycle instead.
//
// A report that the server no longer plays says where the sound stops, not that it has: the
// count goes on at the rate from where it stood up to there (a quantum just taken still plays).
//
// Never more than was handed over (the sink cannot play what it has not been given), never less
// than reported before. Once the server is gone nothing more is heard, yet the program still
// needs a position that moves: from then on the count runs on from where the sound stopped.
//
// Thread-safe on its own lock, held for a few arithmetic steps when asked, and for one pass over
// the reports of the last two seconds (at most a few hundred) when a report comes: the server's
// thread reports, the window's thread asks, and neither ever waits long for the other.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace backend {

class StreamClock {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // `frameBytes`: bytes of one frame of the stream.
  StreamClock(int rate, int frameBytes);

  ~StreamClock();
  StreamClock(const StreamClock&) = delete;
  StreamClock& operator=(const StreamClock&) = delete;

  // Writes every report and question to `path`, one a line, so that a run whose count went wrong
  // can be played through the clock again (times in steady-clock nanoseconds).
  void TraceTo(const char* path);
  // The server takes whole quanta at the start of its cycles (PipeWire's PulseAudio service).
  void TakesWholeQuanta();
  // `frames` more frames were handed to the stream.
  void Written(std::uint64_t frames);
  // The server's timing as it stood at `at`: it had read `readIndex` bytes of the stream, of
  // which its sink still held `sinkUsec` microseconds; `playing`: it plays on from there (not
  // waiting for a first buffer, nor for frames after running out). `asked`: when we asked for it.
  void Timing(std::int64_t readIndex, std::uint64_t sinkUsec, bool playing, Time at, Time asked);
  // The server is gone at `at`: the count runs on from what was leaving the sink then.
  void Lost(Time at);
  // A question was asked at `at`. Until it is answered (Timing, with `asked` not before `at`),
  // or given up (Answered), the count stands once the answer is overdue: the server may have
  // stalled.
  void Asked(Time at);
  // The question asked at `asked` will not be answered.
  void Answered(Time asked);
  // A question asked at `asked` that carries no timing (it only shows the server is running) was
  // answered at `at`. Late, it means the server may have stood meanwhile, as a late report does.
  void Responded(Time asked, Time at);
  // The frame leaving the sink at `now`.
  std::uint64_t Played(Time now);

 private:
  // A report as the frame that left the sink at the clock's epoch, had it played at the rate.
  double Phase(double frame, Time at) const;
  double EstimateAt(Time now) const;

  std::mutex mutex_;
  const double rate_;
  const double frameBytes_;
  std::uint64_t written_ = 0;
  bool known_ = false;  // a report has come
  Time epoch_{};
  bool running_ = false;
  double stoppedAt_ = 0;  // the frame the sink stopped at, while not running
  // While not running: the count goes on at the rate from this phase, since `stopSince_`, until
  // it reaches `stoppedAt_`.
  double stopPhase_ = 0;
  Time stopSince_{};
  struct Report {
    Time at;
    double phase;
    // The least the sound's phase can be by this report: the cycle after it began no later than
    // the first report that showed it.
    double least;
    // The quantum taken after it showed the server was late, not the sound.
    bool behind;
  };

  // Recomputes `phase_` from the reports that count.
  void Follow();
  std::vector<std::size_t> order_;  // scratch for Follow
  std::vector<double> after_;       // scratch for Follow
  bool wholeQuanta_ = false;

  // The reports that count, while running, within the window before the newest report, oldest
  // first: the last of each reading of the server's.
  std::deque<Report> reports_;
  double phase_ = 0;  // the low end of `reports_`, which the count follows
  // The newest report, which counts once a later one has read more.
  bool pending_ = false;
  Report pendingReport_{};
  std::int64_t pendingRead_ = 0;
  Time newest_{};
  double newestPhase_ = 0;    // the newest report while running, which bounds the count from above
  bool provisional_ = false;  // the one report kept is the least the sound can be, not a report
  std::int64_t stoppedRead_ = 0;  // what the server had read when it last stood
  // A question is open since `waitingSince_`; the newest was asked at `asked_`.
  bool waiting_ = false;
  Time waitingSince_{}, asked_{};
  void NoteAnswer(Time asked);
  // An answer asked at `asked` came at `at`; `standing`: where the count stood then. If it came
  // late, the count goes on from there (see `holding_`).
  void NoteLateness(Time asked, Time at, double standing);
  // A report (`frame` at `at`) that shows the sound cannot have stood since the last: the server
  // took nothing since and what it had still reaches past the sound; or it took its next quantum
  // in time.
  bool StillWithinQuantum(std::int64_t readIndex, double frame, Time at) const;
  bool TookNextQuantumInTime(std::int64_t readIndex, double frame, Time at) const;
  // `span` at the nominal rate, in frames.
  double Frames(std::chrono::microseconds span) const;
  // How close reports that agree come, in frames.
  double Close() const;
  // The server's read went `frames` further at the start of a cycle.
  void NoteStep(double frames);
  std::array<double, 4> steps_{};
  std::size_t stepAt_ = 0;
  double quantum_ = 0;  // frames a cycle takes, once known
  // Where the count stands at `at`, before an answer that came then.
  double Standing(Time at) const;
  // When an answer became due, if one is overdue at `now`.
  std::optional<Time> DueBefore(Time now) const;
  // After a slow answer: the count goes on at the rate from where it stood then (`holdPhase_`),
  // until a report taken since (at or after `holdAt_`) counts.
  bool holding_ = false;
  Time holdAt_{};
  double holdPhase_ = 0;
  // How far each report of the last second ran ahead of the count's phase, as a falling
  // sequence whose front is the largest.
  struct Lead {
    Time at;
    double lead;
  };
  std::deque<Lead> leads_;
  std::optional<Time> leadsSince_;  // the first report of this run
  void NoteLead(Time at, double lead);
  bool LeadKnown() const;
  bool lost_ = false;
  double lostPhase_ = 0;
  std::uint64_t reported_ = 0;
  std::FILE* trace_ = nullptr;
  void Trace(char what, Time a, Time b = {}, std::int64_t read = 0, std::uint64_t sinkUsec = 0,
             bool playing = false);
};

}  // namespace backend
