// Process-wide debug output: written to standard error while the debug switch is on.
#pragma once

#include <cstddef>
#include <string>

void setDebugOutputEnabled(bool enabled);
bool isDebugOutputEnabled();
// printf-style; returns the number of characters written, 0 while the switch is off.
int debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugHexDump(const unsigned char* bytes, std::size_t count, std::size_t bytesPerLine);
// An XML text as debug output may show it: the value of every attribute whose name holds "password"
// (in any case, at any depth) as one asterisk per character; everything else as it stands.
std::string maskPasswordAttributes(const std::string& xmlText);
