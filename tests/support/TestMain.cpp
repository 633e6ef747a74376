#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Every test program runs on the headless backend unless a test installs another.
int main(int argc, char** argv) {
  // The run's scratch folders are named after it (support/ScratchPath.h): set here, before any
  // thread starts, and inherited by a death test's re-run of this program, so the child works in
  // the folder its parent cleans up.
  setenv("MORVANE_TEST_RUN", std::to_string(getpid()).c_str(), 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
