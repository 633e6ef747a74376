// A program started where no display answers (over ssh, from a text console, or with an X
// connection that failed) would otherwise run on one of SDL's drivers that draw nowhere: no
// window, no message, until killed. These tell such a start from a run that asked for
// off-screen drawing, say what is missing, and end the program with a status of failure.
#pragma once

#include <string>

#include "platform/rtl/SysUtils.h"

namespace backend {

// No display could be opened, and no off-screen run was asked for. The message says which
// variable names which display, or that none is named.
MORVANE_DECLARE_EXCEPTION(ENoDisplay, Exception)

// What decides whether a display was there: the variables that name one, and the video driver
// asked of SDL (SDL_VIDEODRIVER: one name or a comma-separated list), empty where unset.
struct DisplayEnvironment {
  std::string x11Display;      // DISPLAY
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string askedDriver;     // SDL_VIDEODRIVER

  static DisplayEnvironment OfThisProcess();
};

// Why the program has no display, given the video driver SDL started (null: none started) and
// SDL's error for that failure; empty where the driver shows windows to a user, or is one that
// draws nowhere but was asked for by name.
std::string NoDisplayReason(const char* startedDriver, const DisplayEnvironment& env,
                            const std::string& sdlError);

// Says on standard error, and in a box where one can still be shown, that `program` cannot run
// without a display and why; the exit status the program ends with.
int ReportNoDisplay(const std::string& program, const std::string& title, const ENoDisplay& e);

}  // namespace backend
