#include <gtest/gtest.h>

#include "platform/backend/NoDisplay.h"

using backend::DisplayEnvironment;
using backend::NoDisplayReason;

// A driver that shows windows to someone is never refused, whatever the variables say: a
// Wayland session has no DISPLAY, and a console may be drawn on through the kernel.
TEST(NoDisplayReason, DriversThatShowSomethingAreKept) {
  for (const char* driver : {"x11", "wayland", "KMSDRM"}) {
    SCOPED_TRACE(driver);
    EXPECT_EQ(NoDisplayReason(driver, {"", "", ""}, ""), "");
    EXPECT_EQ(NoDisplayReason(driver, {"", "wayland-0", ""}, ""), "");
  }
}

// The off-screen drivers are kept only where SDL_VIDEODRIVER names them, alone or in a list,
// in any case, as SDL itself reads it.
TEST(NoDisplayReason, DriversThatDrawNowhereAreKeptOnlyWhenAskedFor) {
  EXPECT_EQ(NoDisplayReason("offscreen", {"", "", "offscreen"}, ""), "");
  EXPECT_EQ(NoDisplayReason("offscreen", {"", "", "x11,OFFSCREEN"}, ""), "");
  EXPECT_EQ(NoDisplayReason("dummy", {":0", "", "dummy"}, ""), "");
  EXPECT_NE(NoDisplayReason("offscreen", {"", "", "offscreen2"}, ""), "");
  for (const char* driver : {"offscreen", "dummy", "evdev"}) {
    SCOPED_TRACE(driver);
    const std::string why = NoDisplayReason(driver, {"", "", ""}, "");
    EXPECT_EQ(why.rfind("DISPLAY is not set, nor WAYLAND_DISPLAY", 0), 0u) << why;
    EXPECT_NE(why.find(std::string("'") + driver + "'"), std::string::npos) << why;
  }
}

// The reason names the variable and the display it named.
TEST(NoDisplayReason, TheReasonNamesWhatDidNotAnswer) {
  EXPECT_EQ(NoDisplayReason("offscreen", {":7", "", ""}, "")
                .rfind("the X display ':7' (DISPLAY) does not answer (", 0),
            0u);
  EXPECT_EQ(
      NoDisplayReason("offscreen", {"", "wayland-1", ""}, "")
          .rfind("DISPLAY is not set, and the Wayland display 'wayland-1' (WAYLAND_DISPLAY) does "
                 "not answer (",
                 0),
      0u);
  EXPECT_EQ(NoDisplayReason(nullptr, {"", "", "x11"}, "x11 not available"),
            "SDL_VIDEODRIVER is 'x11' and DISPLAY is not set (x11 not available)");
  EXPECT_EQ(NoDisplayReason(nullptr, {":7", "w", "wayland"}, ""),
            "SDL_VIDEODRIVER is 'wayland' and the Wayland display 'w' (WAYLAND_DISPLAY) does "
            "not answer");
  EXPECT_EQ(NoDisplayReason(nullptr, {":7", "", "KMSDRM"}, "no device"),
            "SDL_VIDEODRIVER is 'KMSDRM' and no driver it names could start (no device)");
  // No driver at all, none asked for (an SDL that never falls back to off-screen drawing).
  EXPECT_EQ(NoDisplayReason(nullptr, {"", "", ""}, "No available video device"),
            "DISPLAY is not set, nor WAYLAND_DISPLAY (No available video device)");
}
