// The marks of a reader that takes a sink's output a block at a time at a steady pace, as a
// sound card would: a card starts playing a block when it takes it, so the block's first frame
// is heard then. A block known to have lain in the pipe at its due moment was played then,
// however late the reader woke to take it, and is marked there. Only a block not known to have
// been there in time (the sink's own thread late to write it) is marked when it came, with its
// lateness: the sound stood, where it was later than allowed.
#pragma once

#include <cstdint>

#include "audioserver/Recording.h"

namespace audioserver {

class PacedMarks {
 public:
  PacedMarks(int rate, int blockFrames);

  // The block after the last one, due at `dueNs`, was in hand at `tookNs`; the pipe then still
  // held `inHandFrames` more (negative where that is not known).
  Recording::Mark Take(std::int64_t dueNs, std::int64_t tookNs, std::int64_t inHandFrames);

  // Blocks in hand later than allowed that lay in the pipe in time and those that did not.
  std::int64_t MadeUp() const { return madeUp_; }
  std::int64_t Late() const { return late_; }
  double LatenessAllowedMs() const { return allowedMs_; }

 private:
  int block_;
  double periodNs_;
  double allowedMs_;
  std::int64_t frames_ = 0;  // read before the next block
  // Frames up to here lay in the pipe before the next block was due.
  std::int64_t provedUntil_ = 0;
  std::int64_t madeUp_ = 0;
  std::int64_t late_ = 0;
};

}  // namespace audioserver
