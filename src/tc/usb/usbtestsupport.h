// What every test of the USB component assumes, set before anything reads it (once per process): the
// built default machine, and a fast clock for the waits the factory tests prescribe.
#pragma once

#include <string>

#include "platform/os/env.h"

namespace portbenchtest {

// Before any static initialiser of the program runs: the classes' registrations make tests, which read
// the clock, and the clock reads its scale once.
__attribute__((constructor(101))) static void setFastClock() {
  if (!platform::getEnvironmentVariable("OSTRELTIMESCALE")) platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.001");
}

inline const bool processSettings = [] {
  setFastClock();
  platform::setEnvironmentVariable("OSTRELMACHINE", std::string(OSTREL_BIN_DIR) + "/machine");
  return true;
}();

}  // namespace portbenchtest
