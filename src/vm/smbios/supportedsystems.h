// The start-up check that the agent runs on a server model it supports: the machine's SMBIOS identity
// against the scrambled list "supportedsystems.dat" in the current directory.
#pragma once

#include <string>

// True when the machine is supported. `detail` receives the identity that was compared (manufacturer,
// product name, and the system id when one was compared), or the missing file.
bool isSupportedSystem(std::string& detail);

std::string toLowerCopy(const std::string& text);
std::string toUpperCopy(const std::string& text);
