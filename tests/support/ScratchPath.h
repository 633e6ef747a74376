// A scratch path of one test's own: the run's number (the test program's process id, set by its
// main) keeps two test runs at once (two clones, a plain and a sanitizer build) from sharing
// files, and the test's name keeps the tests of one run apart.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

inline std::filesystem::path ScratchPath(const std::string& stem) {
  const char* run = std::getenv("MORVANE_TEST_RUN");
  const std::string runId = run ? run : std::to_string(::getpid());
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::filesystem::temp_directory_path() /
         (stem + "-" + runId + "-" + (info ? info->name() : "x"));
}

}  // namespace testsupport
