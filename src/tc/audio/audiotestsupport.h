// What every test of the audio component assumes, set before anything reads it (once per process): the
// built default machine, and a fast clock, so the tests' seconds of tones and recordings pass quickly.
#pragma once

#include <string>

#include "platform/os/env.h"

namespace audiotest {

inline const bool processSettings = [] {
  platform::setEnvironmentVariable("OSTRELMACHINE", std::string(OSTREL_BIN_DIR) + "/machine");
  if (!platform::getEnvironmentVariable("OSTRELTIMESCALE")) platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.01");
  return true;
}();

}  // namespace audiotest
