// Process-wide debug output: written to standard error while the debug switch is on.
#pragma once

#include <cstddef>

void setDebugOutputEnabled(bool enabled);
bool isDebugOutputEnabled();
// printf-style; returns the number of characters written, 0 while the switch is off.
int debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugHexDump(const unsigned char* bytes, std::size_t count, std::size_t bytesPerLine);
