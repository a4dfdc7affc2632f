// What the agent uses of the health data and the integrated maintenance log: whether the health driver
// can be used and the maintenance log as XML.
//
// The log comes back without entries until the facade's log reader is part of this build.
#pragma once

#include <string>

// Whether the health driver may be used: the configuration allows it, the system's entry does not
// forbid it and the device opens. Decided on the first call and kept for the life of the process;
// writes a debug line on every call.
bool dvmIsHealthAvailable();

namespace vm::detail {
// Lets the next call decide again.
void resetHealthAvailabilityForTests();
}  // namespace vm::detail

// The maintenance log as the text of a `structure` element named "imlLog", one child structure per
// event; without a log, the root alone.
std::string BuildImlFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn);
