// What the audio server itself said of our stream, from the player's clock trace: each timing
// answer says how much of the stream the server had read, how much of that its sink still held,
// and whether it played. Where the output broke these tell whether the server held our music
// back (its read stood, or its sink held more), dropped some of it (its read ran ahead), or said
// nothing of the kind, so that a break can be laid to the server's figures or found absent from
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audioserver {

struct ServiceAnswer {
  std::int64_t ns = 0;      // the server's figures stood so then (steady clock)
  std::int64_t read = 0;    // bytes of our stream read
  std::int64_t sinkUs = 0;  // of which the sink still held this long
  bool playing = false;
};

// The timing answers in a clock trace (MORVANE_CLOCK_TRACE); none where there is no trace.
std::vector<ServiceAnswer> ReadServiceAnswers(const std::string& tracePath);

// The answers over [fromNs - around, toNs + around] in a line: how long the read stood at most,
// its largest step, what the sink held, whether it played throughout, and how far the sound by
// these figures moved across [fromNs, toNs] against the wall clock (the lowest of the answers
// after less the lowest before: the answers taken just before a cycle of the server are the
// sound itself). `rate` and `frameBytes` are the stream's.
std::string DescribeServiceFigures(const std::vector<ServiceAnswer>& answers, int rate,
                                   int frameBytes, std::int64_t fromNs, std::int64_t toNs,
                                   std::int64_t aroundNs = 200'000'000);

}  // namespace audioserver
