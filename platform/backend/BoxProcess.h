// SDL shows its X11 message box from a process it forks for the purpose, a copy of the program:
// it holds the program's own connection to the display (the program's windows stay on the
// screen while it lives), its signal handlers (which only leave word for an event loop the copy
// never runs, so it shrugs off a termination), and nothing ends it when the program dies. While
// a watch stands, a fork from the thread that set it up makes a box process that ends with the
// program, takes the default action on a termination, hang-up or interrupt, and tells the
// program who it is, so that a request to end can take the box away.
#pragma once

#include <sys/types.h>

namespace backend {

class BoxProcessWatch {
 public:
  // EndsOnRequest: a termination or hang-up while the box is up takes it away at once.
  explicit BoxProcessWatch(bool EndsOnRequest);
  BoxProcessWatch(const BoxProcessWatch&) = delete;
  BoxProcessWatch& operator=(const BoxProcessWatch&) = delete;
  ~BoxProcessWatch();

  // The box process, once the fork has made one; 0 before.
  static pid_t BoxProcess();
};

// From a signal handler asking the program to end: ends the box process when its box may go.
// Safe in a signal handler.
void EndBoxProcessOnRequest();

}  // namespace backend
