#include "common/text/debugoutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> debugEnabled{false};
}

void setDebugOutputEnabled(bool enabled) { debugEnabled.store(enabled, std::memory_order_relaxed); }

bool isDebugOutputEnabled() { return debugEnabled.load(std::memory_order_relaxed); }

int debugPrint(const char* format, ...) {
  if (!isDebugOutputEnabled()) return 0;
  va_list args;
  va_start(args, format);
  int count = std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  return count < 0 ? 0 : count;
}

void debugHexDump(const unsigned char* bytes, std::size_t count, std::size_t bytesPerLine) {
  for (std::size_t i = 0; i < count; ++i) {
    debugPrint("%02x ", bytes[i]);
    if (bytesPerLine != 0 && (i + 1) % bytesPerLine == 0) debugPrint("\n");
  }
  debugPrint("\n");
}
