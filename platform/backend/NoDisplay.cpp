#include "platform/backend/NoDisplay.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace backend {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool SameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Whether SDL_VIDEODRIVER names the driver; SDL reads it as a comma-separated list, in any case.
bool Names(const std::string& list, const std::string& driver) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    if (SameName(list.substr(start, end - start), driver)) return true;
    start = end + 1;
  }
  return false;
}

// SDL's drivers that keep windows in memory only: right for tests and smoke runs that ask for
// them, invisible to a user who did not.
bool DrawsNowhere(const std::string& driver) {
  for (const char* name : {"offscreen", "dummy", "evdev"})
    if (SameName(driver, name)) return true;
  return false;
}

// What was wrong with the displays that SDL could have used.
std::string DescribeDisplays(const DisplayEnvironment& env, bool x11, bool wayland) {
  const std::string x = env.x11Display.empty()
                            ? "DISPLAY is not set"
                            : "the X display '" + env.x11Display + "' (DISPLAY) does not answer";
  const std::string w = env.waylandDisplay.empty() ? "WAYLAND_DISPLAY is not set"
                                                   : "the Wayland display '" + env.waylandDisplay +
                                                         "' (WAYLAND_DISPLAY) does not answer";
  if (x11 && wayland) {
    if (env.x11Display.empty() && env.waylandDisplay.empty())
      return "DISPLAY is not set, nor WAYLAND_DISPLAY";
    // An unset WAYLAND_DISPLAY next to a named X display is the usual X session: no news.
    if (env.waylandDisplay.empty()) return x;
    return x + ", and " + w;
  }
  return x11 ? x : w;
}

// SDL's own box shows a line as it comes, wider than the screen if need be; with no display
// started there is no screen width to wrap to, so lines are kept short enough for any.
std::string WrapForBox(const std::string& text) {
  constexpr std::size_t kWidth = 64;
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return out + line;
}

}  // namespace

DisplayEnvironment DisplayEnvironment::OfThisProcess() {
  return {Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"), Variable("SDL_VIDEODRIVER")};
}

std::string NoDisplayReason(const char* startedDriver, const DisplayEnvironment& env,
                            const std::string& sdlError) {
  const std::string asked = env.askedDriver;
  if (startedDriver != nullptr) {
    const std::string driver = startedDriver;
    if (!DrawsNowhere(driver) || Names(asked, driver)) return "";
    return DescribeDisplays(env, true, true) + " (SDL could start only its '" + driver +
           "' driver, which shows nothing)";
  }
  const std::string why = sdlError.empty() ? "" : " (" + sdlError + ")";
  if (asked.empty()) return DescribeDisplays(env, true, true) + why;
  const bool x11 = Names(asked, "x11"), wayland = Names(asked, "wayland");
  if (x11 || wayland)
    return "SDL_VIDEODRIVER is '" + asked + "' and " + DescribeDisplays(env, x11, wayland) + why;
  return "SDL_VIDEODRIVER is '" + asked + "' and no driver it names could start" + why;
}

int ReportNoDisplay(const std::string& program, const std::string& title, const ENoDisplay& e) {
  const std::string needs = program + " needs an X or Wayland display to show its window.";
  std::fprintf(stderr, "%s: %s. %s\n", program.c_str(), e.Message.c_str(), needs.c_str());
  std::fflush(stderr);
  // SDL can show a box of its own with no video driver started: where a display it can reach
  // is there after all (the driver asked for failed, but X answers), the user sees why.
  const std::string box = WrapForBox(e.Message + ".") + "\n\n" + WrapForBox(needs);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), box.c_str(), nullptr);
  return 1;
}

}  // namespace backend
