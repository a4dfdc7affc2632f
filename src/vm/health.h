// What the agent uses of the health data and the integrated maintenance log: whether the health driver
// can be used and the maintenance log as XML.
//
// This build has no health driver: the driver is reported unavailable and the log comes back without
// entries. The callers' branches that need them stay untaken until the health layer lands behind these
// same functions.
#pragma once

#include <string>

// Decided on the first call and kept for the life of the process; writes a debug line on every call.
bool dvmIsHealthAvailable();

// The maintenance log as the text of a `structure` element named "imlLog", one child structure per
// event; without a log, the root alone.
std::string BuildImlFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn);
