// The storage discovery switches: subsystems that diagconfig.xml turns off, read once per process.
#pragma once

#include <string>

// True when the subsystem's key is in the disabled set (exact text). The first call loads the set from
// "diagconfig.xml" in the current directory.
bool isSubsystemDisabled(const std::string& key);
