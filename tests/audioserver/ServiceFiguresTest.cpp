// The server's own figures around a break, from made-up timing answers of a server that reads a
// quantum at the start of each cycle, as PipeWire's PulseAudio service does.
#include <gtest/gtest.h>

#include <string>

#include "audioserver/ServiceFigures.h"

namespace audioserver {
namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
constexpr double kCycleS = 256.0 / 48000;
constexpr std::int64_t kQuantum = 235;  // frames of ours a cycle reads

// Answers every 3 ms for a second; from `atS` on, the read is `shiftFrames` further on, or it
// stands for `standS` and goes on from there.
std::vector<ServiceAnswer> Answers(double atS, std::int64_t shiftFrames, double standS) {
  std::vector<ServiceAnswer> out;
  for (double t = 0; t < 1; t += 0.003) {
    double cycles = t / kCycleS;
    if (t >= atS) cycles = t < atS + standS ? atS / kCycleS : (t - standS) / kCycleS;
    std::int64_t frames = (static_cast<std::int64_t>(cycles) + 1) * kQuantum;
    if (t >= atS) frames += shiftFrames;
    out.push_back({static_cast<std::int64_t>(t * 1e9), frames * kFrameBytes, 725, true});
  }
  return out;
}

std::string Around(const std::vector<ServiceAnswer>& answers) {
  return DescribeServiceFigures(answers, kRate, kFrameBytes, 500'000'000, 510'000'000);
}

// The number after `word` in `text`.
double After(const std::string& text, const std::string& word) {
  const auto at = text.find(word + " ");
  return at == std::string::npos ? 1e9 : std::stod(text.substr(at + word.size() + 1));
}

TEST(ServiceFigures, TellMusicHeldBackOrDroppedByTheServerFromNone) {
  const std::string steady = Around(Answers(2, 0, 0));
  EXPECT_NEAR(After(steady, "moved"), 0, 0.6) << steady;
  EXPECT_EQ(After(steady, "stepped"), 235) << steady;
  EXPECT_NE(steady.find("playing throughout"), std::string::npos) << steady;
  // 808 frames (18.3 ms) of ours dropped by the server at 0.5 s.
  const std::string dropped = Around(Answers(0.5, 808, 0));
  EXPECT_NEAR(After(dropped, "moved"), 18.3, 0.6) << dropped;
  EXPECT_GE(After(dropped, "stepped"), 808) << dropped;
  // The read standing 20 ms: the music held back that long.
  const std::string held = Around(Answers(0.5, 0, 0.02));
  EXPECT_NEAR(After(held, "moved"), -20, 0.6) << held;
  EXPECT_GT(After(held, "stood"), 20) << held;
  EXPECT_LT(After(steady, "stood"), 6.5) << steady;
  EXPECT_EQ(Around({}), "no timing answers of the server there");
}

}  // namespace
}  // namespace audioserver
