// A paced reader's marks: a block read late is marked when due only where the pipe is known to
// have held it then; a sink that had not written it yet leaves the mark late.
#include <gtest/gtest.h>

#include <cstdint>

#include "audioserver/PacedMarks.h"

namespace audioserver {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr std::int64_t kPeriodNs = std::int64_t{kBlock} * 1'000'000'000 / kRate;
constexpr std::int64_t kMs = 1'000'000;

std::int64_t Due(int block) { return (block + 1) * kPeriodNs; }

TEST(PacedMarks, AReaderLateWithTheBlocksInThePipeMarksThemWhenDue) {
  PacedMarks paced(kRate, kBlock);
  // A page in hand after each read. The card starts playing a block when due, however late
  // within the half block allowed the reader woke: its first frame is heard then. Before the
  // first read nothing is known of the pipe, so that one is marked when it came.
  for (int b = 0; b < 10; ++b) {
    const auto m = paced.Take(Due(b), Due(b) + kMs / 10, 1024);
    EXPECT_EQ(m.ns, b == 0 ? Due(b) + kMs / 10 : Due(b)) << "block " << b;
    EXPECT_EQ(m.heard, b * kBlock) << "block " << b;
  }
  EXPECT_EQ(paced.MadeUp(), 0);
  // The reader wakes 6 ms late and catches up on the blocks due meanwhile, all of them there
  // since the last read in time.
  const std::int64_t woke = Due(10) + 6 * kMs;
  for (int b = 10; b < 15; ++b) {
    const auto m = paced.Take(Due(b), woke + (b - 10) * 1000, 1024 - (b - 9) * kBlock);
    EXPECT_EQ(m.ns, Due(b)) << "block " << b;
    EXPECT_EQ(m.lateMs, 0);
  }
  EXPECT_EQ(paced.MadeUp(), 5);
  EXPECT_EQ(paced.Late(), 0);
}

TEST(PacedMarks, ABlockTheSinkHadNotWrittenInTimeStaysLate) {
  PacedMarks paced(kRate, kBlock);
  // The pipe held nothing beyond each block: the next could have come at any moment.
  for (int b = 0; b < 5; ++b) paced.Take(Due(b), Due(b), 0);
  const auto m = paced.Take(Due(5), Due(5) + 4 * kMs, 0);
  EXPECT_EQ(m.ns, Due(5) + 4 * kMs);
  EXPECT_NEAR(m.lateMs, 4, 1e-3);
  EXPECT_EQ(paced.Late(), 1);
  // Nothing is known before the first read either.
  PacedMarks first(kRate, kBlock);
  EXPECT_EQ(first.Take(Due(0), Due(0) + 3 * kMs, 1024).ns, Due(0) + 3 * kMs);
  // Nor where the pipe could not be asked.
  PacedMarks unknown(kRate, kBlock);
  unknown.Take(Due(0), Due(0), -1);
  EXPECT_EQ(unknown.Take(Due(1), Due(1) + 3 * kMs, -1).ns, Due(1) + 3 * kMs);
}

TEST(PacedMarks, WhatAReadDuringTheCatchUpFindsProvesNothingForBlocksAlreadyDue) {
  PacedMarks paced(kRate, kBlock);
  // The last read in time left one block beyond it in the pipe.
  paced.Take(Due(0), Due(0), kBlock);
  // 5 ms late: block 1 was there in time; blocks 2 and 3 were not known to be, though the pipe
  // is full by the time they are read.
  const std::int64_t woke = Due(1) + 5 * kMs;
  EXPECT_EQ(paced.Take(Due(1), woke, 1024).ns, Due(1));
  EXPECT_EQ(paced.Take(Due(2), woke, 960).ns, woke);
  EXPECT_EQ(paced.Take(Due(3), woke, 896).ns, woke);
  EXPECT_EQ(paced.MadeUp(), 1);
  EXPECT_EQ(paced.Late(), 2);
  // Caught up: what the pipe held then proves for the blocks after.
  paced.Take(Due(4), Due(4), 832);
  EXPECT_EQ(paced.Take(Due(5), Due(5) + 3 * kMs, 768).ns, Due(5));
}

}  // namespace
}  // namespace audioserver
