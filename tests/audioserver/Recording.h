// What a recorder on the null sink's monitor brings back: the sound that left the sink, mono,
// at the sink's rate, and time marks saying which of its frames was leaving the sink when.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace audioserver {

// A player's clock takes a server that has not answered within half a millisecond for stalled,
// and stands; PulseAudio answers in 0.1 to 0.3 ms. An answer held up longer than this may have
// left the player's count standing so far behind a sink that played on that, with the count's
// usual lag, it nears what a read may be off; shorter holds (2 to 4 ms are common at 48 kHz)
// leave it well within that, and their reads are judged.
constexpr double kHeldQuestionMs = 4.0;

struct Recording {
  int rate = 0;
  std::vector<float> samples;
  // At `ns` (steady clock), frame `heard` of `samples` (fractional) was leaving the sink.
  struct Mark {
    std::int64_t ns;
    double heard;
    // How late the recorder took the mark against when it was due (ms): a recorder that was
    // not there in time says the sound stood, and then that it raced. 0 where the recorder's
    // own timing cannot be late (the server stamps the mark).
    float lateMs = 0;
  };
  std::vector<Mark> marks;
  // Each mark is the start of a cycle of the sink: from it the sink plays the frames up to the
  // next mark at the rate, and then stands until that mark (a stalled server). Otherwise the
  // frames between two marks are spread over the time between them.
  bool marksStartCycles = false;
  // Whether the server stood between two cycle marks: they are further apart than twice the
  // frames between them last, and by more than a late timer (2 ms). Not merely twice: where the
  // graph's quantum grows, the first longer cycle still brings the frames of a shorter one.
  bool StoodBetween(const Mark& a, const Mark& b) const {
    const double lastNs = (b.heard - a.heard) * 1e9 / rate;
    return static_cast<double>(b.ns - a.ns) > 2 * lastNs + 2e6;
  }
  // Where the recorder asks the server for its figures: each question the server held longer
  // than `kHeldQuestionMs`, from when it was asked to when it was answered.
  std::vector<std::pair<std::int64_t, std::int64_t>> heldQuestions;
  // How far a mark's time may be off, from how it was taken (ms), where the recorder was in time.
  double markUncertaintyMs = 0;
  // How late a mark may be taken and still be in time (ms); 0 where lateness is not measured.
  double markLatenessAllowedMs = 0;
  std::string notes;
};

std::int64_t SteadyNs();

}  // namespace audioserver
