// For tests that put a recording double in front of the simulated channel library: its own entry
// points, to pass each call on to.
#pragma once

#include "platform/mp/management_processor.h"
#include "platform/process/library.h"

namespace channeltest {

inline const platform::StandInSymbols& simulated() {
  static const platform::StandInSymbols symbols = platform::sim::channelLibrarySymbols();
  return symbols;
}

template <typename F>
F* sim(const char* name) {
  return reinterpret_cast<F*>(simulated().at(name));
}

}  // namespace channeltest
