#include "platform/backend/HangUp.h"

#include <signal.h>

#include <atomic>

namespace backend {

namespace {

// A signal handler may do next to nothing: it only leaves word for the event loop.
std::atomic<bool> g_hungUp{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnHangUp(int) { g_hungUp.store(true, std::memory_order_relaxed); }

}  // namespace

void CatchHangUp() {
  // Started to outlive its terminal (nohup), the program keeps ignoring hang-ups.
  struct sigaction current = {};
  if (sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = OnHangUp;
  sigemptyset(&action.sa_mask);
  // Calls the signal breaks off start again: the program goes on as if nothing had come.
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

bool TakeHangUp() { return g_hungUp.exchange(false, std::memory_order_relaxed); }

}  // namespace backend
