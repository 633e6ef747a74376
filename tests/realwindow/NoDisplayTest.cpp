// Both programs started where no display answers: each must end by itself, soon, with a status
// of failure that is not a signal, having said why on standard error. These need no X server of
// their own, so they run even where the suite's private server cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "realwindow/Programs.h"

namespace realwindow {

namespace {

namespace fs = std::filesystem;

// Ending takes a fraction of a second; this only bounds a program that runs on unseen.
constexpr Millis kEndsWithin(10000);

// A display number no X server holds: neither its lock file nor its socket exists.
std::string UnusedDisplay() {
  for (int n = 471; n < 600; ++n) {
    const std::string num = std::to_string(n);
    if (!fs::exists("/tmp/.X" + num + "-lock") && !fs::exists("/tmp/.X11-unix/X" + num))
      return ":" + num;
  }
  return ":599";
}

// Where the kernel's display devices can be reached, SDL may rightly show the program on the
// console through them: a start without X or Wayland is then no failure.
bool ConsoleDisplayReachable() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("card", 0) == 0) return true;
  return false;
}

void ExpectRefused(const std::string& Program, const std::string& DisplayName,
                   const std::vector<std::string>& Extra, const std::string& Reason) {
  SCOPED_TRACE(Program + " on DISPLAY '" + DisplayName + "'");
  ProgramFolder folder;
  RunningProgram run(folder, Program, DisplayName, Extra);
  ASSERT_TRUE(run.Started());
  const std::optional<int> status = run.WaitForExit(kEndsWithin);
  const std::string output = run.Output();
  ASSERT_TRUE(status.has_value()) << run.ExitDescription() << "\n" << output;
  EXPECT_NE(*status, 0) << output;
  EXPECT_NE(output.find(Program + ": The display cannot be opened: " + Reason), std::string::npos)
      << output;
  EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
}

}  // namespace

TEST(NoDisplay, EachProgramEndsWithTheReasonWhenNoDisplayIsNamedOrAnswers) {
  if (ConsoleDisplayReachable()) GTEST_SKIP() << "/dev/dri has a display device SDL may use";
  const std::string unused = UnusedDisplay();
  for (const char* program : {"ProjectMorvane", "Tessaly"}) {
    ExpectRefused(program, "", {}, "DISPLAY is not set, nor WAYLAND_DISPLAY");
    ExpectRefused(program, unused, {}, "the X display '" + unused + "' (DISPLAY) does not answer");
  }
}

// Asked for X by name, SDL cannot fall back: its failure once went uncaught and aborted.
TEST(NoDisplay, EachProgramEndsWithTheReasonWhenTheXDriverIsAskedForAndNoDisplayIsNamed) {
  for (const char* program : {"ProjectMorvane", "Tessaly"})
    ExpectRefused(program, "", {"SDL_VIDEODRIVER=x11"},
                  "SDL_VIDEODRIVER is 'x11' and DISPLAY is not set");
}

// A run that asks for off-screen drawing, as smoke runs do, goes on as before.
TEST(NoDisplay, AnOffScreenRunAskedForGoesOn) {
  for (const char* program : {"ProjectMorvane", "Tessaly"}) {
    SCOPED_TRACE(program);
    ProgramFolder folder;
    RunningProgram run(folder, program, "", {"SDL_VIDEODRIVER=offscreen"});
    ASSERT_TRUE(run.Started());
    // The sound device opens on the backend once that has started: past that, nothing refuses.
    const bool soundOpened = WaitUntil(
        [&] { return run.Output().find("audio: ") != std::string::npos || !run.Running(); },
        kEndsWithin);
    EXPECT_TRUE(soundOpened) << run.Output();
    EXPECT_TRUE(run.Running()) << run.ExitDescription() << "\n" << run.Output();
    EXPECT_EQ(run.Output().find("cannot be opened"), std::string::npos) << run.Output();
  }
}

}  // namespace realwindow
