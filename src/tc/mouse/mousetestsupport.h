// What every test of the mouse component assumes, set before anything reads it (once per process): the
// built default machine.
#pragma once

#include <string>

#include "platform/os/env.h"

namespace mousetest {

inline const bool processSettings = [] {
  platform::setEnvironmentVariable("OSTRELMACHINE", std::string(OSTREL_BIN_DIR) + "/machine");
  return true;
}();

}  // namespace mousetest
