#include "audioserver/PacedMarks.h"

#include <algorithm>

namespace audioserver {

PacedMarks::PacedMarks(int rate, int blockFrames)
    : block_(blockFrames),
      periodNs_(1e9 * blockFrames / rate),
      // A block not known to have been there in time is marked when it came: up to half a
      // block late, it is in time.
      allowedMs_(500.0 * blockFrames / rate) {}

Recording::Mark PacedMarks::Take(std::int64_t dueNs, std::int64_t tookNs,
                                 std::int64_t inHandFrames) {
  const double lateMs = static_cast<double>(tookNs - dueNs) / 1e6;
  const double first = static_cast<double>(frames_);
  const bool wasThere = frames_ + block_ <= provedUntil_;
  const Recording::Mark mark =
      wasThere ? Recording::Mark{dueNs, first, 0}
               : Recording::Mark{tookNs, first, static_cast<float>(std::max(lateMs, 0.0))};
  if (lateMs > allowedMs_) ++(wasThere ? madeUp_ : late_);
  // What the pipe holds now proves only for blocks due from now on: while the reader catches up
  // on blocks already due, the proof from before the hold-up is the one that counts.
  if (inHandFrames >= 0 && static_cast<double>(tookNs) <= static_cast<double>(dueNs) + periodNs_)
    provedUntil_ = frames_ + block_ + inHandFrames;
  frames_ += block_;
  return mark;
}

}  // namespace audioserver
