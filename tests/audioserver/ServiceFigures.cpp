/*
 * Reads timing answers out of a player's clock trace, then sums up those around a span in one
 * line. ReadServiceAnswers keeps each `T` line whose seven fields parse, taking the figures' time,
 * bytes read, the sink's microseconds and whether it played. DescribeServiceFigures takes the
 * answers within `aroundNs` of [fromNs, toNs] in the order given. From them it measures the read's
 * longest stand and largest step, the sink's range and how many answers were not playing. It also
 * measures how far the sound's phase moved from before the span to after it.
 */
#include "audioserver/ServiceFigures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace audioserver {

// A file that will not open gives no lines, so the result is empty; lines that do not parse are
// skipped.
std::vector<ServiceAnswer> ReadServiceAnswers(const std::string& tracePath) {
  std::vector<ServiceAnswer> out;
  std::ifstream in(tracePath);
  std::string line;
  while (std::getline(in, line)) {
    // T <noted> <figures' time> <asked> <read> <sink us> <playing>
    if (line.empty() || line[0] != 'T') continue;
    std::istringstream fields(line.substr(1));
    long long noted = 0, at = 0, asked = 0, read = 0, sinkUs = 0;
    int playing = 0;
    if (!(fields >> noted >> at >> asked >> read >> sinkUs >> playing)) continue;
    // `noted` and `asked` are read only to reach the fields after them.
    out.push_back({at, read, sinkUs, playing != 0});
  }
  return out;
}

std::string DescribeServiceFigures(const std::vector<ServiceAnswer>& answers, int rate,
                                   int frameBytes, std::int64_t fromNs, std::int64_t toNs,
                                   std::int64_t aroundNs) {
  std::vector<const ServiceAnswer*> near;
  // The stand and step figures, and the phase's reference time, take this order to be time order.
  for (const auto& a : answers)
    if (a.ns >= fromNs - aroundNs && a.ns <= toNs + aroundNs) near.push_back(&a);
  // Fewer than two answers leave no step or stand to measure.
  if (near.size() < 2) return "no timing answers of the server there";
  // The frame leaving the sink by each answer, less where the wall clock had got to.
  const auto phaseMs = [&](const ServiceAnswer& a) {
    // Phase is sound time less elapsed time. E.g. 176400 bytes at 4 per frame is 44100 frames,
    // less 725 us of sink, about 32 frames; that is 999.28 ms of sound 1 s after the first answer,
    // a phase of -0.72 ms. A steady stream keeps it level.
    const double frame =
        static_cast<double>(a.read) / frameBytes - static_cast<double>(a.sinkUs) * 1e-6 * rate;
    return (frame / rate - static_cast<double>(a.ns - near.front()->ns) * 1e-9) * 1000;
  };
  constexpr double kNone = std::numeric_limits<double>::infinity();
  double lowBefore = kNone, lowAfter = kNone, stoodMs = 0, sinkMin = kNone, sinkMax = 0;
  std::int64_t step = 0, notPlaying = 0;
  std::int64_t advancedAt = near.front()->ns;
  for (std::size_t i = 0; i < near.size(); ++i) {
    const ServiceAnswer& a = *near[i];
    if (a.ns < fromNs) lowBefore = std::min(lowBefore, phaseMs(a));
    if (a.ns > toNs) lowAfter = std::min(lowAfter, phaseMs(a));
    sinkMin = std::min(sinkMin, a.sinkUs / 1000.0);
    sinkMax = std::max(sinkMax, a.sinkUs / 1000.0);
    if (!a.playing) ++notPlaying;
    // A change of read is an advance. E.g. 940 bytes is a 235-frame step, and the time since the
    // previous advance is how long the read stood.
    if (i > 0 && a.read != near[i - 1]->read) {
      step = std::max(step, (a.read - near[i - 1]->read) / frameBytes);
      stoodMs = std::max(stoodMs, static_cast<double>(a.ns - advancedAt) / 1e6);
      advancedAt = a.ns;
    }
  }
  // The tail after the last advance counts too, so a read that stands to the window's end still
  // shows.
  stoodMs = std::max(stoodMs, static_cast<double>(near.back()->ns - advancedAt) / 1e6);
  char text[400];
  std::snprintf(text, sizeof text,
                "the server's own figures %.1f s either side (%zu answers): its read stood %.1f ms "
                "at most and stepped %lld frames at most, its sink held %.2f to %.2f ms, %s",
                static_cast<double>(aroundNs) / 1e9, near.size(), stoodMs,
                static_cast<long long>(step), sinkMin, sinkMax,
                notPlaying == 0 ? "playing throughout"
                                : ("not playing in " + std::to_string(notPlaying)).c_str());
  std::string out = text;
  // The move needs answers on both sides of the span; otherwise it is left out.
  if (lowBefore != kNone && lowAfter != kNone) {
    std::snprintf(text, sizeof text, "; by them the sound moved %+.2f ms across it",
                  lowAfter - lowBefore);
    out += text;
  }
  return out;
}

}  // namespace audioserver
