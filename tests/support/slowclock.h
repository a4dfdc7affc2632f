// A case of a program that runs on a fast clock (OSTRELTIMESCALE, read once per process) whose deadline,
// shrunk with the rest, leaves a loaded machine too little real time: it runs again in a child process on
// a slower clock, which keeps the deadline it tests and gives the machine a margin of seconds.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/os/env.h"
#include "platform/process/process.h"
#include "testsupport.h"

namespace testsupport {

// True in the child on `scale`, where the case goes on; in the parent, which runs the case `test` (its
// full name) in that child and checks its verdict, false.
inline bool runsOnClock(const std::string& scale, const std::string& test) {
  const std::optional<std::string> current = platform::getEnvironmentVariable("OSTRELTIMESCALE");
  if (current && *current == scale) return true;
  TempDir scratch("slowclock");
  const std::string log = scratch.file("child.txt");
  const std::string command = "OSTRELTIMESCALE=" + scale + " '" + platform::currentExecutablePath() +
                              "' --gtest_filter=" + test + " >'" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = readTextFile(log);
  // A filter that matched nothing passes too: the child must have run the one case.
  EXPECT_TRUE(status == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos)
      << test << " failed on the clock " << scale << ":\n" << output;
  return false;
}

}  // namespace testsupport
