// What the agent uses of the health data and the integrated maintenance log: whether the health driver
// can be used, the maintenance log as XML, and the text channel to the older remote management board.
//
// The log comes back without entries and the board's device is not found until the facade's log
// reader and the board's requests are part of this build.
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

// Hands the text to the older remote management board in pieces of at most 2048 bytes. Returns 1 when
// the board took it, else the system's error code of the failed open (the board is not there).
int sendBoardText(const char* text);
