// A hang-up (the terminal the program was started from was closed) or a termination (the system
// or a user's `kill` asking the program to end) asks the program to end, as closing its window
// does: it reaches the program as a Quit event, so that whatever is not saved is asked about
// first, instead of the program ending at once and losing it.
#pragma once

namespace backend {

// From now on a hang-up or a termination is caught instead of ending the program. Idempotent.
void CatchEndSignals();
// Whether such a signal came since the last call; several at once count as one.
bool TakeEndSignal();

}  // namespace backend
