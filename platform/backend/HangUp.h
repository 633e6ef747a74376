// A hang-up (the terminal the program was started from was closed) asks the program to end, as
// closing its window does: it reaches the program as a Quit event, so that whatever is not
// saved is asked about first, instead of the program ending at once and losing it.
#pragma once

namespace backend {

// From now on a hang-up signal is caught instead of ending the program. Idempotent.
void CatchHangUp();
// Whether a hang-up came since the last call; several at once count as one.
bool TakeHangUp();

}  // namespace backend
