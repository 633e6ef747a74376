#include "platform/backend/HangUp.h"

#include <signal.h>

#include <atomic>

#include "platform/backend/BoxProcess.h"

namespace backend {

namespace {

// A signal handler may do next to nothing: it leaves word for the event loop, and takes away a
// box process that may go (the loop is held until that box is answered).
std::atomic<bool> g_endAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnEndSignal(int) {
  g_endAsked.store(true, std::memory_order_relaxed);
  EndBoxProcessOnRequest();
}

void Catch(int Signal) {
  // Started to outlive its terminal (nohup), the program keeps ignoring what it was told to.
  struct sigaction current = {};
  if (sigaction(Signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  // Calls the signal breaks off start again: the program goes on as if nothing had come.
  action.sa_flags = SA_RESTART;
  sigaction(Signal, &action, nullptr);
}

}  // namespace

void CatchEndSignals() {
  Catch(SIGHUP);
  Catch(SIGTERM);
}

bool TakeEndSignal() { return g_endAsked.exchange(false, std::memory_order_relaxed); }

}  // namespace backend
